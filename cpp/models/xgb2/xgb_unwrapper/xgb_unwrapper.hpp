// Glue of zelqa.models.xgb2.xgb_unwrapper: reading a trained XGBoost model into the functional-ANOVA
// core, and moving the decomposition between the core and the unwrapper's Python attributes.
#pragma once

#include "core/tree_anova.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace zelqa::xgb_unwrapper {

namespace py = pybind11;

// What the unwrapper needs from a trained XGBoost estimator.
struct BoosterModel {
    std::vector<core::Tree> trees;
    std::size_t n_features = 0;
    double intercept = 0.0;  // base margin (exact when the objective's link is known)
    bool intercept_from_config = false;
    std::string objective;
    py::object booster_feature_names;  // list of str or None
};

// Reads trees, base margin and objective; raises ValueError for what cannot be decomposed exactly
// (trees deeper than 2, categorical splits, non-tree boosters, several outputs).
BoosterModel read_booster(const py::object& estimator);

// X as a 2-D float64 array (one conversion at most); ValueError on another shape or column count.
py::array_t<double> as_matrix(const py::object& X, std::size_t n_features);
core::MatrixView view_of(const py::array_t<double>& x);

// The decomposition as attributes: intercept_, main_effects_, interactions_.
void store_model(const py::object& self, const core::TreeAnova& model, const py::list& names);
// The decomposition back from the attributes (raises the sklearn not-fitted error when absent).
core::TreeAnova load_model(const py::object& self);

// Raw margin of each row of X (the GIL is released while the core runs).
py::array_t<double> margin_of(const py::object& self, const py::object& X);

}  // namespace zelqa::xgb_unwrapper

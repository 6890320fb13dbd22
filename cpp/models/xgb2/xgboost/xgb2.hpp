// zelqa.models.xgb2.xgboost: depth-2 boosted-tree models on top of XGBoost.
//
// The classes are plain Python classes deriving from scikit-learn's; every outside name a method
// uses (np, XGBRegressor, check_is_fitted, ...) is read from the module namespace at call time.
#pragma once

#include "bind/class_builder.hpp"

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

namespace zelqa::xgb2 {

namespace py = pybind11;

// The thirteen constructor parameters, in order.
extern const char* const kParamNames[13];
std::vector<bind::Param> model_params(long max_bin_default);
// Class help text: `first_line`, then the Parameters and Attributes sections.
std::string model_doc(const std::string& first_line, long max_bin_default);
// `__init__` of a model class: every parameter by keyword to the next constructor in the MRO.
// `cls` is filled in once the class exists.
bind::Impl forwarding_init(std::shared_ptr<py::object> cls);

// scikit-learn's input check: validate_data (>= 1.6) or BaseEstimator._validate_data (older).
py::tuple validate_xy(const py::object& self, const py::object& x, const py::object& y, bool y_numeric);
// __sklearn_tags__ (scikit-learn >= 1.6): the parent's tags, marked binary-only for the classifier.
py::object sklearn_tags(const py::object& cls, const py::object& self, bool binary_only);
// The tag dict of both models ("_xfail_checks"), new at each call.
py::dict xfail_checks_tag();

// Weight handling shared by both models: returns (x, y, weights) of the kept rows, raising the
// models' ValueErrors; `np` is the module's numpy.
py::tuple weigh_rows(const bind::Args& args, const py::object& x, const py::object& y,
                     const py::object& sample_weight);

// Text or a path given as X would be read by XGBoost as a file name.
void refuse_text_input(const py::object& X);

// model_unwrapper of both models, with the unwrapper class named in the module namespace.
py::object unwrap_model(const bind::Args& args, const char* unwrapper_class);
extern const char* const kUnwrapperDoc;

py::object make_xgb2_base(const py::module_& m);
py::object make_xgb2_regressor(const py::module_& m);
py::object make_xgb2_classifier(const py::module_& m);

}  // namespace zelqa::xgb2

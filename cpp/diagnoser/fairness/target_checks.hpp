// What fit says about the target it binds: a classifier's target coded otherwise than 0/1 or missing,
// and, with ori_x, a y that disagrees with ori_x's target column (the one sign that ori_x's rows are not
// in the order of x).
#pragma once

#include <string>
#include <vector>

#include "diagnoser/fairness/fairness_methods.hpp"

namespace zelqa::fairness {

struct TargetCheck {
    py::object target_name;
    py::object target;   // df's target column; null when df has none or several (nothing is said then)
    py::object y;        // y as fit took it, a one-dimensional numpy array
    bool ori_x = false;  // the target comes from ori_x: y is a second reading of it
    py::object scaling;  // a regressor's scaling step, None when its target transformer has none
    std::string model;   // the model as the warnings name it ("'xgb2'"), "" for none
};

// df's target column as one Series; null when df lacks it or several columns carry the name.
py::object target_series(const py::object& df, const py::object& target_name);

// The warnings about the target, in the order they are given.  Data a check cannot read makes that
// check say nothing: these never fail fit.
std::vector<std::string> classifier_target_problems(const py::object& np, const py::object& pd,
                                                    const TargetCheck& check);
std::vector<std::string> regressor_target_problems(const py::object& np, const py::object& pd,
                                                   const TargetCheck& check);

}  // namespace zelqa::fairness

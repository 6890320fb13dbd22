// The group weight columns of value and range groups: found in one native pass over the column for
// the storages pandas uses (numpy numbers and objects, nullable numbers and booleans, both text
// storages, categoricals), with pandas' own comparison for anything else.
#pragma once

#include "diagnoser/fairness/fairness_methods.hpp"

namespace zelqa::fairness::weights {

// 1.0 where `values` (a column of df) equals `value` (a value group) or lies strictly between the
// bounds value[0] and value[1] (a range group), 0.0 elsewhere and on missing entries: a new float64
// array, equal to what pandas' `values == value` or `(values > low) & (values < high)` gives.
py::object group_weights(const py::object& values, bool value_group, const py::object& value, const Args& a);

// df with the column `name` (the float64 array `weights`) at the right and rows labelled 0 to n-1.
// The other columns are shared with df, not copied.
py::object with_weight_column(const py::object& df, const py::object& name, const py::object& weights, const Args& a);

}  // namespace zelqa::fairness::weights

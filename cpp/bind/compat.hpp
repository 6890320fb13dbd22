// What differs between the pandas versions the package supports, kept in one place.
#pragma once

#include <pybind11/pybind11.h>

namespace zelqa::bind::compat {

namespace py = pybind11;

// pandas before 3 has no copy-on-write: steps that keep columns on pandas 3 copy them there.
bool pandas_before_3(const py::handle& pd);

// df with its rows numbered 0 to n-1 and `values` as one more last column named `name`; the columns
// already there are shared with df, never copied.
py::object with_column(const py::handle& pd, const py::object& df, const py::object& name,
                       const py::object& values);

}  // namespace zelqa::bind::compat

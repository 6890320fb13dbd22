// What differs between the numpy and pandas versions the package supports, kept in one place.
#pragma once

#include <pybind11/pybind11.h>

namespace zelqa::bind::compat {

namespace py = pybind11;

// pandas before 3 has no copy-on-write: steps that keep columns on pandas 3 copy them there.
bool pandas_before_3(const py::handle& pd);

// df with its rows numbered 0 to n-1 and `values` as one more last column named `name`; the columns
// already there are shared with df, never copied.
py::object with_column(const py::handle& pd, const py::object& df, const py::object& name, const py::object& values);

// a == b as numpy 2 answers it, on numpy 1 too: an int array against text is all False (numpy 1: a
// scalar False and a warning), and an == that raises on a pair of objects raises.
py::object numpy_equal(const py::handle& a, const py::handle& b);

// `summed`, a frame's groupby(keys, dropna=dropna)[column] sum, with the infinite group sums that
// pandas before 2.1 loses to NaN put back.
py::object keep_infinite_sums(const py::handle& frame, const py::list& keys, const py::handle& column, bool dropna,
                              py::object summed);

}  // namespace zelqa::bind::compat

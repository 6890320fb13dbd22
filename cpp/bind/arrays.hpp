// Read-only views of numpy/pandas data for the numeric core.
//
// A view keeps the array it points into alive.  Contiguous float64 (bool, int64) data is used in
// place; anything else is converted once.  Arrays are never written: pandas may hand out read-only
// ones.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace zelqa::bind {

namespace py = pybind11;

template <class T>
struct ArrayView {
    py::object owner;
    const T* data = nullptr;
    std::size_t size = 0;
};

using DoubleView = ArrayView<double>;
using MaskView = ArrayView<std::uint8_t>;  // numpy bools: 0 or 1
using Int64View = ArrayView<std::int64_t>;

// One-dimensional numbers as float64 (bools, integers, floats, or objects that are numbers or None).
// Text, dates and other kinds raise TypeError; `what` names the argument in messages.
DoubleView as_doubles(const py::handle& values, const char* what);

// A boolean mask from an element-wise comparison; missing entries of a pandas result count as false.
MaskView as_mask(const py::handle& values, const char* what);

// One-dimensional integer codes as int64.
Int64View as_int64(const py::handle& values, const char* what);

// numpy's dtype kind character of an array-like's numpy form ('f', 'i', 'O', ...).
char dtype_kind(const py::handle& array);

// Raises ValueError unless `size` equals `expected`.
void check_length(std::size_t size, std::size_t expected, const char* what);

}  // namespace zelqa::bind

/*
 * Turns array-likes into one-dimensional, contiguous numpy arrays of float64, bool or int64 and
 * returns them as views. Each view's owner field holds the array its pointer reads. Each public
 * entry first gets a numpy form of the input through numpy.asarray, or through a pandas to_numpy
 * call for masks, and then checks the dtype kind. It then calls one_dimensional, which rejects
 * other ranks and makes the data contiguous, before view_of takes the pointer and length. A
 * conversion happens only when the dtype differs from the target, and object arrays are read
 * element by element.
 */
#include "bind/arrays.hpp"

#include "bind/pyutil.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <limits>
#include <string>

namespace zelqa::bind {

namespace {

// The dtype as numpy prints it, used only to word error messages.
std::string dtype_text(const py::handle& array) { return py::str(array.attr("dtype")).cast<std::string>(); }

// Contiguity lets view_of's callers walk `data` with unit stride.
py::array one_dimensional(py::object arr, const char* what) {
    if (arr.attr("ndim").cast<int>() != 1)
        throw py::value_error(std::string(what) + " must be one-dimensional, got shape " +
                              py::str(arr.attr("shape")).cast<std::string>());
    return py::reinterpret_borrow<py::array>(numpy().attr("ascontiguousarray")(arr));
}

template <class T>
ArrayView<T> view_of(const py::array& a) {
    // `owner` holds a reference to the array, so `data` stays valid for as long as the view is
    // kept.
    ArrayView<T> v;
    v.data = static_cast<const T*>(a.data());
    // The rank is already 1 here, so the first extent is the whole length.
    v.size = static_cast<std::size_t>(a.shape(0));
    v.owner = a;
    return v;
}

// Object arrays: numbers (and None as NaN) one by one; text is refused rather than parsed.
py::array doubles_from_objects(const py::array& objects, const char* what) {
    const auto n = static_cast<std::size_t>(objects.shape(0));
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    double* dst = out.mutable_data();
    // An object array stores object pointers, and one_dimensional made it contiguous, so src[i] is
    // entry i.
    auto* const* src = static_cast<PyObject* const*>(objects.data());
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* o = src[i];
        if (o == Py_None) {
            dst[i] = std::numeric_limits<double>::quiet_NaN();
        } else if (PyFloat_Check(o)) {
            dst[i] = PyFloat_AS_DOUBLE(o);
        } else if (PyNumber_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o)) {
            dst[i] = PyFloat_AsDouble(o);
            // -1.0 is also a legitimate result, so only a pending Python error marks a failed
            // conversion.
            if (dst[i] == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        } else {
            throw py::type_error(std::string(what) + " must hold numbers, found " + repr_text(py::handle(o)));
        }
    }
    // Moving hands the typed array_t back as the plain py::array return type.
    return std::move(out);
}

}  // namespace

// The first character of numpy's dtype.kind, for example 'f' for float64 or 'O' for object.
char dtype_kind(const py::handle& array) { return py::str(array.attr("dtype").attr("kind")).cast<std::string>().at(0); }

void check_length(std::size_t size, std::size_t expected, const char* what) {
    if (size != expected)
        throw py::value_error(std::string(what) + " has " + std::to_string(size) + " entries, expected " +
                              std::to_string(expected) + " (one per row)");
}

DoubleView as_doubles(const py::handle& values, const char* what) {
    py::object arr = numpy().attr("asarray")(values);
    const char kind = dtype_kind(arr);
    // Bool, signed, unsigned and float kinds are read numerically; for example int32 [1, 2]
    // becomes float64 [1.0, 2.0].
    if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') {
        py::array a = one_dimensional(arr, what);
        // The check passes only for native-order float64, so float32 or big-endian float64 are
        // converted once with astype.
        if (!py::isinstance<py::array_t<double>>(a))  // other widths or byte order
            a = py::reinterpret_borrow<py::array>(a.attr("astype")(numpy().attr("float64")));
        return view_of<double>(a);
    }
    // Object arrays go through doubles_from_objects, where None becomes NaN.
    if (kind == 'O') return view_of<double>(doubles_from_objects(one_dimensional(arr, what), what));
    throw py::type_error(std::string(what) + " must hold numbers, got dtype " + dtype_text(arr));
}

MaskView as_mask(const py::handle& values, const char* what) {
    py::object arr;
    // A pandas Series or array is converted with na_value=False, so missing comparison results
    // read as false. Plain numpy arrays take the asarray path.
    if (!py::isinstance<py::array>(values) && py::hasattr(values, "to_numpy")) {
        arr = values.attr("to_numpy")(py::arg("dtype") = numpy().attr("bool_"), py::arg("na_value") = false);
    } else {
        arr = numpy().attr("asarray")(values);
    }
    // The rank is checked before the dtype, so a two-dimensional input gets the per-row message.
    if (arr.attr("ndim").cast<int>() != 1) throw py::value_error(std::string(what) + " must give one entry per row");
    if (dtype_kind(arr) != 'b')
        throw py::type_error(std::string(what) + " must be boolean, got dtype " + dtype_text(arr));
    // numpy stores each bool in one byte, which is read as uint8 holding 0 or 1.
    return view_of<std::uint8_t>(one_dimensional(arr, what));
}

Int64View as_int64(const py::handle& values, const char* what) {
    py::object arr = numpy().attr("asarray")(values);
    const char kind = dtype_kind(arr);
    // Bools are accepted and become 0 and 1 after the int64 conversion.
    if (kind != 'i' && kind != 'u' && kind != 'b')
        throw py::type_error(std::string(what) + " must hold integers, got dtype " + dtype_text(arr));
    py::array a = one_dimensional(arr, what);
    // Any other integer width or byte order is converted once to native int64.
    if (!py::isinstance<py::array_t<std::int64_t>>(a))
        a = py::reinterpret_borrow<py::array>(a.attr("astype")(numpy().attr("int64")));
    return view_of<std::int64_t>(a);
}

}  // namespace zelqa::bind

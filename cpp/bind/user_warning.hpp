// A UserWarning through Python's warnings machinery, so that filters, `-W error` and pytest.warns
// see it like any other warning.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace zelqa::bind {

namespace py = pybind11;

// Native code has no frame of its own: stacklevel 1 points at the Python line that made the call.
// Raises what the warning raised (a filter that turns it into an error).
inline void warn_user(const std::string& message, Py_ssize_t stacklevel = 1) {
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), stacklevel) != 0) throw py::error_already_set();
}

// Runs `check`, a diagnostic that pandas or numpy may fail to compute on odd data, dropping what they
// raise then: TypeError, ValueError, ArithmeticError (decimal's InvalidOperation) and
// NotImplementedError (pyarrow's missing kernels), so that a warning's own failure never fails the
// call it is part of.  Anything else (AttributeError, NameError, KeyError: a fault of the check
// itself) goes through.
template <typename Check>
void best_effort(Check&& check) {
    try {
        check();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_ArithmeticError) &&
            !e.matches(PyExc_NotImplementedError))
            throw;
    }
}

// The first `limit` entries of `values` (a Series or list-like with head and tolist) as their reprs,
// ", ..." after them when there are more: enough of a column for a message to show what it holds.
inline std::string values_text(const py::handle& values, std::size_t limit = 5) {
    py::list shown = values.attr("head")(limit + 1).attr("tolist")();
    std::string text;
    for (std::size_t i = 0; i < shown.size() && i < limit; ++i) {
        if (i > 0) text += ", ";
        text += py::repr(shown[i]).cast<std::string>();
    }
    if (shown.size() > limit) text += ", ...";
    return text;
}

}  // namespace zelqa::bind

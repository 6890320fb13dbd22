// Small helpers for calling into Python from the modules: reaching numpy, comparisons, membership,
// truth and list copies, each written once.
#pragma once

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <string>

#include "bind/class_builder.hpp"

namespace zelqa::bind {

namespace py = pybind11;

// numpy, reached one way everywhere.  A method takes the `np` its module binds at start-up, looked up
// when it runs, so that the module's namespace is the one place its names come from; in a module that
// binds no `np`, and in helpers that run outside any method, numpy is imported (a sys.modules look-up).
inline py::module_ numpy() { return py::module_::import("numpy"); }
inline py::object numpy(const Args& a) {
    py::object np = a.global_or_none("np");
    return np.is_none() ? py::object(numpy()) : np;
}

// a <op> b as Python computes it (element-wise for arrays and pandas objects), raising what the
// comparison raises.
inline py::object compare(const py::handle& a, const py::handle& b, int op) {
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// container[key], or a null object when the container has no such entry or cannot be indexed so
// (KeyError, IndexError, TypeError); any other error goes on.
inline py::object item_or_null(const py::handle& container, const py::handle& key) {
    PyObject* value = PyObject_GetItem(container.ptr(), key.ptr());
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_KeyError) && !PyErr_ExceptionMatches(PyExc_IndexError) &&
        !PyErr_ExceptionMatches(PyExc_TypeError))
        throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// bool(a == b) the way `in` and list.index decide it (an object equals itself).
inline bool equal(const py::handle& a, const py::handle& b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// `a <op> b` plainly true: a bool or numpy bool answer (an array, pd.NA or a comparison that raises
// an ordinary exception is no answer).
inline bool plainly(const py::handle& a, const py::handle& b, int op) {
    PyObject* raw = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (raw == nullptr) {
        py::error_already_set e;
        if (!e.matches(PyExc_Exception)) throw e;
        return false;
    }
    py::object answer = py::reinterpret_steal<py::object>(raw);
    if (PyBool_Check(answer.ptr())) return answer.ptr() == Py_True;
    if (py::isinstance(answer, numpy().attr("bool_"))) return PyObject_IsTrue(answer.ptr()) == 1;
    return false;
}

// `item in container` (list membership by equality, dict or Index membership by key).
inline bool contains(const py::handle& container, const py::handle& item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// A new list of the items of `iterable`.  (py::list(obj) borrows obj when it already is a list,
// so appending to it would change the caller's object.)
inline py::list new_list(const py::handle& iterable) {
    PyObject* list = PySequence_List(iterable.ptr());
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
}

// repr(obj) as text, for messages.
inline std::string repr_text(const py::handle& obj) { return py::repr(obj).cast<std::string>(); }

// The name of obj's type, for messages.
inline std::string type_name(const py::handle& obj) {
    return py::str(py::type::of(obj).attr("__name__")).cast<std::string>();
}

// Python truth of an object (bool(obj)), raising what __bool__ raises.
inline bool truthy(const py::handle& obj) {
    const int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// isinstance(value, numbers.Real): int, float, bool, numpy's numbers.
inline bool is_real_number(const py::handle& value) {
    // looked up once, and never released: the interpreter may be gone when static storage ends
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    const py::object& real =
        storage.call_once_and_store_result([] { return py::module_::import("numbers").attr("Real"); }).get_stored();
    return py::isinstance(value, real);
}

// Raises scikit-learn's NotFittedError (a ValueError and an AttributeError) with `message`.
[[noreturn]] inline void raise_not_fitted(const std::string& message) {
    py::object error = py::module_::import("sklearn.exceptions").attr("NotFittedError");
    PyErr_SetString(error.ptr(), message.c_str());
    throw py::error_already_set();
}

}  // namespace zelqa::bind

// Small helpers for calling into Python from the modules.
#pragma once

#include <pybind11/pybind11.h>

namespace zelqa::bind {

namespace py = pybind11;

// A new list of the items of `iterable`.  (py::list(obj) borrows obj when it already is a list,
// so appending to it would change the caller's object.)
inline py::list new_list(const py::handle& iterable) {
    PyObject* list = PySequence_List(iterable.ptr());
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(list);
}

// Python truth of an object (bool(obj)), raising what __bool__ raises.
inline bool truthy(const py::handle& obj) {
    const int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

}  // namespace zelqa::bind

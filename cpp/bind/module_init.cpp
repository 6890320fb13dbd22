/*
 * Module start-up and import helpers that keep Python's own error when something fails.
 * init_module creates the module and runs the init function, turning any C++ exception into the
 * pending Python error through set_python_error_from_current_exception and dropping the half-built
 * module. import_from performs a from-import through PyImport_ImportModuleLevel and raises the
 * same ImportError Python gives for a missing name.
 */
#include "bind/module_init.hpp"

#include <exception>
#include <new>
#include <stdexcept>

namespace zelqa::bind {

// Must run inside a catch block: the bare throw rethrows the exception being handled, and the
// handlers map it to a Python exception type, most specific first.
void set_python_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native error");
    }
}

PyObject* init_module(PyModuleDef* def, ModuleInit init) noexcept {
    PyObject* m = PyModule_Create(def);
    if (m == nullptr) return nullptr;
    try {
        // Borrowed, so the module keeps the reference from PyModule_Create, which is released on
        // failure or handed to the caller.
        auto module = py::reinterpret_borrow<py::module_>(m);
        init(module);
    } catch (...) {
        set_python_error_from_current_exception();
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

py::object import_from(const char* module, const char* name, int level, const char* package) {
    py::dict globals;
    // A relative import resolves against __package__ in globals; with no package, an empty dict
    // goes in.
    if (package != nullptr) {
        globals["__package__"] = py::str(package);
        globals["__name__"] = py::str(package);
    }
    py::tuple fromlist = py::make_tuple(py::str(name));
    PyObject* mod = PyImport_ImportModuleLevel(module, globals.ptr(), nullptr, fromlist.ptr(), level);
    if (mod == nullptr) throw py::error_already_set();
    // Stealing the module reference releases it on every exit, including the throws below.
    auto owner = py::reinterpret_steal<py::object>(mod);
    PyObject* value = PyObject_GetAttrString(mod, name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    // Only a missing attribute becomes the ImportError; any other error from the lookup goes on as
    // it is.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();

    // the same ImportError that `from module import name` raises
    py::object mod_name = owner.attr("__name__");
    // A module without __file__ gets "unknown location" in the message.
    py::object path = py::getattr(owner, "__file__", py::none());
    py::str msg = path.is_none()
                      ? py::str("cannot import name {!r} from {!r} (unknown location)").format(name, mod_name)
                      : py::str("cannot import name {!r} from {!r} ({})").format(name, mod_name, path);
    py::object error =
        py::reinterpret_borrow<py::object>(PyExc_ImportError)(msg, py::arg("name") = mod_name, py::arg("path") = path);
    PyErr_SetObject(PyExc_ImportError, error.ptr());
    throw py::error_already_set();
}

}  // namespace zelqa::bind

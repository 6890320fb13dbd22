// Module start-up helpers.
//
// PYBIND11_MODULE wraps any error of the start-up in ImportError("initialization failed"); a failing
// import of a dependency must instead fail the module's import with that import's own error, so the
// modules define their entry point through ZELQA_MODULE.
#pragma once

#include <pybind11/pybind11.h>

namespace zelqa::bind {

namespace py = pybind11;

using ModuleInit = void (*)(py::module_&);

// Creates the module from `def`, runs `init`; on failure the pending Python error is left as it is.
PyObject* init_module(PyModuleDef* def, ModuleInit init) noexcept;

// `from <module> import <name>`, `level` package levels up from `package` (0: absolute import).
// A missing name is Python's ImportError "cannot import name ...".
py::object import_from(const char* module, const char* name, int level = 0, const char* package = nullptr);

// Sets the current exception as a Python error (for C entry points that must not throw).
void set_python_error_from_current_exception() noexcept;

}  // namespace zelqa::bind

#define ZELQA_MODULE(name, init_fn)                                                                  \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                           \
        static PyModuleDef def = {                                                                   \
            PyModuleDef_HEAD_INIT, #name, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr}; \
        return ::zelqa::bind::init_module(&def, init_fn);                                            \
    }

#include "diagnoser/fairness/missing_entry.hpp"

#include "bind/module_init.hpp"

#include <pybind11/gil_safe_call_once.h>

namespace zelqa::fairness {

namespace py = pybind11;

namespace {

const py::object& error_class() {
    // taken once, and never released: the interpreter may be gone when static storage ends
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] { return bind::import_from("zelqa.diagnoser.utils", "MissingEntryError"); })
        .get_stored();
}

}  // namespace

void load_missing_entry_error() { error_class(); }

void raise_missing_entry(const std::string& message) {
    PyErr_SetString(error_class().ptr(), message.c_str());
    throw py::error_already_set();
}

}  // namespace zelqa::fairness

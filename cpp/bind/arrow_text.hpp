// Text stored by pyarrow (pandas' pyarrow string storage) read in place from Arrow's buffers.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <vector>

#include "core/group_weights.hpp"

namespace zelqa::bind {

namespace py = pybind11;

// The chunks of an Arrow string or large_string array, each as a core::TextColumn pointing into its
// buffers; `owners` keeps the chunks (and so the buffers) alive.
struct ArrowText {
    std::vector<core::TextColumn> chunks;
    std::vector<py::object> owners;
    std::size_t size = 0;
};

// A pyarrow ChunkedArray of type string or large_string; nullopt for any other type or layout.
std::optional<ArrowText> arrow_text(const py::object& chunked);

// The Arrow text behind a pandas Series or array (its `_pa_array`), when it has one.
std::optional<ArrowText> arrow_text_of_series(const py::object& series);

}  // namespace zelqa::bind

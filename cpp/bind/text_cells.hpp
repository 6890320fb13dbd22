// Text cells read in place: the one unit that touches the storage of text, CPython's str objects and
// pyarrow's string buffers (pandas' pyarrow string storage).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "core/group_weights.hpp"

namespace zelqa::bind {

namespace py = pybind11;

// A str whose characters can be read in place (then equality is length, kind and bytes, as CPython
// compares them).
inline bool plain_text(PyObject* o) {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_CheckExact(o) && PyUnicode_IS_READY(o);
#else
    return PyUnicode_CheckExact(o);
#endif
}

inline std::size_t text_bytes(PyObject* o) {
    return static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)) * static_cast<std::size_t>(PyUnicode_KIND(o));
}

// Python's str equality for two plain_text objects (one canonical form per text: same kind and bytes).
inline bool same_text(PyObject* a, PyObject* b) {
    if (a == b) return true;
    if (PyUnicode_GET_LENGTH(a) != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), text_bytes(a)) == 0;
}

// FNV-1a over the characters of a plain_text object; cheaper than str's own hash on first use, and
// needs no cache.
inline std::uint64_t text_hash(PyObject* o) {
    const auto* p = static_cast<const unsigned char*>(PyUnicode_DATA(o));
    const std::size_t len = text_bytes(o);
    std::uint64_t h = 0xcbf29ce484222325ULL ^ static_cast<std::uint64_t>(PyUnicode_KIND(o));
    for (std::size_t i = 0; i < len; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h ^ (h >> 29);
}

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

/*
 * Reads an Arrow string or large_string chunked array, reached through a pandas Series' array,
 * into TextColumn views of each chunk's validity, offsets and data buffers, without copying them.
 * Any shape it cannot read this way gives nullopt. The pointers are usable only while
 * ArrowText.owners holds the chunks.
 */
#include "bind/text_cells.hpp"

#include <cstdint>
#include <string>

namespace zelqa::bind {

namespace {

const std::uint8_t* address(const py::handle& buffer) {
    if (buffer.is_none()) return nullptr;
    // The buffer's address is an integer; a None buffer (no validity bitmap, or no data) becomes a
    // null pointer.
    return reinterpret_cast<const std::uint8_t*>(buffer.attr("address").cast<std::uintptr_t>());
}

}  // namespace

std::optional<ArrowText> arrow_text(const py::object& chunked) {
    if (!py::hasattr(chunked, "chunks") || !py::hasattr(chunked, "type")) return std::nullopt;
    const std::string type = py::str(chunked.attr("type")).cast<std::string>();
    const bool large = type == "large_string";
    if (!large && type != "string") return std::nullopt;
    ArrowText out;
    for (py::handle chunk : chunked.attr("chunks")) {
        py::list buffers = chunk.attr("buffers")();
        // Fewer than three buffers is not the validity, offsets and data layout, so the column is
        // refused.
        if (buffers.size() < 3) return std::nullopt;
        core::TextColumn c;
        const auto offset = chunk.attr("offset").cast<std::int64_t>();
        c.n = py::len(chunk);
        // Empty chunks are skipped and not recorded.
        if (c.n == 0) continue;
        c.validity = address(buffers[0]);
        c.bit_offset = offset;
        c.data = address(buffers[2]);
        if (c.data != nullptr) c.data_size = buffers[2].attr("size").cast<std::size_t>();
        const std::uint8_t* offsets = address(buffers[1]);
        if (offsets == nullptr) return std::nullopt;
        if (large) {
            // The offsets pointer is moved by the chunk's slice offset so entry 0 is the slice's
            // first row, while the validity bitmap keeps its base address and takes offset as
            // bit_offset.
            c.offsets64 = reinterpret_cast<const std::int64_t*>(offsets) + offset;
        } else {
            c.offsets32 = reinterpret_cast<const std::int32_t*>(offsets) + offset;
        }
        out.size += c.n;
        out.chunks.push_back(c);
        // The borrowed chunk reference keeps its buffers alive for the pointers above.
        out.owners.emplace_back(py::reinterpret_borrow<py::object>(chunk));
    }
    return out;
}

std::optional<ArrowText> arrow_text_of_series(const py::object& series) {
    py::object array = py::getattr(series, "array", py::none());
    if (array.is_none() || !py::hasattr(array, "_pa_array")) return std::nullopt;
    return arrow_text(array.attr("_pa_array"));
}

}  // namespace zelqa::bind

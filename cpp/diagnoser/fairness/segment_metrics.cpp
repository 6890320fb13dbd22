// The segment frame of the per-segment metrics: coding its keys once, checking that every key carries
// one label, and the segment metric array [index, label, metric] in ascending key order.
#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/text_cells.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/metric_inputs.hpp"

namespace zelqa::fairness::metrics {

namespace {

constexpr const char* kIndex = "Segment Index";
constexpr const char* kLabel = "Segment";

bool is_numpy_dtype(const Args& a, const py::object& column, char* kind) {
    py::object dtype = column.attr("dtype");
    if (!py::isinstance(dtype, bind::numpy(a).attr("dtype"))) return false;
    *kind = py::str(dtype.attr("kind")).cast<std::string>().at(0);
    return true;
}

bool is_missing(PyObject* o, PyObject* na, PyObject* nat) {
    return o == Py_None || o == na || o == nat || (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o)));
}

// Cells that are distinct objects lie all over the heap: asking for the objects a few rows ahead
// turns one wait per row into a stream.
constexpr std::size_t kAhead = 16;
inline void prefetch_cell(PyObject* const* cells, std::size_t i, std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
    if (i + kAhead < n) __builtin_prefetch(cells[i + kAhead]);
#else
    (void)cells, (void)i, (void)n;
#endif
}

// Text keys coded natively in the order pandas sorts them (code points); missing cells take no segment.
// False when a cell is neither text nor missing: pandas codes such a column.
bool code_text_keys(PyObject* const* cells, std::size_t n, PyObject* na, PyObject* nat, core::KeyCodes& out) {
    core::FirstSeenCodes table;
    out.codes.resize(n);
    // A column usually repeats a few objects: a small memo by address skips the text for them (the
    // array holds every cell, so an address names one object throughout).
    constexpr std::size_t kMemo = 1024;
    std::vector<PyObject*> memo(kMemo, nullptr);
    std::vector<std::int64_t> memo_code(kMemo, -1);
    for (std::size_t i = 0; i < n; ++i) {
        prefetch_cell(cells, i, n);
        PyObject* cell = cells[i];
        const std::size_t slot = (reinterpret_cast<std::uintptr_t>(cell) >> 4) & (kMemo - 1);
        if (memo[slot] == cell) {
            out.codes[i] = memo_code[slot];
            out.missing += static_cast<std::size_t>(out.codes[i] < 0);
            continue;
        }
        std::int64_t code = -1;
        if (bind::plain_text(cell)) {
            code = table.code_of(bind::text_hash(cell), i, [&](std::int64_t c) {
                return bind::same_text(cells[table.first_row[static_cast<std::size_t>(c)]], cell);
            });
        } else if (!is_missing(cell, na, nat)) {
            return false;
        }
        memo[slot] = cell;
        memo_code[slot] = code;
        out.codes[i] = code;
        out.missing += static_cast<std::size_t>(code < 0);
    }
    core::number_in_key_order(
        table.first_row,
        [&](std::size_t x, std::size_t y) {
            return PyUnicode_Compare(cells[table.first_row[x]], cells[table.first_row[y]]) < 0;
        },
        out);
    return true;
}

// The column's cells as an object array (no copy for object and python-backed text columns).
py::array object_cells(const Args& a, const py::object& column) {
    py::object objects = column.attr("to_numpy")(py::arg("dtype") = py::module_::import("builtins").attr("object"));
    return py::reinterpret_borrow<py::array>(bind::numpy(a).attr("ascontiguousarray")(objects));
}

// Object columns and python-backed text columns: their cells are the Python objects themselves.
bool holds_objects(const Args& a, const py::object& column) {
    char kind = 0;
    if (is_numpy_dtype(a, column, &kind)) return kind == 'O';
    py::object storage = py::getattr(column.attr("dtype"), "storage", py::none());
    return py::isinstance<py::str>(storage) && storage.cast<std::string>() == "python";
}

// pyarrow-backed text of n rows, read from Arrow's buffers.
std::optional<bind::ArrowText> arrow_cells(const Args& a, const py::object& column, std::size_t n) {
    char kind = 0;
    if (is_numpy_dtype(a, column, &kind)) return std::nullopt;
    std::optional<bind::ArrowText> text = bind::arrow_text_of_series(column);
    if (!text || text->size != n) return std::nullopt;
    return text;
}

core::KeyCodes code_index(const Args& a, const py::object& column, std::size_t n) {
    char kind = 0;
    if (is_numpy_dtype(a, column, &kind)) {
        if (kind == 'f') {
            bind::DoubleView keys = bind::as_doubles(column, "\"Segment Index\"");
            py::gil_scoped_release nogil;
            return core::code_keys(keys.data, keys.size);
        }
        if (kind == 'i' || kind == 'b') {
            bind::Int64View keys = bind::as_int64(column, "\"Segment Index\"");
            py::gil_scoped_release nogil;
            return core::code_keys(keys.data, keys.size);
        }
    }
    if (std::optional<bind::ArrowText> text = arrow_cells(a, column, n)) {
        py::gil_scoped_release nogil;
        return core::code_keys(text->chunks, n);
    }
    if (holds_objects(a, column)) {
        py::array objects = object_cells(a, column);
        core::KeyCodes keys;
        py::object pd = a.global("pd");
        if (static_cast<std::size_t>(objects.shape(0)) == n &&
            code_text_keys(static_cast<PyObject* const*>(objects.data()), n, pd.attr("NA").ptr(), pd.attr("NaT").ptr(),
                           keys))
            return keys;
    }
    // other objects, categories: pandas codes them in the order groupby sorts them
    py::tuple factorized = a.global("pd").attr("factorize")(column, py::arg("sort") = true);
    bind::Int64View codes = bind::as_int64(factorized[0], "segment codes");
    core::KeyCodes keys;
    keys.k = static_cast<std::size_t>(py::len(factorized[1]));
    keys.first_row = core::first_rows(codes.data, n, keys.k);
    keys.codes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        keys.codes[i] = codes.data[i];
        keys.missing += static_cast<std::size_t>(codes.data[i] < 0);
    }
    return keys;
}

// Row of the first label that differs from its key's first label, or n.  Missing labels are equal
// to each other (as drop_duplicates sees them).
std::size_t first_label_conflict(const Args& a, const core::KeyCodes& keys, const py::object& column) {
    const std::size_t n = keys.codes.size();
    char kind = 0;
    if (is_numpy_dtype(a, column, &kind) && (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b')) {
        bind::DoubleView labels = bind::as_doubles(column, "\"Segment\"");
        bool same = false;
        {
            py::gil_scoped_release nogil;
            same = core::one_label_per_code(keys, labels.data);
        }
        if (same) return n;
    }
    if (std::optional<bind::ArrowText> text = arrow_cells(a, column, n)) {
        bool same = false;
        {
            py::gil_scoped_release nogil;
            same = core::one_label_per_code(keys, text->chunks);
        }
        if (same) return n;  // otherwise find the row below (rare: the call fails)
    }
    py::object pd = a.global("pd");
    py::array objects = object_cells(a, column);
    auto* const* cells = static_cast<PyObject* const*>(objects.data());
    py::object na = pd.attr("NA");
    py::object nat = pd.attr("NaT");
    std::vector<PyObject*> first_cell(keys.k);
    for (std::size_t c = 0; c < keys.k; ++c) first_cell[c] = cells[keys.first_row[c]];
    for (std::size_t i = 0; i < n; ++i) {
        prefetch_cell(cells, i, n);
        const std::int64_t c = keys.codes[i];
        if (c < 0) continue;
        PyObject* cell = cells[i];
        PyObject* first = first_cell[static_cast<std::size_t>(c)];
        if (cell == first) continue;
        if (bind::plain_text(cell) && bind::plain_text(first)) {
            if (bind::same_text(cell, first)) continue;
            return i;
        }
        if (is_missing(cell, na.ptr(), nat.ptr()) || is_missing(first, na.ptr(), nat.ptr())) {
            if (is_missing(cell, na.ptr(), nat.ptr()) && is_missing(first, na.ptr(), nat.ptr())) continue;
            return i;
        }
        if (!bind::equal(cell, first)) return i;
    }
    return n;
}

// The frame on offer and the frame whose offer may be taken, per thread (each Python thread is one).
thread_local const CodedFrame* offered = nullptr;
thread_local PyObject* taking = nullptr;

// The offered keys of `segment`, when they may be taken.
std::shared_ptr<const core::KeyCodes> coded_keys(const py::object& segment, std::size_t n) {
    if (offered == nullptr || taking != segment.ptr() || !offered->frame.is(segment) || !offered->keys) return nullptr;
    return offered->keys->codes.size() == n ? offered->keys : nullptr;
}

py::object positions_array(const std::vector<std::size_t>& rows) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
    std::int64_t* dst = out.mutable_data();
    for (std::size_t i = 0; i < rows.size(); ++i) dst[i] = static_cast<std::int64_t>(rows[i]);
    return std::move(out);
}

}  // namespace

OfferCodedFrame::OfferCodedFrame(CodedFrame coded) : coded_(std::move(coded)), previous_(offered) { offered = &coded_; }
OfferCodedFrame::~OfferCodedFrame() { offered = previous_; }

TakeCodedFrame::TakeCodedFrame(const py::object& frame) : previous_(taking) { taking = frame.ptr(); }
TakeCodedFrame::~TakeCodedFrame() { taking = previous_; }

Segments code_segments(const Args& a, const py::object& segment, std::size_t n) {
    if (!py::isinstance(segment, a.global("pd").attr("DataFrame")))
        throw py::type_error(
            "segment must be a data frame with the columns \"Segment Index\" and "
            "\"Segment\", got " +
            bind::type_name(segment));
    for (const char* column : {kIndex, kLabel}) {
        if (!bind::contains(segment.attr("columns"), py::str(column))) {
            // a KeyError, as pandas raises for a missing column, with the columns it does have
            std::string has;
            for (py::handle name : bind::new_list(segment.attr("columns")))
                has += (has.empty() ? "\"" : ", \"") + py::str(name).cast<std::string>() + "\"";
            const std::string message = "segment must have the columns \"Segment Index\" and \"Segment\"; it has " +
                                        (has.empty() ? std::string("none") : has);
            PyErr_SetString(PyExc_KeyError, message.c_str());
            throw py::error_already_set();
        }
    }
    py::object index_col = segment[py::str(kIndex)];
    py::object label_col = segment[py::str(kLabel)];
    if (!py::isinstance(index_col, a.global("pd").attr("Series")) ||
        !py::isinstance(label_col, a.global("pd").attr("Series")))
        throw py::value_error("segment must hold one \"Segment Index\" and one \"Segment\" column");
    bind::check_length(py::len(segment), n, "segment");

    Segments seg;
    seg.frame = segment;
    if (std::shared_ptr<const core::KeyCodes> keys = coded_keys(segment, n)) {
        seg.keys = SegmentKeys(std::move(keys));
        return seg;
    }
    auto keys = std::make_shared<const core::KeyCodes>(code_index(a, index_col, n));
    const std::size_t conflict = first_label_conflict(a, *keys, label_col);
    seg.keys = SegmentKeys(keys);
    if (conflict != n) {
        const std::size_t first = keys->first_row[static_cast<std::size_t>(keys->codes[conflict])];
        throw py::value_error(
            "segment: the \"Segment Index\" value " + bind::repr_text(index_col.attr("iloc")[py::int_(conflict)]) +
            " carries two different \"Segment\" labels, " + bind::repr_text(label_col.attr("iloc")[py::int_(first)]) +
            " and " + bind::repr_text(label_col.attr("iloc")[py::int_(conflict)]) +
            "; each index must name one segment");
    }
    return seg;
}

py::object metric_number(const Args& a, const core::MetricValue& v) {
    if (v.zero_rule) return py::int_(0);
    return bind::numpy(a).attr("float64")(v.value);
}

py::object segment_metric_array(const Args& a, Segments& seg, const std::vector<std::size_t>& reported,
                                const std::vector<core::MetricValue>& values) {
    py::object np = bind::numpy(a);
    py::object pd = a.global("pd");
    if (!seg.index_cells || reported != seg.reported) {
        std::vector<std::size_t> rows;
        rows.reserve(reported.size());
        for (std::size_t c : reported) rows.push_back(seg.keys.coded->first_row[c]);
        py::object positions = positions_array(rows);
        // the cells as the frame holds them, with the frame's column types
        seg.index_cells =
            seg.frame[py::str(kIndex)].attr("iloc")[positions].attr("reset_index")(py::arg("drop") = true);
        seg.label_cells =
            seg.frame[py::str(kLabel)].attr("iloc")[positions].attr("reset_index")(py::arg("drop") = true);
        seg.reported = reported;
        seg.built[0] = py::object();
        seg.built[1] = py::object();
    }

    // the metric column is integer only when every segment has the zero rule's integer 0
    bool all_zero_rule = !values.empty();
    for (const core::MetricValue& v : values) all_zero_rule = all_zero_rule && v.zero_rule;
    py::object metrics;
    if (all_zero_rule) {
        metrics = np.attr("zeros")(values.size(), py::arg("dtype") = np.attr("int64"));
    } else {
        py::array_t<double> m(static_cast<py::ssize_t>(values.size()));
        double* dst = m.mutable_data();
        for (std::size_t i = 0; i < values.size(); ++i) dst[i] = values[i].zero_rule ? 0.0 : values[i].value;
        metrics = std::move(m);
    }
    py::object& built = seg.built[all_zero_rule ? 1 : 0];
    if (built) {
        // same cells, same column types: pandas' common type and cell conversions are already in it
        py::object out = built.attr("copy")();
        out[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 2)] = metrics;
        return out;
    }
    py::object metric_series = pd.attr("Series")(metrics, py::arg("name") = "metrics");
    py::object table =
        pd.attr("concat")(py::make_tuple(seg.index_cells, seg.label_cells, metric_series), py::arg("axis") = 1);
    py::object array = table.attr("values");
    built = array.attr("copy")();
    return array;
}

}  // namespace zelqa::fairness::metrics

// The segment frame of the per-segment metrics: coding its keys once, checking that every key carries
// one label, and the segment metric array [index, label, metric] in ascending key order.
#include <pybind11/numpy.h>

#include <cmath>
#include <string>

#include "fairness/metric_inputs.hpp"

namespace zelqa::fairness::metrics {

namespace {

// These column names are required of the segment frame and are also used to read the output cells
// from it.
constexpr const char* kIndex = "Segment Index";
constexpr const char* kLabel = "Segment";

// Pandas extension dtypes (categorical, nullable integers, strings) are not numpy dtypes. For them
// this returns false and the caller takes the pandas path.
bool is_numpy_dtype(const Args& a, const py::object& column, char* kind) {
    py::object dtype = column.attr("dtype");
    if (!py::isinstance(dtype, a.global("np").attr("dtype"))) return false;
    *kind = py::str(dtype.attr("kind")).cast<std::string>().at(0);
    return true;
}

// Only float, signed-integer and bool keys take the native path. Unsigned integers, text, objects
// and extension dtypes are coded by pd.factorize.
core::KeyCodes code_index(const Args& a, const py::object& column, std::size_t n) {
    char kind = 0;
    if (is_numpy_dtype(a, column, &kind)) {
        if (kind == 'f') {
            bind::DoubleView keys = bind::as_doubles(column, "\"Segment Index\"");
            // The GIL is released only around code_keys, which reads the view's raw data.
            py::gil_scoped_release nogil;
            return core::code_keys(keys.data, keys.size);
        }
        if (kind == 'i' || kind == 'b') {
            bind::Int64View keys = bind::as_int64(column, "\"Segment Index\"");
            py::gil_scoped_release nogil;
            return core::code_keys(keys.data, keys.size);
        }
    }
    // text, categories, objects: pandas codes them in the order groupby sorts them
    py::tuple factorized = a.global("pd").attr("factorize")(column, py::arg("sort") = true);
    bind::Int64View codes = bind::as_int64(factorized[0], "segment codes");
    core::KeyCodes keys;
    keys.k = static_cast<std::size_t>(py::len(factorized[1]));
    // first_row[c] is the row whose label every other row with code c is compared against, and
    // whose cells stand for the segment in the output.
    keys.first_row = core::first_rows(codes.data, n, keys.k);
    keys.codes.assign(codes.data, codes.data + n);
    return keys;
}

bool is_missing(PyObject* o, PyObject* na, PyObject* nat) {
    // None, pd.NA and pd.NaT are recognised by identity, and a float NaN by value.
    return o == Py_None || o == na || o == nat || (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o)));
}

// Row of the first label that differs from its key's first label, or n.  Missing labels are equal
// to each other (as drop_duplicates sees them).
std::size_t first_label_conflict(const Args& a, const core::KeyCodes& keys, const py::object& column) {
    const std::size_t n = keys.codes.size();
    char kind = 0;
    // The numeric path can only confirm that each key has one label. If it finds a difference, the
    // exact object scan below runs to locate the first conflicting row.
    if (is_numpy_dtype(a, column, &kind) && (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b')) {
        bind::DoubleView labels = bind::as_doubles(column, "\"Segment\"");
        bool same = false;
        {
            py::gil_scoped_release nogil;
            same = core::one_label_per_code(keys, labels.data);
        }
        if (same) return n;
    }
    py::object pd = a.global("pd");
    // Converting to an object array gives one Python object per cell. ascontiguousarray lets the
    // cells be read as a flat pointer array.
    py::array objects = column.attr("to_numpy")(py::arg("dtype") = py::module_::import("builtins").attr("object"));
    objects = py::reinterpret_borrow<py::array>(a.global("np").attr("ascontiguousarray")(objects));
    auto* const* cells = static_cast<PyObject* const*>(objects.data());
    py::object na = pd.attr("NA");
    py::object nat = pd.attr("NaT");
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t c = keys.codes[i];
        if (c < 0) continue;
        PyObject* cell = cells[i];
        PyObject* first = cells[keys.first_row[static_cast<std::size_t>(c)]];
        if (cell == first) continue;
        // Two missing labels count as equal, while a missing label and a present one differ. For
        // example, NaN and None under one key pass, but "A" and NaN conflict.
        if (is_missing(cell, na.ptr(), nat.ptr()) || is_missing(first, na.ptr(), nat.ptr())) {
            if (is_missing(cell, na.ptr(), nat.ptr()) && is_missing(first, na.ptr(), nat.ptr())) continue;
            return i;
        }
        // Labels are compared with Python ==, so 1 and 1.0 are the same label. A result of -1
        // means the comparison raised, and that exception propagates.
        const int eq = PyObject_RichCompareBool(cell, first, Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq == 0) return i;
    }
    return n;
}

py::object positions_array(const std::vector<std::size_t>& rows) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
    std::int64_t* dst = out.mutable_data();
    for (std::size_t i = 0; i < rows.size(); ++i) dst[i] = static_cast<std::int64_t>(rows[i]);
    return std::move(out);
}

}  // namespace

Segments code_segments(const Args& a, const py::object& segment, std::size_t n) {
    if (!py::isinstance(segment, a.global("pd").attr("DataFrame")))
        throw py::type_error("segment must be a data frame with the columns \"Segment Index\" and "
                             "\"Segment\", got " + py::str(py::type::of(segment).attr("__name__")).cast<std::string>());
    // A name carried by two columns yields a DataFrame here, which the Series check below refuses.
    // A missing name raises pandas' KeyError.
    py::object index_col = segment[py::str(kIndex)];
    py::object label_col = segment[py::str(kLabel)];
    if (!py::isinstance(index_col, a.global("pd").attr("Series")) ||
        !py::isinstance(label_col, a.global("pd").attr("Series")))
        throw py::value_error("segment must hold one \"Segment Index\" and one \"Segment\" column");
    // The frame must have one row per data row, n in all, so that keys align with the rows the
    // metrics are computed on.
    bind::check_length(py::len(segment), n, "segment");

    Segments seg;
    seg.frame = segment;
    seg.keys = code_index(a, index_col, n);
    const std::size_t conflict = first_label_conflict(a, seg.keys, label_col);
    if (conflict != n) {
        // Example: index 3 labelled "A" on row 0 and "B" on row 5 gives conflict = 5 and first =
        // 0, so the message names 3, "A" and "B".
        const std::size_t first = seg.keys.first_row[static_cast<std::size_t>(seg.keys.codes[conflict])];
        throw py::value_error(
            "segment: the \"Segment Index\" value " + py::repr(index_col.attr("iloc")[py::int_(conflict)]).cast<std::string>() +
            " carries two different \"Segment\" labels, " +
            py::repr(label_col.attr("iloc")[py::int_(first)]).cast<std::string>() + " and " +
            py::repr(label_col.attr("iloc")[py::int_(conflict)]).cast<std::string>() +
            "; each index must name one segment");
    }
    return seg;
}

py::object metric_number(const Args& a, const core::MetricValue& v) {
    // A zero-rule value is returned as the Python int 0; any other value becomes an np.float64.
    if (v.zero_rule) return py::int_(0);
    return a.global("np").attr("float64")(v.value);
}

py::object segment_metric_array(const Args& a, Segments& seg, const std::vector<std::size_t>& reported,
                                const std::vector<core::MetricValue>& values) {
    py::object np = a.global("np");
    py::object pd = a.global("pd");
    // seg caches the index and label cells. They are rebuilt only on the first call or when the
    // reported codes change, so repeated calls with the same codes reuse them.
    if (!seg.index_cells || reported != seg.reported) {
        std::vector<std::size_t> rows;
        rows.reserve(reported.size());
        for (std::size_t c : reported) rows.push_back(seg.keys.first_row[c]);
        py::object positions = positions_array(rows);
        // the cells as the frame holds them, with the frame's column types
        seg.index_cells = seg.frame[py::str(kIndex)].attr("iloc")[positions].attr("reset_index")(py::arg("drop") = true);
        seg.label_cells = seg.frame[py::str(kLabel)].attr("iloc")[positions].attr("reset_index")(py::arg("drop") = true);
        seg.reported = reported;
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
        // In a mixed column, zero-rule entries are written as 0.0 among the floats.
        for (std::size_t i = 0; i < values.size(); ++i) dst[i] = values[i].zero_rule ? 0.0 : values[i].value;
        metrics = std::move(m);
    }
    py::object metric_series = pd.attr("Series")(metrics, py::arg("name") = "metrics");
    py::object table = pd.attr("concat")(py::make_tuple(seg.index_cells, seg.label_cells, metric_series),
                                         py::arg("axis") = 1);
    // With columns of different types, .values gives an object array with each cell held as its
    // own Python value.
    return table.attr("values");
}

}  // namespace zelqa::fairness::metrics

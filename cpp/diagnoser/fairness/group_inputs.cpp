/*
 * Validates what the group operations are given before anything is stored, raising ValueError,
 * TypeError or KeyError with text that names the column and the expected input. `feature_kind`
 * reads a column's feature type record and decides between a value group and a range group.
 * `check_range` and `check_one_value` then check the group against that decision, and `df_column`
 * fetches the single column a group needs. The helpers `several_values`, `holds_entry` and the two
 * message builders serve `check_one_value`, which reads the column only for a tuple value.
 */
#include "diagnoser/fairness/group_inputs.hpp"

#include <string>

#include "bind/pyutil.hpp"

namespace zelqa::fairness::groups {

using bind::is_real_number;
using bind::repr_text;

namespace {

// The expected record as quoted in every feature-type message.
constexpr const char* kExpectedRecord = "{'type': 'categorical'} or {'type': 'numerical'}";

// For a "type" that reads "categorical" once letter case and blanks are set aside, why the column is
// numeric all the same; "" for any other type.
std::string near_miss_note(const py::object& type, const RecordWording& wording) {
    // A "type" that is not text cannot be a near miss, so it gets no note.
    if (!PyUnicode_Check(type.ptr())) return "";
    // Splitting and rejoining drops every blank, and casefold lowers the letters: " Categorical "
    // and "cat egorical" both become "categorical" and get the note.
    py::object squeezed = py::str("").attr("join")(type.attr("split")()).attr("casefold")();
    if (!bind::equal(squeezed, py::str("categorical"))) return "";
    // The quote character is the first character of `type_word`, so the "'type'" wording quotes
    // the text as 'categorical'.
    const char quote = wording.type_word[0];
    return "its " + std::string(wording.type_word) + " " + repr_text(type) + " is not " + quote + "categorical" +
           quote + ": only that exact text marks a categorical column, any other a numeric one";
}

}  // namespace

FeatureKind feature_kind(const py::handle& meta_info, const py::handle& column, const RecordWording& wording) {
    // The "caller: " prefix is added only when a caller is named.
    const std::string refusal = wording.caller.empty() ? std::string() : wording.caller + ": ";
    // With `column_word` "column" the column reads as `column 'age'`; an empty `column_word`
    // leaves only `'age'`.
    const std::string named =
        std::string(wording.column_word) + (*wording.column_word != '\0' ? " " : "") + repr_text(column);
    const std::string record_of = "feature_types[" + repr_text(column) + "] = " + kExpectedRecord;
    if (meta_info.is_none()) {
        throw py::value_error(refusal + wording.owner + " was created without feature_types: " + wording.use + " " +
                              named + " needs its record, " + record_of);
    }
    py::object record = bind::item_or_null(meta_info, column);
    if (!record)
        throw py::value_error(refusal + "feature_types has no record for " + named + "; expected " + record_of);
    py::object type = bind::item_or_null(record, py::str("type"));
    if (!type) {
        throw py::value_error(refusal + "the feature_types record of " + named + " has no " + wording.type_word +
                              " entry: expected " + kExpectedRecord + ", got " + repr_text(record));
    }
    // Only an exact match with "categorical" makes a column categorical; every other "type" value
    // means numeric.
    if (bind::equal(type, py::str("categorical"))) return {true, ""};
    return {false, near_miss_note(type, wording)};
}

void check_column_name(const py::handle& column) {
    if (!py::isinstance<py::str>(column)) {
        throw py::type_error("column must be text, the name of a column of df; got " + repr_text(column));
    }
}

void check_range(const py::handle& column, const py::handle& bounds, const std::string& near_miss) {
    const std::string expected = "column " + repr_text(column) + " is numeric by its feature_types record" +
                                 (near_miss.empty() ? "" : " (" + near_miss + ")") +
                                 ", so its group is a range: a (low, high) pair of numbers is expected, got " +
                                 repr_text(bounds);
    // Text and bytes are sequences, so "ab", which has length 2, would otherwise pass as a pair:
    // they are refused outright.
    if (py::isinstance<py::str>(bounds) || py::isinstance<py::bytes>(bounds) || !PySequence_Check(bounds.ptr())) {
        throw py::value_error(expected);
    }
    const Py_ssize_t size = PyObject_Length(bounds.ptr());
    // A sequence without a length gives -1; its error is cleared, and the size test below refuses
    // it.
    if (size < 0) PyErr_Clear();
    if (size != 2) throw py::value_error(expected);
    py::object low = bind::item_or_null(bounds, py::int_(0));
    py::object high = bind::item_or_null(bounds, py::int_(1));
    if (!low || !high || !is_real_number(low) || !is_real_number(high)) throw py::value_error(expected);
    // a range holds the rows strictly between its bounds: an empty or inverted one holds none
    if (!(low < high)) {
        throw py::value_error("the low bound of a range group must be below its high bound; got " + repr_text(bounds) +
                              " on column " + repr_text(column));
    }
}

bool several_values(const py::handle& value) {
    // Every tuple or list counts as several values, even an empty or one-element one.
    if (PyTuple_Check(value.ptr()) || PyList_Check(value.ptr())) return true;
    // arrays and pandas objects by their dimensions: a 0-d array is one value
    PyObject* raw = PyObject_GetAttrString(value.ptr(), "ndim");
    if (raw == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    py::object ndim = py::reinterpret_steal<py::object>(raw);
    // Only an integer `ndim` above 0 counts: a 0-d array, or an `ndim` that is not an int, is one
    // value.
    return PyLong_Check(ndim.ptr()) && ndim > py::int_(0);
}

std::string several_values_text(const py::handle& value) {
    if (PyTuple_Check(value.ptr()) || PyList_Check(value.ptr())) return repr_text(value);
    // Other values are described by their type name, followed by their length when they have one.
    const Py_ssize_t size = PyObject_Length(value.ptr());
    if (size < 0) PyErr_Clear();
    return bind::type_name(value) + (size < 0 ? "" : " of length " + std::to_string(size));
}

bool holds_entry(const py::handle& values, const py::handle& value) {
    // A value without a dtype gives None here, which fails both tests below and leads to false.
    py::object dtype = py::getattr(values, "dtype", py::none());
    py::object entries;
    // For a categorical column, all its categories are searched, including ones that no row holds.
    if (bind::equal(py::getattr(dtype, "name", py::none()), py::str("category"))) {
        entries = values.attr("cat").attr("categories").attr("to_numpy")();  // what a categorical can hold
    } else if (py::isinstance(dtype, bind::numpy().attr("dtype")) && bind::equal(dtype.attr("kind"), py::str("O"))) {
        entries = values.attr("to_numpy")();
    } else {
        return false;  // numbers, text, dates: no entry is a tuple
    }
    for (py::handle entry : entries) {
        // The comparison returns 1 for equal, 0 for unequal, and -1 when it raised.
        const int same = PyObject_RichCompareBool(entry.ptr(), value.ptr(), Py_EQ);
        if (same == 1) return true;
        if (same < 0) {
            // an entry whose comparison has no truth (pd.NA) is not the value
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
            PyErr_Clear();
        }
    }
    return false;
}

std::string tuple_note(const py::handle& value, const std::string& column_text) {
    if (!PyTuple_Check(value.ptr())) return "";
    return "; a tuple is one value only where an entry of " + column_text + " equals it, and none does";
}

void check_one_value(const py::handle& column, const py::handle& value, const py::handle& df) {
    if (!several_values(value)) return;
    // Short-circuiting means the column is read only for a tuple, and the tuple is accepted when
    // some entry equals it.
    if (PyTuple_Check(value.ptr()) && holds_entry(df_column(df, column), value)) return;
    throw py::value_error("column " + repr_text(column) +
                          " is categorical by its feature_types record, so its group is one value: a value of the "
                          "column is expected, got " +
                          several_values_text(value) +
                          "; a (low, high) range needs a numeric record, {'type': 'numerical'}" +
                          tuple_note(value, "the column"));
}

py::object df_column(const py::handle& df, const py::handle& column) {
    // The KeyError lists the repr of each column, joined by ", ".
    if (!bind::contains(df.attr("columns"), column)) {
        PyErr_SetObject(PyExc_KeyError,
                        py::str("{!r} is not a column of the fitted data (df); its columns are {}")
                            .attr("format")(column, py::str(", ").attr("join")(
                                                        py::module_::import("builtins")
                                                            .attr("map")(py::module_::import("builtins").attr("repr"),
                                                                         df.attr("columns"))))
                            .ptr());
        throw py::error_already_set();
    }
    py::object values = df.attr("__getitem__")(column);
    // a name that several columns share gives a frame, not a column: say so before anything is stored
    if (py::hasattr(values, "columns")) {
        throw py::value_error("the name of column " + repr_text(column) +
                              " is not unique in df: " + std::to_string(py::len(values.attr("columns"))) +
                              " columns carry it; a group needs exactly one column of that name, so rename or "
                              "drop the others before fit");
    }
    return values;
}

}  // namespace zelqa::fairness::groups

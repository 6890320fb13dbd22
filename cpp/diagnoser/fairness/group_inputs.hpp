// Checks of what the group operations are given: the feature type record that decides between a
// value and a range group, the (low, high) bounds of a range group, the column to group on.  Each
// raises before the registry or df is touched, saying what was wrong and what is expected.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace zelqa::fairness::groups {

namespace py = pybind11;

// The words of the feature type refusals that differ by the operation that reads the record; the
// messages are otherwise the same for every caller.
struct RecordWording {
    std::string caller;       // the refusing method (and pair), put before the message; "" for none
    const char* owner;        // the class that took feature_types
    const char* use;          // what needs the record, before the column: "a group on"
    const char* column_word;  // what the column is called before its name: "column"; "" for the name alone
    const char* type_word;    // how the messages quote the "type" entry
};

// The wording of Fairness's own group operations.
inline const RecordWording kGroupOperations{"", "Fairness", "a group on", "column", "'type'"};

// What a column's feature type record makes of it.  Only the exact text "categorical" marks a
// categorical column; a "type" that differs from it only in letter case or blanks ('Categorical',
// ' categorical') still means numeric, and `near_miss` says so for the messages that then refuse a
// value ("" for any other record).
struct FeatureKind {
    bool categorical = false;
    std::string near_miss;
};

// The kind meta_info's record gives `column`; ValueError when meta_info is None, has no record for the
// column, or the record has no "type" entry.
FeatureKind feature_kind(const py::handle& meta_info, const py::handle& column, const RecordWording& wording);

// TypeError unless `column` is text (group names are composed from it).
void check_column_name(const py::handle& column);

// ValueError unless `bounds` is a (low, high) pair of real numbers with low < high; `near_miss` is the
// column's FeatureKind note, put into the message.
void check_range(const py::handle& column, const py::handle& bounds, const std::string& near_miss);

// Whether `value` holds several values (a tuple, list, array or Series, such as a (low, high) range)
// where a value group takes one.
bool several_values(const py::handle& value);

// `value`, which holds several values, for a one-line message: a tuple or list as its repr, an array or
// Series by its type and length.
std::string several_values_text(const py::handle& value);

// Whether an entry of `values` (a column of df) equals `value`: only a column of Python objects (or a
// categorical one) can hold a tuple as one of its values.
bool holds_entry(const py::handle& values, const py::handle& value);

// What a refusal of several values adds for a tuple: it would be one value if an entry of the column
// (`column_text`) equalled it.  "" for any other value.
std::string tuple_note(const py::handle& value, const std::string& column_text);

// ValueError when `value` holds several values: a categorical column's group is one value.  A tuple
// is one value where an entry of the column of df `df[column]` equals it (a column of tuples); the
// column is read for a tuple only.
void check_one_value(const py::handle& column, const py::handle& value, const py::handle& df);

// df[column], with a KeyError that lists df's columns when it has no such column and a ValueError when
// several columns carry the name.
py::object df_column(const py::handle& df, const py::handle& column);

}  // namespace zelqa::fairness::groups

// Value and range groups: add_reference names a column's reference group, add_protected pairs a
// protected group of the same column with it.  Each new group gets a float weight column in df.
//
// Every argument, df and the weight column are checked or computed before the registry is touched,
// so a refused or failing call leaves the object as it was.
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/group_inputs.hpp"
#include "diagnoser/fairness/group_registry.hpp"
#include "diagnoser/fairness/group_weights.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "bind/arrays.hpp"

namespace zelqa::fairness {

namespace groups {

namespace {

constexpr const char* kMadeColumnsAttribute = "_group_columns";

bool plainly_equal(const py::handle& a, const py::handle& b) { return a.is(b) || bind::plainly(a, b, Py_EQ); }

// NaN and NaT: not equal to themselves, so they match no entry.
bool not_itself(const py::handle& value) { return bind::plainly(value, value, Py_NE); }

}  // namespace

MadeColumns::MadeColumns(const py::handle& self, const py::handle& df) : df_(py::reinterpret_borrow<py::object>(df)) {
    py::object kept = py::getattr(self, kMadeColumnsAttribute, py::none());
    if (PyDict_Check(kept.ptr())) groups_ = py::reinterpret_borrow<py::dict>(kept);  // copied before it changes
}

py::object MadeColumns::group_of(const py::handle& name) const {
    PyObject* key = PyDict_GetItemWithError(groups_.ptr(), name.ptr());  // borrowed
    if (key == nullptr) {
        if (PyErr_Occurred()) {
            // a name that cannot be a dict key (unhashable) is no column a registration made
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
        }
        return py::object();
    }
    py::object group = py::reinterpret_borrow<py::object>(key);
    // a column that df no longer has was dropped
    if (!bind::contains(df_.attr("columns"), name)) return py::object();
    return group;
}

void MadeColumns::add(const py::handle& name, const py::object& key) {
    if (!copied_) {
        groups_ = py::reinterpret_steal<py::dict>(PyDict_Copy(groups_.ptr()));
        copied_ = true;
    }
    groups_[name] = key;
}

void MadeColumns::keep(const py::handle& self) const { py::setattr(self, kMadeColumnsAttribute, groups_); }

void MadeColumns::forget(const py::handle& self) {
    if (py::hasattr(self, kMadeColumnsAttribute)) py::delattr(self, kMadeColumnsAttribute);
}

py::tuple value_key(const py::handle& column, const py::handle& value) {
    return py::make_tuple("value", column, value);
}

py::tuple range_key(const py::handle& column, const py::handle& bounds) {
    return py::make_tuple("range", column, bounds[py::int_(0)], bounds[py::int_(1)]);
}

py::tuple weights_key(const py::handle& column) { return py::make_tuple("weights", column); }

bool same_group(const py::handle& a, const py::handle& b) {
    py::tuple x = py::reinterpret_borrow<py::tuple>(a);
    py::tuple y = py::reinterpret_borrow<py::tuple>(b);
    if (x.size() != y.size() || !bind::equal(x[0], y[0]) || !plainly_equal(x[1], y[1])) return false;
    for (std::size_t i = 2; i < x.size(); ++i) {
        if (plainly_equal(x[i], y[i])) continue;
        // two missing values are one group: neither holds a row
        if (!(bind::equal(x[0], py::str("value")) && not_itself(x[i]) && not_itself(y[i]))) return false;
    }
    return true;
}

std::string group_text(const py::handle& key) {
    py::tuple k = py::reinterpret_borrow<py::tuple>(key);
    const std::string column = "column " + bind::repr_text(k[1]);
    const std::string kind = py::str(k[0]).cast<std::string>();
    if (kind == "value") return "the value " + bind::repr_text(k[2]) + " of " + column;
    if (kind == "range") return "the range " + bind::repr_text(py::make_tuple(k[2], k[3])) + " of " + column;
    return "the weights add_weighted_pair copied from " + column;
}

}  // namespace groups

namespace {

using bind::contains;
using groups::add;
using groups::print_line;

constexpr const char* kOldReferenceReplaced = "Old reference group is replaced";
constexpr const char* kReferenceFirst = "Please set reference group first";
constexpr const char* kSameAsReference = "Protected group cannot be same as reference group";
constexpr const char* kOverlappedRange = "Overlapped group range";

// Bounds above 100 in exponent form, the others rounded to two decimals the way numpy rounds
// (so an integer bound stays an integer: 3 -> "3", 3.0 -> "3.0").
py::object bound_text(const py::object& bound, const Args& a) {
    if (bound > py::int_(100)) return py::str("{:.2e}").attr("format")(bound);
    return py::str(bind::numpy(a).attr("round")(bound, 2));
}

// A bound in full: the shortest text that reads back as the number (1940 -> "1940", 1940.0 -> "1940",
// 0.004 -> "0.004").
py::object full_bound_text(const py::object& bound, const Args& a) {
    if (PyIndex_Check(bound.ptr())) {
        PyObject* integer = PyNumber_Index(bound.ptr());
        if (integer == nullptr) throw py::error_already_set();
        return py::str(py::reinterpret_steal<py::object>(integer));
    }
    py::object text;
    bind::best_effort([&] { text = bind::numpy(a).attr("format_float_positional")(bound, py::arg("trim") = "-"); });
    return text ? text : py::str(bound);
}

py::object range_name(const py::object& low, const py::object& column, const py::object& high) {
    return add(add(add(add(low, py::str("<=")), column), py::str("<")), high);
}

// A value group (categorical column) or a range group strictly between two bounds.
struct Group {
    bool categorical;
    py::object value;  // the value, or the (low, high) bounds, as passed
    py::object name;
    py::object display;  // initial_value_dict entry
    py::tuple key;       // what a weight column made for the group stands for
};

// The range's name, written in full when the usual one belongs to a weight column made for other
// bounds (bounds above 100 keep three digits: (1935, 1940) and (1940, 1945) both give
// 1.94e+03<=year<1.94e+03).
py::object free_range_name(const py::object& column, const py::object& bounds, const py::tuple& key,
                           const groups::MadeColumns& made, const Args& a) {
    py::object high = bound_text(bounds[py::int_(1)], a);
    py::object low = bound_text(bounds[py::int_(0)], a);
    py::object name = range_name(low, column, high);
    py::object taken = made.group_of(name);
    if (!taken || groups::same_group(taken, key)) return name;
    high = full_bound_text(bounds[py::int_(1)], a);
    low = full_bound_text(bounds[py::int_(0)], a);
    py::object full = range_name(low, column, high);
    py::object other = made.group_of(full);
    if (!other || groups::same_group(other, key)) return full;
    std::string others = groups::group_text(taken);
    if (!groups::same_group(other, taken)) others += " and " + groups::group_text(other);
    throw py::value_error("no name is left for " + groups::group_text(key) + ": " + bind::repr_text(name) +
                          " and, with its bounds in full, " + bind::repr_text(full) +
                          " name the weight columns made for " + others +
                          ", which hold their own rows. Register this range on a new Fairness object");
}

Group make_group(const py::object& df, const groups::MadeColumns& made, const py::object& column,
                 const py::object& value, const groups::FeatureKind& kind, const Args& a) {
    groups::check_column_name(column);
    if (kind.categorical) {
        groups::check_one_value(column, value, df);
        py::object name = add(add(column, py::str(":")), py::str(value));
        return {true, value, name, value, groups::value_key(column, value)};
    }
    groups::check_range(column, value, kind.near_miss);
    py::tuple key = groups::range_key(column, value);
    py::object name = free_range_name(column, value, key, made, a);
    return {false, value, name, name, key};
}

// What registering a group on `column` leads to: the df (df itself when the group's weight column
// already exists), the column the group is taken from, and whether the group holds a row (a weight of 1).
struct Placement {
    py::object df;
    py::object values;
    bool reused;
    bool holds_rows;
};

bool any_weight_one(const py::object& weights) {
    const bind::DoubleView w = bind::as_doubles(weights, "group weights");
    return std::find(w.data, w.data + w.size, 1.0) != w.data + w.size;
}

// A weight column that was already in df: it holds the group's rows where it is 1.  A column that
// cannot be compared with 1 is given the benefit of the doubt.
bool reused_column_holds_rows(const py::object& df, const py::object& name, const Args& a) {
    bool holds = true;
    bind::best_effort([&] {
        py::object ones = df.attr("__getitem__")(name).attr("eq")(1).attr("to_numpy")(py::arg("dtype") = "bool",
                                                                                      py::arg("na_value") = false);
        holds = bind::truthy(bind::numpy(a).attr("any")(ones));
    });
    return holds;
}

// Raises KeyError for a column df lacks, and ValueError where the group's name belongs to a weight
// column that a registration made for another group (the value 'b:c' of column 'a' and the value 'c'
// of column 'a:b' are both named a:b:c): reusing it would give this group the other's rows.
Placement place_group(const py::object& df, const groups::MadeColumns& made, const py::object& column, const Group& g,
                      const Args& a) {
    py::object values = groups::df_column(df, column);
    py::object made_for = made.group_of(g.name);
    if (made_for && !groups::same_group(made_for, g.key)) {
        throw py::value_error("the group of " + groups::group_text(g.key) + " would be named " +
                              bind::repr_text(g.name) + ", the name of the weight column made for " +
                              groups::group_text(made_for) +
                              ", which holds that group's rows, not these. Give the groups names that differ (another "
                              "value or column name), or register this one on a new Fairness object");
    }
    if (contains(df.attr("columns"), g.name)) {
        return {df, values, true, reused_column_holds_rows(df, g.name, a)};
    }
    py::object weights = weights::group_weights(values, g.categorical, g.value, a);
    const bool holds_rows = any_weight_one(weights);
    return {weights::with_weight_column(df, g.name, weights, a), values, false, holds_rows};
}

bool is_missing_scalar(const py::object& value, const Args& a) {
    bool missing = false;
    bind::best_effort([&] {
        py::object pd = a.global("pd");
        missing =
            bind::truthy(pd.attr("api").attr("types").attr("is_scalar")(value)) && bind::truthy(pd.attr("isna")(value));
    });
    return missing;
}

// A group that holds no row registers like any other, but every metric of its pairs then compares
// nothing (a ratio of 0): the usual cause is a value spelled otherwise than in the data ("female" for
// "Female", "1" on an integer column), a missing value, or a range beside the data.
void warn_if_empty(const py::object& column, const Group& g, const Placement& placed, const Args& a,
                   const std::string& model) {
    if (placed.holds_rows) return;
    const std::string col = bind::repr_text(column);
    std::string reason;
    if (placed.reused) {
        reason = "its weight column, already in df, has no row of weight 1";
    } else if (g.categorical) {
        reason = "no entry of column " + col + " equals " + bind::repr_text(g.value);
        if (is_missing_scalar(g.value, a)) reason += " (a missing value matches no entry)";
    } else {
        reason = "no entry of column " + col + " lies strictly between " +
                 py::str(g.value[py::int_(0)]).cast<std::string>() + " and " +
                 py::str(g.value[py::int_(1)]).cast<std::string>();
    }
    std::string holds;
    bind::best_effort([&] {
        py::object present = placed.values.attr("dropna")();
        if (py::len(present) == 0) {
            holds = "; column " + col + " holds no value";
        } else if (g.categorical) {
            holds = "; column " + col + " holds " + bind::values_text(present.attr("drop_duplicates")());
        } else {
            holds = "; column " + col + " runs from " + py::str(present.attr("min")()).cast<std::string>() + " to " +
                    py::str(present.attr("max")()).cast<std::string>();
        }
    });
    groups::warn_no_row(g.name, reason + holds, model);
}

// Puts the placed group's df in place, recording a weight column it made.
void store_df(const py::object& self, groups::MadeColumns& made, const Group& g, const Placement& placed) {
    self.attr("df") = placed.df;
    if (placed.reused) return;
    made.add(g.name, g.key);
    made.keep(self);
}

// The keys of a group operation: the column and the group's value or range.
struct GroupKeys : bind::Keys {
    GroupKeys(const Method& m, const char* group_param) : Keys(m), group(key(group_param)) {}
    Key column = key("column");
    Key group;  // "reference" or "protected"
};

py::object add_reference_impl(const Args& a, const GroupKeys& k) {
    return groups::add_reference(a, a.self(), a[k.column], a[k.group], "");
}

py::object add_protected_impl(const Args& a, const GroupKeys& k) {
    return groups::add_protected(a, a.self(), a[k.column], a[k.group], "");
}

}  // namespace

namespace groups {

py::object add_reference(const Args& a, const py::object& self, const py::object& column, const py::object& reference,
                         const std::string& model) {
    require_fitted(self, "add_reference");

    const FeatureKind kind = feature_kind(self.attr("meta_info"), column, kGroupOperations);
    py::object df = self.attr("df");
    MadeColumns made(self, df);
    const Group g = make_group(df, made, column, reference, kind, a);
    // already the reference of a registered pair: nothing to do
    if (contains(self.attr("reference_groups"), g.name)) return py::none();
    const Placement placed = place_group(df, made, column, g, a);
    // before the registry changes, so that a warning turned into an error leaves the object as it was
    warn_if_empty(column, g, placed, a, model);

    py::object reference_dict = self.attr("reference_dict");
    const bool replaced = contains(reference_dict, column);
    if (replaced) {
        // the old reference's pairs go; its weight column and display value stay
        py::object old_name = reference_dict[column];
        store_pair_lists(self, pair_lists_without(self, positions_equal(self.attr("reference_groups"), old_name)));
    }
    reference_dict[column] = g.name;
    self.attr("reference_value_dict")[column] = reference;
    self.attr("initial_value_dict")[g.name] = g.display;
    store_df(self, made, g, placed);
    if (replaced) print_line(kOldReferenceReplaced);
    return py::none();
}

py::object add_protected(const Args& a, const py::object& self, const py::object& column,
                         const py::object& protected_value, const std::string& model) {
    require_fitted(self, "add_protected");

    py::object reference_dict = self.attr("reference_dict");
    if (!contains(reference_dict, column)) {
        print_line(kReferenceFirst);
        return py::none();
    }
    py::object reference_name = reference_dict[column];
    py::object reference_value = self.attr("reference_value_dict")[column];

    const FeatureKind kind = feature_kind(self.attr("meta_info"), column, kGroupOperations);
    py::object df = self.attr("df");
    MadeColumns made(self, df);
    const Group g = make_group(df, made, column, protected_value, kind, a);
    if (g.name.equal(reference_name)) {
        print_line(kSameAsReference);
        return py::none();
    }
    if (contains(self.attr("protected_groups"), g.name)) {
        print_line(kRepeatedProtected);
        return py::none();
    }
    if (!g.categorical) {
        // open ranges that only touch do not overlap
        py::object builtins = py::module_::import("builtins");
        py::object low = builtins.attr("max")(reference_value[py::int_(0)], protected_value[py::int_(0)]);
        py::object high = builtins.attr("min")(reference_value[py::int_(1)], protected_value[py::int_(1)]);
        if (bind::truthy(bind::compare(low, high, Py_LT))) {
            print_line(kOverlappedRange);
            return py::none();
        }
    }
    const Placement placed = place_group(df, made, column, g, a);
    warn_if_empty(column, g, placed, a, model);

    self.attr("protected_groups").attr("append")(g.name);
    self.attr("reference_groups").attr("append")(reference_name);
    self.attr("group_categories").attr("append")(column);
    self.attr("initial_value_dict")[g.name] = g.display;
    store_df(self, made, g, placed);
    rebuild_reused_arguments(self);
    return py::none();
}

}  // namespace groups

constexpr const char* kAddReferenceDoc = R"doc(Name the reference group of a column.

A categorical column's group holds the rows equal to a value; a numeric column's group
holds the rows strictly between two bounds (the "<=" in its name notwithstanding). The
group gets a weight column in ``df`` (1.0 on its rows, 0.0 elsewhere). A new reference
for a column that has one replaces it and drops the old reference's pairs.

Parameters
----------
column : str
    A column of ``df`` with a record in ``feature_types``. Only the "type" text
    "categorical", exactly, makes it categorical; any other type (also "Categorical")
    makes it numeric.
reference : object or tuple of (float, float)
    One value of a categorical column (a tuple only where an entry of the column
    equals it), or a ``(low, high)`` pair of numbers with ``low < high`` for a numeric
    column. A value group is named column + ":" + the value's text; a range group
    low + "<=" + column + "<" + high, each bound above 100 written as "{:.2e}" and any
    other rounded to two decimals. Where that name is the weight column made for other
    bounds ((1935, 1940) and (1940, 1945) both give 1.94e+03<=year<1.94e+03), the
    bounds are written in full: 1940<=year<1945.

Returns
-------
None
)doc";

Method fairness_add_reference() {
    Method m{"add_reference", {"column", "reference"}, {}, kAddReferenceDoc};
    m.impl = [k = GroupKeys(m, "reference")](const Args& a) { return add_reference_impl(a, k); };
    return m;
}

constexpr const char* kAddProtectedDoc = R"doc(Pair a protected group of a column with the column's reference group.

Parameters
----------
column : str
    A column that has a reference group (see ``add_reference``).
protected : object or tuple of (float, float)
    One value of a categorical column (a tuple only where an entry of the column
    equals it), or a ``(low, high)`` pair of numbers with ``low < high`` for a numeric
    column; a range may touch the reference range but not overlap it. Groups are named
    as in ``add_reference``.

Returns
-------
None
    Refusals are printed ("Please set reference group first", "Protected group cannot be
    same as reference group", "Repeated proteceted group", "Overlapped group range") and
    change nothing.
)doc";

Method fairness_add_protected() {
    Method m{"add_protected", {"column", "protected"}, {}, kAddProtectedDoc};
    m.impl = [k = GroupKeys(m, "protected")](const Args& a) { return add_protected_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

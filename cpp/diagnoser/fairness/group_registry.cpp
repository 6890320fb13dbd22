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
#include <string>

#include "bind/arrays.hpp"

namespace zelqa::fairness {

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

// A value group (categorical column) or a range group strictly between two bounds.
struct Group {
    bool categorical;
    py::object value;  // the value, or the (low, high) bounds, as passed
    py::object name;
    py::object display;  // initial_value_dict entry
};

Group make_group(const py::object& df, const py::object& column, const py::object& value,
                 const groups::FeatureKind& kind, const Args& a) {
    groups::check_column_name(column);
    if (kind.categorical) {
        groups::check_one_value(column, value, df);
        py::object name = add(add(column, py::str(":")), py::str(value));
        return {true, value, name, value};
    }
    groups::check_range(column, value, kind.near_miss);
    py::object high = bound_text(value[py::int_(1)], a);
    py::object low = bound_text(value[py::int_(0)], a);
    py::object name = add(add(add(add(low, py::str("<=")), column), py::str("<")), high);
    return {false, value, name, name};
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

// Raises AttributeError before fit and KeyError for a column df lacks.
Placement place_group(const py::handle& self, const py::object& column, const Group& g, const Args& a) {
    py::object df = self.attr("df");
    py::object values = groups::df_column(df, column);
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

// The keys of a group operation: the column and the group's value or range.
struct GroupKeys {
    Key column, group;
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
    const Group g = make_group(self.attr("df"), column, reference, kind, a);
    // already the reference of a registered pair: nothing to do
    if (contains(self.attr("reference_groups"), g.name)) return py::none();
    const Placement placed = place_group(self, column, g, a);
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
    self.attr("df") = placed.df;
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
    const Group g = make_group(self.attr("df"), column, protected_value, kind, a);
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
    const Placement placed = place_group(self, column, g, a);
    warn_if_empty(column, g, placed, a, model);

    self.attr("protected_groups").attr("append")(g.name);
    self.attr("reference_groups").attr("append")(reference_name);
    self.attr("group_categories").attr("append")(column);
    self.attr("initial_value_dict")[g.name] = g.display;
    self.attr("df") = placed.df;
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
    column.

Returns
-------
None
)doc";

Method fairness_add_reference() {
    Method m{"add_reference", {"column", "reference"}, {}, kAddReferenceDoc};
    m.impl = [k = GroupKeys{m.key("column"), m.key("reference")}](const Args& a) { return add_reference_impl(a, k); };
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
    column; a range may touch the reference range but not overlap it.

Returns
-------
None
    Refusals are printed ("Please set reference group first", "Protected group cannot be
    same as reference group", "Repeated proteceted group", "Overlapped group range") and
    change nothing.
)doc";

Method fairness_add_protected() {
    Method m{"add_protected", {"column", "protected"}, {}, kAddProtectedDoc};
    m.impl = [k = GroupKeys{m.key("column"), m.key("protected")}](const Args& a) { return add_protected_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

// Value and range groups: add_reference names a column's reference group, add_protected pairs a
// protected group of the same column with it.  Each new group gets a float weight column in df.
//
// Every argument, df and the weight column are checked or computed before the registry is touched,
// so a refused or failing call leaves the object as it was.
#include "diagnoser/fairness/fairness_docs.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/group_inputs.hpp"
#include "diagnoser/fairness/group_registry.hpp"
#include "diagnoser/fairness/group_weights.hpp"

namespace zelqa::fairness {

namespace {

using groups::add;
using bind::contains;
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

Group make_group(const py::object& column, const py::object& value, bool categorical, const Args& a) {
    groups::check_column_name(column);
    if (!categorical) groups::check_range(column, value);
    if (categorical) {
        py::object name = add(add(column, py::str(":")), py::str(value));
        return {true, value, name, value};
    }
    py::object high = bound_text(value[py::int_(1)], a);
    py::object low = bound_text(value[py::int_(0)], a);
    py::object name = add(add(add(add(low, py::str("<=")), column), py::str("<")), high);
    return {false, value, name, name};
}

// The df that registering `g` on `column` leads to (df itself when the column already exists).
// Raises AttributeError before fit and KeyError for a column df lacks.
py::object df_with_group(const py::handle& self, const py::object& column, const Group& g,
                         const Args& a) {
    py::object df = self.attr("df");
    py::object values = groups::df_column(df, column);
    if (contains(df.attr("columns"), g.name)) return df;
    return weights::with_weight_column(df, g.name, weights::group_weights(values, g.categorical, g.value, a), a);
}

py::object add_reference_impl(const Args& a) {
    const py::object& self = a[0];
    const py::object& column = a[1];
    const py::object& reference = a[2];
    require_fitted(self, "add_reference");

    const Group g = make_group(column, reference, groups::feature_is_categorical(self, column), a);
    // already the reference of a registered pair: nothing to do
    if (contains(self.attr("reference_groups"), g.name)) return py::none();
    py::object df = df_with_group(self, column, g, a);

    py::object reference_dict = self.attr("reference_dict");
    const bool replaced = contains(reference_dict, column);
    if (replaced) {
        // the old reference's pairs go; its weight column and display value stay
        py::object old_name = reference_dict[column];
        groups::store_pair_lists(
            self, groups::pair_lists_without(self, groups::positions_equal(self.attr("reference_groups"),
                                                                           old_name)));
    }
    reference_dict[column] = g.name;
    self.attr("reference_value_dict")[column] = reference;
    self.attr("initial_value_dict")[g.name] = g.display;
    self.attr("df") = df;
    if (replaced) print_line(kOldReferenceReplaced);
    return py::none();
}

py::object add_protected_impl(const Args& a) {
    const py::object& self = a[0];
    const py::object& column = a[1];
    const py::object& protected_value = a[2];
    require_fitted(self, "add_protected");

    py::object reference_dict = self.attr("reference_dict");
    if (!contains(reference_dict, column)) {
        print_line(kReferenceFirst);
        return py::none();
    }
    py::object reference_name = reference_dict[column];
    py::object reference_value = self.attr("reference_value_dict")[column];

    const Group g = make_group(column, protected_value, groups::feature_is_categorical(self, column), a);
    if (g.name.equal(reference_name)) {
        print_line(kSameAsReference);
        return py::none();
    }
    if (contains(self.attr("protected_groups"), g.name)) {
        print_line(groups::kRepeatedProtected);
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
    py::object df = df_with_group(self, column, g, a);

    self.attr("protected_groups").attr("append")(g.name);
    self.attr("reference_groups").attr("append")(reference_name);
    self.attr("group_categories").attr("append")(column);
    self.attr("initial_value_dict")[g.name] = g.display;
    self.attr("df") = df;
    rebuild_reused_arguments(self);
    return py::none();
}

}  // namespace

Method fairness_add_reference() {
    return {"add_reference", {"column", "reference"}, add_reference_impl, docs::kAddReference};
}

Method fairness_add_protected() {
    return {"add_protected", {"column", "protected"}, add_protected_impl, docs::kAddProtected};
}

}  // namespace zelqa::fairness

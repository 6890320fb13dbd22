// Weighted pairs (two ready-made weight columns of df under a category), the group table and
// pair removal.
#include "bind/arrays.hpp"
#include "bind/compat.hpp"
#include "core/group_weights.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/group_inputs.hpp"
#include "diagnoser/fairness/group_registry.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zelqa::fairness {

namespace {

using bind::contains;
using groups::add;
using groups::print_line;

constexpr const char* kDefaultCategory = "By Weights";
constexpr const char* kNoThisPair = "No this pair";

// df[column] as floats; a label that names several columns (duplicates, a MultiIndex level)
// cannot be one weight column.
py::object weight_column(const py::object& df, const py::object& column, const Args& a) {
    py::object values = groups::df_column(df, column);
    if (!py::isinstance(values, a.global("pd").attr("Series"))) {
        throw py::value_error(py::str("weight column {!r} must name exactly one column of df")
                                  .attr("format")(column)
                                  .cast<std::string>());
    }
    return values.attr("astype")(py::type::of(py::float_()));
}

std::string rows_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// Weights that are no group's weights register with a warning: a negative weight takes its row away
// from the group's sums, a missing one makes every sum that takes in its row NaN, and weights that sum
// to 0 give the metrics nothing to divide by, as a value group that no row holds.  One pass over the
// float copy tells all three.
void warn_of_weights(const py::object& group_name, const py::object& column, const py::object& weights,
                     const std::string& model) {
    const bind::DoubleView w = bind::as_doubles(weights, "weights");
    core::WeightSummary s;
    {
        py::gil_scoped_release nogil;
        s = core::summarize_weights(w.data, w.size);
    }
    const std::string group = "group " + bind::repr_text(group_name);
    const std::string col = "column " + bind::repr_text(column);
    if (s.negative > 0) {
        bind::warn_user(group + " has negative weights" + groups::in_model(model) + ": " + col +
                        " holds a weight below 0 on " + rows_text(s.negative) +
                        ". It is registered, but a negative weight takes its row away from the group's sums, so the "
                        "metrics of its pairs are not those of a group of rows");
    }
    if (s.missing > 0) {
        bind::warn_user(group + " has missing weights" + groups::in_model(model) + ": " + col + " holds NaN on " +
                        rows_text(s.missing) +
                        ". It is registered, but a metric of its pairs that takes in such a row will be NaN");
    }
    if (s.zero_sum) {
        groups::warn_no_row(
            group_name,
            "the weights of " + col + " sum to 0" + (s.missing > 0 ? " once its missing ones are left aside" : ""),
            model);
    }
}

struct WeightedPairKeys : bind::Keys {
    using Keys::Keys;
    Key reference = key("reference"), protected_column = key("protected"), category = key("category");
};

py::object add_weighted_pair_impl(const Args& a, const WeightedPairKeys& k) {
    return groups::add_weighted_pair(a, a.self(), a[k.reference], a[k.protected_column], a[k.category], "");
}

py::object get_group_df_impl(const Args& a) {
    const py::object& self = a.self();
    py::object np = bind::numpy(a);
    py::object pd = a.global("pd");
    py::object display = self.attr("initial_value_dict");

    auto display_column = [&](const py::handle& names) {
        py::list values;
        for (py::handle name : bind::new_list(names)) values.append(display[name]);
        return np.attr("array")(values).attr("reshape")(-1, 1);
    };
    py::object categories = np.attr("array")(bind::new_list(self.attr("group_categories"))).attr("reshape")(-1, 1);
    py::object references = display_column(self.attr("reference_groups"));
    py::object protecteds = display_column(self.attr("protected_groups"));
    py::object table = np.attr("concatenate")(py::make_tuple(categories, references, protecteds), py::arg("axis") = 1);
    py::list names;
    for (const char* n : {"Group Category", "Reference Group", "Protected Group"}) names.append(n);
    py::object frame = pd.attr("DataFrame")(table, py::arg("columns") = names).attr("reset_index")();
    py::list all_names;
    for (const char* n : {"Group Index", "Group Category", "Reference Group", "Protected Group"}) {
        all_names.append(n);
    }
    frame.attr("columns") = all_names;
    return frame;
}

struct RemovePairKeys : bind::Keys {
    using Keys::Keys;
    Key protected_name = key("protected"), remove_id = key("remove_id");
};

py::object remove_pair_impl(const Args& a, const RemovePairKeys& k) {
    const py::object& self = a.self();
    const py::object& protected_name = a[k.protected_name];
    const py::object& remove_id = a[k.remove_id];
    require_fitted(self, "remove_pair");

    std::vector<std::size_t> positions;
    if (remove_id.is_none()) {
        positions = groups::positions_equal(self.attr("protected_groups"), protected_name);
    } else {
        // numpy's equality with the pair indices: 1 and 1.0 name pair 1; text, -1 and anything
        // that is not a single value (a list, even a ragged one, or an array) name none
        py::object np = bind::numpy(a);
        py::object as_array = np.attr("asarray")(remove_id, py::arg("dtype") = "object");
        if (as_array.attr("ndim").cast<long>() == 0) {
            py::object indices = np.attr("arange")(py::len(self.attr("protected_groups")));
            py::object hits = np.attr("flatnonzero")(bind::compat::numpy_equal(indices, remove_id));
            for (py::handle i : hits) positions.push_back(i.cast<std::size_t>());
        }
    }
    if (positions.empty()) print_line(kNoThisPair);

    groups::PairLists lists = groups::pair_lists_without(self, positions);
    if (!positions.empty()) groups::store_pair_lists(self, lists);
    rebuild_reused_arguments(self);
    return py::none();
}

}  // namespace

py::object groups::add_weighted_pair(const Args& a, const py::object& self, const py::object& reference,
                                     const py::object& protected_column, const py::object& given_category,
                                     const std::string& model) {
    py::object category = given_category.is_none() ? py::str(kDefaultCategory) : given_category;
    require_fitted(self, "add_weighted_pair");

    // weight column names against registered group names of the same role
    if (contains(self.attr("protected_groups"), protected_column) ||
        contains(self.attr("reference_groups"), reference)) {
        print_line(groups::kRepeatedProtected);
        return py::none();
    }
    // names and weights first: a failure here must not leave the three lists uneven
    py::object prefix = add(category, py::str(":"));
    py::object protected_name = add(prefix, protected_column);
    py::object reference_name = add(prefix, reference);
    py::object df = self.attr("df");
    py::object reference_weights = weight_column(df, reference, a);
    py::object protected_weights = weight_column(df, protected_column, a);
    // before the registry changes, so that a warning turned into an error leaves the object as it was
    warn_of_weights(reference_name, reference, reference_weights, model);
    warn_of_weights(protected_name, protected_column, protected_weights, model);
    groups::MadeColumns made(self, df);

    self.attr("group_categories").attr("append")(category);
    self.attr("protected_groups").attr("append")(protected_name);
    self.attr("reference_groups").attr("append")(reference_name);
    self.attr("weighted_group").attr("append")(category);
    self.attr("reference_value_dict")[category] = reference;
    py::object display = self.attr("initial_value_dict");
    display[reference_name] = reference;
    display[protected_name] = protected_column;
    // into the live df: a new name becomes the last column, an existing one is overwritten in place
    df[reference_name] = reference_weights;
    df[protected_name] = protected_weights;
    // a value or range group of either name no longer finds its own rows there
    made.add(reference_name, groups::weights_key(reference));
    made.add(protected_name, groups::weights_key(protected_column));
    made.keep(self);
    rebuild_reused_arguments(self);
    return py::none();
}

constexpr const char* kAddWeightedPairDoc =
    R"doc(Register a group pair given by two columns of per-row weights in ``df``.

Parameters
----------
reference : str
    The column of ``df`` holding the reference group's weights.
protected : str
    The column of ``df`` holding the protected group's weights.
category : str or None, default=None
    The pair's category; None means "By Weights". The groups are named
    category + ":" + column and get float copies of the weight columns in ``df``.

Returns
-------
None
    A group whose weights sum to 0 registers with a warning: the metrics of its pair
    have nothing to divide by. So does a group with weights below 0 (they take their
    rows away from the group's sums) or missing weights (a sum that takes in their rows
    is NaN).
)doc";

Method fairness_add_weighted_pair() {
    Method m{"add_weighted_pair", {"reference", "protected", {"category", py::none()}}, {}, kAddWeightedPairDoc};
    m.impl = [k = WeightedPairKeys(m)](const Args& a) { return add_weighted_pair_impl(a, k); };
    return m;
}

constexpr const char* kGetGroupDfDoc = R"doc(List the registered group pairs.

Returns
-------
pandas.DataFrame
    One row per pair in pair order, with the columns "Group Index", "Group Category",
    "Reference Group" and "Protected Group" (the groups' display values as text).
)doc";

Method fairness_get_group_df() { return {"get_group_df", {}, get_group_df_impl, kGetGroupDfDoc}; }

constexpr const char* kRemovePairDoc = R"doc(Remove group pairs by protected group name or by pair index.

Parameters
----------
protected : str or None, default=None
    A protected group name as held in ``protected_groups``; every pair with it goes.
remove_id : int or None, default=None
    A pair index; when given, ``protected`` is ignored.

Returns
-------
None
    "No this pair" is printed when nothing matches.
)doc";

Method fairness_remove_pair() {
    Method m{"remove_pair", {{"protected", py::none()}, {"remove_id", py::none()}}, {}, kRemovePairDoc};
    m.impl = [k = RemovePairKeys(m)](const Args& a) { return remove_pair_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

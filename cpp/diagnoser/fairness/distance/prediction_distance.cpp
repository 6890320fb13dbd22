// Fairness.prediction_distance: for every group pair that is not a weighted pair, the distance between
// each feature's values in the reference group and in the protected group.
//
// The rows of weight exactly 1 are found in one native pass per pair and the feature values gathered
// natively, so the time goes to the distance function itself, which is looked up in the module
// namespace on every call (a replaced function is the one called).
#include "bind/arrays.hpp"
#include "bind/pyutil.hpp"
#include "core/distance.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/group_registry.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zelqa::fairness {

namespace {

constexpr const char* kDistanceNames[] = {"PSI", "WD1", "KS"};

// Below this many rows gathered the GIL is kept: releasing costs more than it frees.
constexpr std::size_t kReleaseGilFrom = 1 << 15;

constexpr const char* kDoc = R"doc(Distance between the reference and protected groups' values of every feature.

For every group pair that is not a weighted pair, and every feature, calls calculate_distance
with the feature's values on the rows whose reference group weight equals 1 and on the rows
whose protected group weight equals 1.

Parameters
----------
metric_name : {"PSI", "WD1", "KS"}, default "PSI"
    The distance: population stability index, 1-Wasserstein distance or Kolmogorov-Smirnov
    statistic (their categorical forms for features whose "type" is "categorical").
favorable_class : object, default 1
    Accepted and without effect.

Returns
-------
dict
    {"input": {"metric_name": metric_name}, "value": {"distance_value": [...],
    "distance_title": metric_name}}. "distance_value" holds one entry per group pair that is
    not a weighted pair, in pair order: [feature_names, distances], the distances in
    feature_names order.
)doc";

py::str distance_title(const py::object& metric_name) {
    if (py::isinstance<py::str>(metric_name)) {
        const auto name = metric_name.cast<std::string>();
        for (const char* known : kDistanceNames) {
            if (name == known) return py::str(known);
        }
    }
    throw py::value_error("prediction_distance: metric_name must be one of 'PSI', 'WD1' or 'KS'; got " +
                          py::repr(metric_name).cast<std::string>());
}

// One feature: its values as a numpy array (no copy for numpy-backed columns) and its samples_type.
struct Feature {
    py::array values;
    py::object samples_type;
};

Feature feature_of(const Args& a, const py::object& df, const py::object& meta_info,
                   const py::handle& name) {
    py::object column = df[name];
    if (!py::isinstance(column, a.global("pd").attr("Series"))) {
        throw py::value_error(py::str("prediction_distance: feature {!r} must name exactly one column of df")
                                  .attr("format")(name)
                                  .cast<std::string>());
    }
    Feature f;
    f.values = py::reinterpret_borrow<py::array>(a.global("np").attr("asarray")(column.attr("to_numpy")()));
    f.samples_type = meta_info[name]["type"];
    return f;
}

// Row numbers of one group (ascending); 32-bit while the frame has fewer than 2^32 rows, which halves
// the memory the row lists take and move.
template <class Index>
struct Rows {
    const Index* data = nullptr;
    std::size_t size = 0;
    std::size_t operator[](std::size_t k) const { return static_cast<std::size_t>(data[k]); }
};

template <std::size_t Item, class Index>
void gather_rows(const char* src, std::ptrdiff_t stride, Rows<Index> rows, char* dst) {
    for (std::size_t k = 0; k < rows.size; ++k) {
        std::memcpy(dst + k * Item, src + static_cast<std::ptrdiff_t>(rows[k]) * stride, Item);
    }
}

// values[rows] as a new array of the same dtype.  Fixed-size elements are copied natively (any
// stride); object arrays go through numpy's take, which keeps the references right.
// `spare` (when given) is an array of an earlier call that nobody else holds: reused when it fits, which
// spares the fresh pages of a new allocation.
template <class Index>
py::array take_rows(const Args& a, const py::array& values, Rows<Index> rows, py::array spare = py::array()) {
    const std::size_t count = rows.size;
    if (values.dtype().attr("hasobject").cast<bool>()) {
        py::array_t<std::int64_t> index(static_cast<py::ssize_t>(count));
        std::int64_t* out = index.mutable_data();
        for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::int64_t>(rows[k]);
        return py::reinterpret_borrow<py::array>(a.global("np").attr("take")(values, index));
    }
    const bool reuse = spare && Py_REFCNT(spare.ptr()) == 1 &&  // moved in: held by `spare` alone
                       spare.ndim() == 1 && static_cast<std::size_t>(spare.shape(0)) == count &&
                       spare.dtype().equal(values.dtype()) && spare.writeable() &&
                       (spare.flags() & py::array::c_style) != 0 && spare.owndata();
    py::array out = reuse ? spare
                          : py::array(values.dtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
    const auto item = static_cast<std::size_t>(values.itemsize());
    const auto stride = static_cast<std::ptrdiff_t>(values.strides(0));
    const auto* src = static_cast<const char*>(values.data());
    auto* dst = static_cast<char*>(out.mutable_data());
    auto gather = [&] {
        switch (item) {  // a fixed size lets the copy be one load and one store
            case 8: return gather_rows<8>(src, stride, rows, dst);
            case 4: return gather_rows<4>(src, stride, rows, dst);
            case 1: return gather_rows<1>(src, stride, rows, dst);  // NOLINT(bugprone-branch-clone)
            default: break;
        }
        for (std::size_t k = 0; k < count; ++k) {
            std::memcpy(dst + k * item, src + static_cast<std::ptrdiff_t>(rows[k]) * stride, item);
        }
    };
    if (count >= kReleaseGilFrom) {
        py::gil_scoped_release release;
        gather();
    } else {
        gather();
    }
    return out;
}

// A copy of `source` (a fresh array of ours), written into `spare` when nobody else holds it and it fits.
py::array copy_into(const py::array& source, py::array spare) {
    const bool reuse = spare && Py_REFCNT(spare.ptr()) == 1 && spare.ndim() == 1 &&
                       spare.shape(0) == source.shape(0) && spare.dtype().equal(source.dtype()) &&
                       spare.writeable() && spare.owndata() && !source.dtype().attr("hasobject").cast<bool>();
    if (!reuse) return py::reinterpret_borrow<py::array>(source.attr("copy")());
    std::memcpy(spare.mutable_data(), source.data(), static_cast<std::size_t>(source.nbytes()));
    return spare;
}

template <class Index>
py::object prediction_distance_with(const Args& a) {
    const py::object& self = a[0];
    const py::object& metric_name = a[1];
    require_fitted(self, "prediction_distance");
    py::str title = distance_title(metric_name);

    py::object df = self.attr("df");
    py::list reference_groups = bind::new_list(self.attr("reference_groups"));
    py::list protected_groups = bind::new_list(self.attr("protected_groups"));
    py::list categories = bind::new_list(self.attr("group_categories"));
    py::object weighted = self.attr("weighted_group");
    py::object feature_names = self.attr("feature_names");
    const std::size_t n_rows = py::len(df);

    std::optional<std::vector<Feature>> features;  // read once, when a pair first needs them
    std::vector<Index> row_buffer;  // room for both groups' rows, filled per pair
    // Pairs of one column share their reference group: its samples are gathered once and each call
    // gets its own copy (cheaper than a new gather from the whole column; a function that changes its
    // input must not change the next pair's).
    bool have_cache = false;
    py::object cached_reference;
    std::vector<py::array> reference_samples;
    py::array spare1, spare2;  // the last call's samples, for reuse
    py::list pairs;
    for (std::size_t i = 0; i < reference_groups.size(); ++i) {
        py::object reference_weights = df[reference_groups[i]];
        py::object protected_weights = df[protected_groups[i]];
        if (bind::contains(weighted, categories[i])) continue;

        if (!features) {
            features.emplace();
            for (py::handle name : bind::new_list(feature_names)) {
                features->push_back(feature_of(a, df, self.attr("meta_info"), name));
            }
        }
        const bind::DoubleView ref = bind::as_doubles(reference_weights, "reference group weights");
        const bind::DoubleView pro = bind::as_doubles(protected_weights, "protected group weights");
        bind::check_length(ref.size, n_rows, "reference group weights");
        bind::check_length(pro.size, n_rows, "protected group weights");
        if (row_buffer.empty()) row_buffer.resize(2 * (n_rows + 1));
        core::GroupRowCounts counts;
        {
            py::gil_scoped_release release;
            counts = core::rows_with_weight_one(ref.data, pro.data, n_rows, row_buffer.data(),
                                                row_buffer.data() + n_rows + 1);
        }
        const Rows<Index> reference_rows{row_buffer.data(), counts.reference};
        const Rows<Index> protected_rows{row_buffer.data() + n_rows + 1, counts.protected_rows};
        // the previous measured pair's reference group: the same column of df, so the same rows
        bool same_reference = false;
        if (have_cache) {
            const int eq = PyObject_RichCompareBool(cached_reference.ptr(), reference_groups[i].ptr(), Py_EQ);
            if (eq < 0) throw py::error_already_set();
            same_reference = eq == 1;
        }
        if (!same_reference) reference_samples.clear();

        py::object calculate_distance = a.global("calculate_distance");
        py::list distances;
        for (std::size_t k = 0; k < features->size(); ++k) {
            const Feature& f = (*features)[k];
            if (!same_reference) reference_samples.push_back(take_rows(a, f.values, reference_rows));
            py::array x1 = copy_into(reference_samples[k], std::move(spare1));
            py::array x2 = take_rows(a, f.values, protected_rows, std::move(spare2));
            distances.append(calculate_distance(x1, x2, py::arg("method") = metric_name,
                                                py::arg("samples_type") = f.samples_type));
            spare1 = std::move(x1);
            spare2 = std::move(x2);
        }
        cached_reference = reference_groups[i];
        have_cache = true;
        py::list entry;
        entry.append(bind::new_list(feature_names));
        entry.append(distances);
        pairs.append(entry);
    }

    py::dict input;
    input["metric_name"] = metric_name;
    py::dict value;
    value["distance_value"] = pairs;
    value["distance_title"] = title;
    py::dict result;
    result["input"] = input;
    result["value"] = value;
    return result;
}

py::object prediction_distance_impl(const Args& a) {
    require_fitted(a[0], "prediction_distance");
    if (py::len(a[0].attr("df")) < (std::size_t{1} << 32) - 1) return prediction_distance_with<std::uint32_t>(a);
    return prediction_distance_with<std::uint64_t>(a);
}

}  // namespace

Method fairness_prediction_distance() {
    return {"prediction_distance", {{"metric_name", py::str("PSI")}, {"favorable_class", py::int_(1)}},
            prediction_distance_impl, kDoc};
}

}  // namespace zelqa::fairness

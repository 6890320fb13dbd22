// Fairness.prediction_distance: for every group pair that is not a weighted pair, the distance between
// each feature's values in the reference group and in the protected group.
//
// The rows of weight exactly 1 are found in one native pass per group and the feature values of many
// pairs gathered in one native pass per feature column, so the time goes to the distance function
// itself, which is looked up in the module namespace on every call (a replaced function is the one
// called).
#include "bind/arrays.hpp"
#include "bind/pyutil.hpp"
#include "core/distance.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/group_registry.hpp"
#include "diagnoser/fairness/missing_entry.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zelqa::fairness {

namespace {

constexpr const char* kDistanceNames[] = {"PSI", "WD1", "KS"};

// Below this many rows scanned or gathered the GIL is kept: releasing costs more than it frees.
constexpr std::size_t kReleaseGilFrom = 1 << 15;

constexpr const char* kDoc = R"doc(Distance between the reference and protected groups' values of every feature.

For every group pair that is not a weighted pair, and every feature, calls calculate_distance
with the feature's values on the rows whose reference group weight equals 1 and on the rows
whose protected group weight equals 1. Every feature needs a column in the fitted data (df)
and a feature_types record, whose "type" is passed as samples_type; features without either
are refused with a ValueError that names them, before any distance is computed.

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
                          bind::repr_text(metric_name));
}

// The record a column could take: "categorical" for text and other non-numbers, "numerical" otherwise.
py::dict suggested_record(const Args& a, const py::object& column) {
    const bool numbers = !py::isinstance(column, a.global("pd").attr("Series")) ||
                         a.global("pd").attr("api").attr("types").attr("is_numeric_dtype")(column).cast<bool>();
    py::dict record;
    record["type"] = py::str(numbers ? "numerical" : "categorical");
    return record;
}

// The records to add, as both refusals write them: the feature_types mapping of the features without
// one (feature -> suggested_record), then what its two types mean.
std::string suggested_records_text(const py::dict& records) {
    return bind::repr_text(records) + " (type 'categorical' for a feature of categories, 'numerical' for numbers)";
}

std::string quoted_names(const py::list& names) {
    std::string out;
    for (py::handle name : names) out += (out.empty() ? "" : ", ") + bind::repr_text(name);
    return out;
}

// Every feature is measured on its column of df by its record's "type".  Features that are no column
// are refused first (a record would not help them), then the columns without a record, each named
// with a record to add; both all at once, before any distance is measured.  A feature counts as no
// column when df cannot be indexed by it, and as without record only when its key is missing; any
// other failure of the look-up is the mapping's own.
void require_feature_columns_and_records(const Args& a, const py::object& df, const py::object& meta_info,
                                         const py::list& feature_names) {
    py::list not_columns;
    py::list missing;
    py::dict records;
    for (py::handle name : feature_names) {
        py::object column = bind::item_or_null(df, name);
        if (!column) {
            if (!bind::contains(not_columns, name)) not_columns.append(name);
            continue;
        }
        if (bind::contains(missing, name)) continue;
        if (!meta_info.is_none()) {
            PyObject* record = PyObject_GetItem(meta_info.ptr(), name.ptr());
            if (record != nullptr) {
                Py_DECREF(record);
                continue;
            }
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
            PyErr_Clear();
        }
        missing.append(name);
        records[name] = suggested_record(a, column);
    }
    if (!not_columns.empty()) {
        const bool one = py::len(not_columns) == 1;
        const std::string message = "prediction_distance: " + std::string(one ? "the feature " : "the features ") +
                                    quoted_names(not_columns) + (one ? " is not a column" : " are not columns") +
                                    " of the fitted data (df), but every model feature needs its column for the "
                                    "distances; df's columns are " +
                                    quoted_names(bind::new_list(df.attr("columns")));
        raise_missing_entry(message);
    }
    if (missing.empty()) return;

    const std::string names = quoted_names(missing);
    if (meta_info.is_none()) {
        throw py::value_error(
            "prediction_distance: Fairness was created without feature_types, but every model "
            "feature needs a record for the distances (" +
            names + "); pass, for example, feature_types=" + suggested_records_text(records));
    }
    throw py::value_error("prediction_distance: feature_types has no record for " +
                          std::string(py::len(missing) == 1 ? "the feature " : "the features ") + names +
                          "; every model feature needs one for the distances. Add, for example, " +
                          suggested_records_text(records));
}

// One feature: its values as a numpy array (no copy for numpy-backed columns) and its samples_type.
struct Feature {
    py::array values;
    py::object samples_type;
    bool has_object = false;  // Python objects: gathered by numpy, never copied as bytes
    std::size_t item() const { return static_cast<std::size_t>(values.itemsize()); }
};

Feature feature_of(const Args& a, const py::object& df, const py::object& meta_info, const py::handle& name) {
    py::object column = df[name];
    if (!py::isinstance(column, a.global("pd").attr("Series"))) {
        throw py::value_error(py::str("prediction_distance: feature {!r} must name exactly one column of df")
                                  .attr("format")(name)
                                  .cast<std::string>());
    }
    Feature f;
    f.values = py::reinterpret_borrow<py::array>(a.global("np").attr("asarray")(column.attr("to_numpy")()));
    f.samples_type = meta_info[name]["type"];
    f.has_object = f.values.dtype().attr("hasobject").cast<bool>();
    return f;
}

// A sample array is written by us alone: an array of an earlier call that nobody else holds is reused
// when it fits, which spares the fresh pages of a new allocation.
py::array new_sample(const py::dtype& dtype, std::size_t count, py::array spare) {
    const bool reuse = spare && Py_REFCNT(spare.ptr()) == 1 &&  // moved in: held by `spare` alone
                       spare.ndim() == 1 && static_cast<std::size_t>(spare.shape(0)) == count &&
                       spare.dtype().equal(dtype) && spare.writeable() && (spare.flags() & py::array::c_style) != 0 &&
                       spare.owndata();
    if (reuse) return spare;
    return py::array(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
}

// values[rows] as a new array of the same dtype.  Fixed-size elements are copied natively (any
// stride); object arrays go through numpy's take, which keeps the references right.
template <class Index>
py::array take_rows(const Args& a, const Feature& f, core::RowList<Index> rows, py::array spare) {
    if (f.has_object) {
        py::array_t<std::int64_t> index(static_cast<py::ssize_t>(rows.size));
        std::int64_t* out = index.mutable_data();
        for (std::size_t k = 0; k < rows.size; ++k) out[k] = static_cast<std::int64_t>(rows.rows[k]);
        return py::reinterpret_borrow<py::array>(a.global("np").attr("take")(f.values, index));
    }
    py::array out = new_sample(f.values.dtype(), rows.size, std::move(spare));
    const auto* column = static_cast<const unsigned char*>(f.values.data());
    auto* dst = static_cast<unsigned char*>(out.mutable_data());
    const auto stride = static_cast<std::ptrdiff_t>(f.values.strides(0));
    const std::size_t item = f.item();
    const auto n_rows = static_cast<std::size_t>(f.values.shape(0));
    if (rows.size >= kReleaseGilFrom) {
        py::gil_scoped_release release;
        core::gather_rows(column, stride, item, n_rows, &rows, &dst, 1);
    } else {
        core::gather_rows(column, stride, item, n_rows, &rows, &dst, 1);
    }
    return out;
}

// One group of the measured pairs (a weight column of df) and its rows of weight 1.
template <class Index>
struct Group {
    py::object name;
    std::vector<Index> rows;
    core::RowList<Index> list() const { return {rows.data(), rows.size()}; }
};

struct Pair {
    std::size_t reference = 0;  // positions in the group list
    std::size_t protected_group = 0;
};

// The groups' samples of every fixed-size feature for a batch of pairs, gathered in one pass over
// each feature column into one buffer.  Every call gets arrays of its own: a copy while a later call
// still needs the sample (a function that changes its input must not change what a later call is
// given), the buffer's own stretch at the last use.  A later batch reuses the buffer only when no
// such stretch is still held.
//
// One pass per column instead of one per pair and feature: with many pairs, reading the whole column
// for every pair's few rows is what costs.  A batch's groups hold at most as many rows as df, and
// at most kBatchBytes of samples, so the buffer never outgrows one copy of the feature columns
// however many pairs there are; a pair that alone needs more gathers per call instead.
constexpr std::size_t kBatchBytes = std::size_t{256} << 20;
constexpr std::size_t kSegmentAlign = 64;

template <class Index>
class BatchSamples {
public:
    BatchSamples(const std::vector<Feature>& features, const std::vector<Group<Index>>& groups)
        : features_(features), groups_(groups), offset_(groups.size(), kNone) {}

    // How many rows a batch's groups may hold in all.
    std::size_t row_limit(std::size_t n_rows) const {
        std::size_t row_bytes = 0;
        for (const Feature& f : features_) {
            if (!f.has_object) row_bytes += f.item();
        }
        return row_bytes == 0 ? n_rows : std::min(n_rows, kBatchBytes / row_bytes);
    }

    // Bytes `group`'s samples take in the buffer.
    std::size_t bytes_for(std::size_t group) const {
        std::size_t total = 0;
        for (const Feature& f : features_) {
            if (!f.has_object) total += segment(groups_[group].rows.size(), f.item());
        }
        return total;
    }

    // Starts a batch of the given groups (positions in the group list) and gathers their samples.
    void gather(const std::vector<std::size_t>& members) {
        std::fill(offset_.begin(), offset_.end(), kNone);
        std::size_t total = 0;
        for (std::size_t g : members) {
            offset_[g] = total;
            total += bytes_for(g);
        }
        if (total == 0) return;
        const bool held = storage_ && Py_REFCNT(storage_.ptr()) > 1;  // by arrays handed out
        if (held || !storage_ || static_cast<std::size_t>(storage_.size()) < total) {
            storage_ = py::array_t<std::uint8_t>(static_cast<py::ssize_t>(total));
        }
        std::vector<core::RowList<Index>> lists;
        for (std::size_t g : members) lists.push_back(groups_[g].list());
        std::size_t rows = 0;
        for (const auto& list : lists) rows += list.size;
        // every column's data pointer is read while the GIL is held
        struct Column {
            const unsigned char* data;
            std::ptrdiff_t stride;
            std::size_t item;
            std::size_t n_rows;
            std::vector<unsigned char*> outputs;
        };
        std::vector<Column> columns;
        for (std::size_t k = 0; k < features_.size(); ++k) {
            const Feature& f = features_[k];
            if (f.has_object) continue;
            Column c{static_cast<const unsigned char*>(f.values.data()),
                     static_cast<std::ptrdiff_t>(f.values.strides(0)),
                     f.item(),
                     static_cast<std::size_t>(f.values.shape(0)),
                     {}};
            for (std::size_t g : members) c.outputs.push_back(at(g, k));
            columns.push_back(std::move(c));
        }
        auto run = [&] {
            for (const Column& c : columns) {
                core::gather_rows(c.data, c.stride, c.item, c.n_rows, lists.data(), c.outputs.data(), lists.size());
            }
        };
        if (rows * columns.size() >= kReleaseGilFrom) {
            py::gil_scoped_release release;
            run();
        } else {
            run();
        }
    }

    bool holds(std::size_t group) const { return offset_[group] != kNone; }

    // `group`'s sample of fixed-size feature k: the buffer's stretch when no later call needs it,
    // otherwise a copy (into `spare` when that fits).
    py::array take(std::size_t group, std::size_t k, bool last_use, py::array spare) {
        const Feature& f = features_[k];
        const std::size_t count = groups_[group].rows.size();
        if (last_use && count > 0) {
            return py::array(f.values.dtype(), {static_cast<py::ssize_t>(count)}, {static_cast<py::ssize_t>(f.item())},
                             at(group, k), storage_);
        }
        py::array out = new_sample(f.values.dtype(), count, std::move(spare));
        if (count > 0) std::memcpy(out.mutable_data(), at(group, k), count * f.item());
        return out;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    static std::size_t segment(std::size_t count, std::size_t item) {
        return (count * item + kSegmentAlign - 1) / kSegmentAlign * kSegmentAlign;
    }
    // Where `group`'s sample of fixed-size feature k starts in the buffer.
    unsigned char* at(std::size_t group, std::size_t k) {
        const std::size_t count = groups_[group].rows.size();
        std::size_t offset = offset_[group];
        for (std::size_t j = 0; j < k; ++j) {
            if (!features_[j].has_object) offset += segment(count, features_[j].item());
        }
        return storage_.mutable_data() + offset;
    }

    const std::vector<Feature>& features_;
    const std::vector<Group<Index>>& groups_;
    std::vector<std::size_t> offset_;  // per group: its place in the buffer, kNone outside the batch
    py::array_t<std::uint8_t> storage_;
};

template <class Index>
py::object prediction_distance_with(const Args& a, const Key& metric_name_key) {
    const py::object& self = a.self();
    const py::object& metric_name = a[metric_name_key];
    require_fitted(self, "prediction_distance");
    py::str title = distance_title(metric_name);

    py::object df = self.attr("df");
    py::list reference_groups = bind::new_list(self.attr("reference_groups"));
    py::list protected_groups = bind::new_list(self.attr("protected_groups"));
    py::list categories = bind::new_list(self.attr("group_categories"));
    py::object weighted = self.attr("weighted_group");
    py::object feature_names = self.attr("feature_names");
    const std::size_t n_rows = py::len(df);

    // The measured pairs, and each distinct group's rows once (pairs of one column share their
    // reference group; the same name is the same column of df, so the same rows).
    std::vector<Group<Index>> groups;
    std::vector<Pair> measured;
    std::unique_ptr<Index[]> scratch;  // n + 1 rows, written branch-free
    auto group_of = [&](const py::object& name, const py::object& weights, const char* what) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (bind::equal(groups[g].name, name)) return g;
        }
        const bind::DoubleView w = bind::as_doubles(weights, what);
        bind::check_length(w.size, n_rows, what);
        if (!scratch) scratch.reset(new Index[n_rows + 1]);
        std::size_t count = 0;
        if (n_rows >= kReleaseGilFrom) {
            py::gil_scoped_release release;
            count = core::rows_with_weight_one(w.data, n_rows, scratch.get());
        } else {
            count = core::rows_with_weight_one(w.data, n_rows, scratch.get());
        }
        groups.push_back({name, std::vector<Index>(scratch.get(), scratch.get() + count)});
        return groups.size() - 1;
    };
    for (std::size_t i = 0; i < reference_groups.size(); ++i) {
        py::object reference_weights = df[reference_groups[i]];
        py::object protected_weights = df[protected_groups[i]];
        if (bind::contains(weighted, categories[i])) continue;
        Pair pair;
        pair.reference = group_of(reference_groups[i], reference_weights, "reference group weights");
        pair.protected_group = group_of(protected_groups[i], protected_weights, "protected group weights");
        measured.push_back(pair);
    }
    scratch.reset();

    std::vector<Feature> features;
    if (!measured.empty()) {
        py::list names = bind::new_list(feature_names);
        py::object meta_info = self.attr("meta_info");
        require_feature_columns_and_records(a, df, meta_info, names);
        for (py::handle name : names) features.push_back(feature_of(a, df, meta_info, name));
    }

    BatchSamples<Index> batch(features, groups);
    py::array spare1, spare2;  // the last call's samples, for reuse
    // A sample of the batch, or gathered from the column when the pair was too large for one.
    auto sample = [&](std::size_t group, std::size_t k, bool last_use, py::array spare) {
        const Feature& f = features[k];
        if (batch.holds(group) && !f.has_object) return batch.take(group, k, last_use, std::move(spare));
        return take_rows(a, f, groups[group].list(), std::move(spare));
    };
    std::vector<std::size_t> uses(groups.size(), 0);  // per group: the batch's pairs still to measure
    const std::size_t row_limit = batch.row_limit(n_rows);

    py::list pairs;
    for (std::size_t first = 0; first < measured.size();) {
        // the batch: the next pairs while their groups' samples fit
        std::vector<std::size_t> members;
        std::vector<bool> member(groups.size(), false);
        std::size_t rows = 0;
        std::size_t end = first;
        for (; end < measured.size(); ++end) {
            const Pair& p = measured[end];
            const std::size_t more =
                (member[p.reference] ? 0 : groups[p.reference].rows.size()) +
                (member[p.protected_group] || p.protected_group == p.reference ? 0
                                                                               : groups[p.protected_group].rows.size());
            if (rows + more > row_limit) break;
            rows += more;
            for (std::size_t g : {p.reference, p.protected_group}) {
                if (!member[g]) members.push_back(g);
                member[g] = true;
            }
        }
        if (end == first) {
            ++end;  // too large alone: its samples are gathered per call
            members.clear();
        }
        batch.gather(members);
        for (std::size_t i = first; i < end; ++i) {
            ++uses[measured[i].reference];
            ++uses[measured[i].protected_group];
        }

        for (std::size_t i = first; i < end; ++i) {
            const Pair& p = measured[i];
            py::object calculate_distance = a.global("calculate_distance");
            py::list distances;
            // a pair of one group twice gives x1 a copy
            const bool last1 = uses[p.reference] == 1;
            const bool last2 = uses[p.protected_group] == (p.reference == p.protected_group ? 2 : 1);
            uses[p.reference] -= 1;
            uses[p.protected_group] -= 1;
            for (std::size_t k = 0; k < features.size(); ++k) {
                py::array x1 = sample(p.reference, k, last1, std::move(spare1));
                py::array x2 = sample(p.protected_group, k, last2, std::move(spare2));
                distances.append(calculate_distance(x1, x2, py::arg("method") = metric_name,
                                                    py::arg("samples_type") = features[k].samples_type));
                spare1 = std::move(x1);
                spare2 = std::move(x2);
            }
            py::list entry;
            entry.append(bind::new_list(feature_names));
            entry.append(distances);
            pairs.append(entry);
        }
        first = end;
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

py::object prediction_distance_impl(const Args& a, const Key& metric_name) {
    require_fitted(a.self(), "prediction_distance");
    if (py::len(a.self().attr("df")) < (std::size_t{1} << 32) - 1)
        return prediction_distance_with<std::uint32_t>(a, metric_name);
    return prediction_distance_with<std::uint64_t>(a, metric_name);
}

}  // namespace

Method fairness_prediction_distance() {
    Method m{"prediction_distance", {{"metric_name", py::str("PSI")}, {"favorable_class", py::int_(1)}}, {}, kDoc};
    m.impl = [metric_name = m.key("metric_name")](const Args& a) { return prediction_distance_impl(a, metric_name); };
    return m;
}

}  // namespace zelqa::fairness

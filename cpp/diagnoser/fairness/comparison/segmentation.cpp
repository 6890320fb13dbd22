// FairnessComp.segmented: the same group pairs on every model, one metric result list per model, each
// computed per segment of one feature.  The segment frame holds "Segment Index" and "Segment": ordinal
// codes and the values of a categorical feature, or the bin number and bin label (as text) of equal-count
// bins of a numeric one.
#include <pybind11/numpy.h>

#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "bind/doc_text.hpp"
#include "bind/pyutil.hpp"
#include "core/binning.hpp"
#include "core/key_codes.hpp"
#include "diagnoser/fairness/group_inputs.hpp"
#include "diagnoser/fairness/metric_inputs.hpp"
#include "diagnoser/fairness/comparison/comparison.hpp"

namespace zelqa::fairness {

namespace {

using bind::repr_text;
using comparison::Model;

// The method name that starts every refusal of segmented.
constexpr const char* kCaller = "FairnessComp.segmented";

// The wording of the feature type refusals for the segmented feature.
const groups::RecordWording kSegmentedFeature{kCaller, "FairnessComp", "segmenting by", "the segmented_feature",
                                              "\"type\""};

// A numeric column as one contiguous array of float64, int64 or uint64.
struct NumericColumn {
    // Held as an array of one of three 8-byte element types, laid out contiguously by
    // numeric_column.
    py::array values;
    char kind = 'f';  // 'f', 'i' or 'u'
    std::size_t size() const { return static_cast<std::size_t>(values.shape(0)); }
    // Each of float64, int64 and uint64 takes 8 bytes, so this is the buffer length memcmp
    // compares.
    std::size_t bytes() const { return size() * 8; }
};

std::string dtype_text(const py::object& column) { return py::str(column.attr("dtype")).cast<std::string>(); }

// `near_miss`: the note of a "type" that is "categorical" but for case or blanks ("" for none).
[[noreturn]] void not_numbers(const py::object& feature, const py::object& column, const std::string& detail,
                              const std::string& near_miss) {
    // Raised for object columns that do not convert to floats and for dtypes that are not numeric.
    // The message suggests the categorical type so the column can be segmented by value.
    throw py::type_error(std::string(kCaller) + ": " + repr_text(feature) + " is not categorical in feature_types" +
                         (near_miss.empty() ? "" : " (" + near_miss + ")") +
                         ", so equal-count bins need numbers, but its column " + detail + " (dtype " +
                         dtype_text(column) + "); give it the type \"categorical\" to segment by value");
}

// Chooses the array type by the dtype's one-letter kind. Object columns are converted to float64,
// and integers and bools without missing entries to int64. Unsigned integers go to uint64, and
// every other numeric case to float64.
NumericColumn numeric_column(const Args& a, const py::object& column, const py::object& feature,
                             const std::string& near_miss) {
    py::object np = a.global("np");
    py::object dtype = column.attr("dtype");
    const char kind = py::str(dtype.attr("kind")).cast<std::string>().at(0);
    // Only a dtype that is not a numpy dtype, such as a pandas nullable one, is asked whether it
    // holds missing entries.
    const bool numpy_dtype = py::isinstance(dtype, np.attr("dtype"));
    py::object float64 = np.attr("float64");
    py::object array;
    char out_kind = 'f';
    if (kind == 'O') {
        try {
            array = column.attr("to_numpy")(py::arg("dtype") = float64);
        } catch (py::error_already_set& e) {
            // Only TypeError and ValueError from the conversion become the not-numbers refusal;
            // other errors propagate unchanged.
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
            not_numbers(feature, column, "holds values that are not numbers", near_miss);
        }
    } else if (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b') {
        // a nullable column with missing entries takes NaN for them, as floats
        const bool missing = !numpy_dtype && bind::truthy(column.attr("hasnans"));
        // Example: a nullable Int64 column with one missing entry skips this int64 path. It goes
        // to the float64 path, where the missing entry becomes NaN.
        if ((kind == 'i' || kind == 'b') && !missing) {
            array = column.attr("to_numpy")(py::arg("dtype") = np.attr("int64"));
            out_kind = 'i';
        } else if (kind == 'u' && !missing) {
            array = column.attr("to_numpy")(py::arg("dtype") = np.attr("uint64"));
            out_kind = 'u';
        } else if (numpy_dtype) {
            array = column.attr("to_numpy")(py::arg("dtype") = float64);
        } else {
            // A non-numpy dtype is converted with NaN for its missing entries.
            array = column.attr("to_numpy")(py::arg("dtype") = float64, py::arg("na_value") = np.attr("nan"));
        }
    } else {
        // Kinds other than f, i, u, b and O, such as datetimes or strings, are refused here.
        not_numbers(feature, column, "does not hold numbers", near_miss);
    }
    NumericColumn out;
    // Made contiguous so that data() is one run of size() values, as bins_of, bound_at and
    // same_values read it.
    out.values = py::reinterpret_borrow<py::array>(np.attr("ascontiguousarray")(array));
    out.kind = out_kind;
    return out;
}

bool same_values(const NumericColumn& x, const NumericColumn& y) {
    if (x.kind != y.kind || x.size() != y.size()) return false;
    // Arrays sharing one buffer match at once; otherwise the raw bytes are compared. NaNs with
    // equal bits match, while -0.0 and 0.0 differ, so such columns get separate binnings.
    return x.values.data() == y.values.data() || std::memcmp(x.values.data(), y.values.data(), x.bytes()) == 0;
}

core::EqualCountBins bins_of(const NumericColumn& col, std::size_t bins) {
    const std::size_t n = col.size();
    const void* data = col.values.data();
    // The GIL is released while the raw buffer is binned; col keeps the array alive for the call.
    py::gil_scoped_release nogil;
    switch (col.kind) {
        case 'i': return core::equal_count_bins(static_cast<const std::int64_t*>(data), n, bins);
        case 'u': return core::equal_count_bins(static_cast<const std::uint64_t*>(data), n, bins);
        default: return core::equal_count_bins(static_cast<const double*>(data), n, bins);
    }
}

// The value at a row, as text for a bin label, read with the column's element type.
std::string bound_at(const NumericColumn& col, std::size_t row) {
    const void* data = col.values.data();
    switch (col.kind) {
        case 'i': return core::bound_text(static_cast<const std::int64_t*>(data)[row]);
        case 'u': return core::bound_text(static_cast<const std::uint64_t*>(data)[row]);
        default: return core::bound_text(static_cast<const double*>(data)[row]);
    }
}

// Two object arrays of n cells, cell i of each holding that list's text of bin[i] (shared, not copied).
std::pair<py::array, py::array> text_cells(const std::vector<py::str>& index_texts, const std::vector<py::str>& labels,
                                           const core::RowBins& bin) {
    // numpy allocates object arrays zeroed (NULL cells), without np.empty's None fill
    auto cells = [&] {
        return py::array(py::dtype("O"), py::array::ShapeContainer{static_cast<py::ssize_t>(bin.size())},
                         py::array::StridesContainer{});
    };
    py::array index_cells = cells(), label_cells = cells();
    auto** index_out = static_cast<PyObject**>(index_cells.mutable_data());
    auto** label_out = static_cast<PyObject**>(label_cells.mutable_data());
    // One pointer per bin, to the text every cell of that bin will share.
    std::vector<PyObject*> index_ptr, label_ptr;
    for (const py::str& t : index_texts) index_ptr.push_back(t.ptr());
    for (const py::str& t : labels) label_ptr.push_back(t.ptr());
    std::vector<Py_ssize_t> uses(labels.size(), 0);
    for (std::size_t i = 0; i < bin.size(); ++i) {
        const std::uint32_t b = bin[i];
        // A cell is set to the bin's text without taking a reference; uses counts how many
        // references each text needs.
        index_out[i] = index_ptr[b];
        label_out[i] = label_ptr[b];
        ++uses[b];
    }
    // one reference per cell, taken in bulk
    for (std::size_t b = 0; b < uses.size(); ++b) {
        // Example: bin = [0, 1, 1] gives uses [1, 2], so text "0" gains one reference and text "1"
        // gains two. The vectors keep their own references until return.
        Py_SET_REFCNT(index_ptr[b], Py_REFCNT(index_ptr[b]) + uses[b]);
        Py_SET_REFCNT(label_ptr[b], Py_REFCNT(label_ptr[b]) + uses[b]);
    }
    return {index_cells, label_cells};
}

// The index is a RangeIndex of n rows, not the data's own index, so segments line up with the
// data's rows by position.
py::object segment_frame(const Args& a, const py::object& index_column, const py::object& label_column, std::size_t n,
                         bool as_objects) {
    py::dict columns;
    columns["Segment Index"] = index_column;
    columns["Segment"] = label_column;
    py::object index = a.global("pd").attr("RangeIndex")(n);
    if (as_objects) {
        // text cells stay Python objects (pandas 3 would turn them into its own text type)
        return a.global("pd").attr("DataFrame")(columns, py::arg("index") = index,
                                                py::arg("dtype") = py::module_::import("builtins").attr("object"),
                                                py::arg("copy") = false);
    }
    // Categorical frames keep the dtypes pandas infers.
    return a.global("pd").attr("DataFrame")(columns, py::arg("index") = index);
}

// The frame of equal-count bins, with its keys coded from the bin numbers.
metrics::CodedFrame bin_frame(const Args& a, const NumericColumn& col, std::size_t bins, const py::object& feature) {
    // cut gives each row's bin, and each bin's first and last row, whose values bound its label.
    const core::EqualCountBins cut = bins_of(col, bins);
    std::vector<py::str> index_texts, labels;
    index_texts.reserve(bins);
    labels.reserve(bins);
    for (std::size_t b = 0; b < bins; ++b) {
        index_texts.emplace_back(std::to_string(b));
        const std::string lower = bound_at(col, cut.first_row[b]) + "<=";
        // Example with bins 2 and feature "age": bin 0 reads lower<=age<upper and bin 1 reads
        // lower<=age<=upper. Each bound is the value at first_row or last_row as bound_text writes
        // it.
        const std::string upper = (b + 1 == bins ? "<=" : "<") + bound_at(col, cut.last_row[b]);
        // The feature is already known to be text, so it joins the label directly.
        labels.emplace_back(py::str(lower) + py::str(feature) + py::str(upper));
    }
    auto [index_cells, label_cells] = text_cells(index_texts, labels, cut.bin);
    metrics::CodedFrame coded;
    coded.frame = segment_frame(a, index_cells, label_cells, col.size(), true);
    {
        // The keys are coded from the bin numbers without the GIL.
        py::gil_scoped_release nogil;
        coded.keys = std::make_shared<const core::KeyCodes>(core::code_number_texts(cut.bin, cut.bin.size(), bins));
    }
    return coded;
}

py::object categorical_frame(const Args& a, const py::object& df, const py::object& feature) {
    py::list one_column;
    one_column.append(feature);
    py::object values = df[one_column];
    // The encoder is fitted on a one-column frame of the feature, so transform gives a
    // two-dimensional result whose column 0 holds each row's code.
    py::object encoder = a.global("OrdinalEncoder")().attr("fit")(values);
    py::object codes = encoder.attr("transform")(values);
    codes = codes[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
    // The index is dropped so the labels line up with the codes and the RangeIndex by position.
    py::object labels = df[feature].attr("reset_index")(py::arg("drop") = true);
    return segment_frame(a, a.global("pd").attr("Series")(codes), labels, py::len(df), false);
}

std::size_t checked_bins(const py::object& bins) {
    // A bool is refused although it is an int subclass. A float such as 2.5 has no __index__ and
    // is refused too.
    PyObject* index = PyBool_Check(bins.ptr()) ? nullptr : PyNumber_Index(bins.ptr());
    if (index == nullptr) PyErr_Clear();
    // Stealing a null pointer leaves an empty object, which the test below treats as refused.
    py::object value = py::reinterpret_steal<py::object>(index);
    if (!value || value <= py::int_(0))
        throw py::value_error(std::string(kCaller) +
                              ": bins must be a positive integer (the number of equal-count bins), got " +
                              repr_text(bins));
    // Bin numbers are held as 32-bit values per row, so larger counts are refused before any data
    // is read.
    if (value > py::int_(std::numeric_limits<std::uint32_t>::max()))
        throw py::value_error(std::string(kCaller) + ": bins " + repr_text(bins) +
                              " is more than any data's row count");
    return value.cast<std::size_t>();
}

struct SegmentedKeys : bind::Keys {
    using Keys::Keys;
    comparison::GroupKeys groups = keys<comparison::GroupKeys>();
    Key segmented_feature = key("segmented_feature"), metric = key("metric"), favorable_class = key("favorable_class"),
        favorable_threshold = key("favorable_threshold"), bins = key("bins");
};

py::object segmented_impl(const Args& a, const SegmentedKeys& k) {
    const py::object& self = a.self();
    const py::object& feature = a[k.segmented_feature];
    const py::object& metric = a[k.metric];
    const py::object& favorable_class = a[k.favorable_class];
    const py::object& favorable_threshold = a[k.favorable_threshold];
    // original_scale is accepted and has no effect

    const std::vector<Model> models = comparison::models_of(self);
    const comparison::PairRequest pairs =
        comparison::check_pairs(models, comparison::GroupArgs::of(a, k.groups), kCaller);
    comparison::check_metric(a, metric, models);
    // Pairs, metric and outcome choices are all checked before any frame is built or pair
    // registered.
    check_outcome_choices(favorable_class, favorable_threshold, kCaller, "favorable_threshold");

    // every model's segment frame before any registration: a column that cannot be segmented
    // refuses the call with all registries as they were
    std::vector<metrics::CodedFrame> frames;
    bool categorical = false;
    // With no models, the feature and bins are not checked, nothing is registered and the result
    // is an empty dict.
    if (!models.empty()) {
        if (feature.is_none())
            throw py::value_error(std::string(kCaller) + ": segmented_feature names the column to segment; got None");
        // The kind is decided once from meta_info, so every model is segmented the same way. bins
        // is checked only for numeric features.
        const groups::FeatureKind kind = groups::feature_kind(self.attr("meta_info"), feature, kSegmentedFeature);
        categorical = kind.categorical;
        const std::size_t bins = categorical ? 0 : checked_bins(a[k.bins]);
        // A numeric feature's name is joined into the bin labels, so it must be text.
        if (!categorical && !PyUnicode_Check(feature.ptr()))
            throw py::type_error(std::string(kCaller) +
                                 ": segmented_feature must be text to label numeric segments, got " +
                                 repr_text(feature));
        std::vector<NumericColumn> columns;
        for (const Model& model : models) {
            require_fitted(model.fairness, kCaller);
            py::object df = model.fairness.attr("df");
            if (!bind::contains(df.attr("columns"), feature))
                throw py::value_error(std::string(kCaller) + ": segmented_feature " + repr_text(feature) +
                                      " is not a column of the data of model " + repr_text(model.name));
            py::object column = df[feature];
            // With duplicate column names, df[feature] gives a frame rather than a Series, which
            // is refused.
            if (!py::isinstance(column, a.global("pd").attr("Series")))
                throw py::value_error(std::string(kCaller) + ": segmented_feature " + repr_text(feature) +
                                      " names more than one column of the data of model " + repr_text(model.name));
            if (categorical) {
                // Categorical frames carry no keys, so they get no OfferCodedFrame below.
                frames.push_back({categorical_frame(a, df, feature), nullptr});
                continue;
            }
            const std::size_t n = py::len(column);
            // Example: bins 5 on a model with 3 rows refuses, naming 3 and the model.
            if (bins > n)
                throw py::value_error(std::string(kCaller) + ": bins must be at most the number of rows (" +
                                      std::to_string(n) + " for model " + repr_text(model.name) + "), got " +
                                      std::to_string(bins));
            columns.push_back(numeric_column(a, column, feature, kind.near_miss));
            // models fitted on the same data share one binning
            std::optional<std::size_t> same;
            // Only earlier columns are compared. Since the kind is the same for every model,
            // columns and frames grow together and j indexes both.
            for (std::size_t j = 0; j + 1 < columns.size() && !same; ++j) {
                if (same_values(columns[j], columns.back())) same = j;
            }
            // A match shares the earlier frame through a shallow copy and shares its keys;
            // otherwise the column is binned anew.
            frames.push_back(same ? metrics::CodedFrame{frames[*same].frame.attr("copy")(py::arg("deep") = false),
                                                        frames[*same].keys}
                                  : bin_frame(a, columns.back(), bins, feature));
        }
        // Registration waits until every model's frame is built, so a feature that cannot be
        // segmented refuses with all registries untouched.
        for (const Model& model : models) comparison::register_pairs(pairs, model);
    }

    py::dict result;
    for (std::size_t i = 0; i < models.size(); ++i) {
        // The frame is taken before frames[i] is moved into the offer, so it stays valid for the
        // metric call.
        py::object segment = frames[i].frame;
        std::optional<metrics::OfferCodedFrame> offer;
        // Only bin frames carry keys. The offer lives until this iteration ends, spanning the
        // model's metric call.
        if (frames[i].keys) offer.emplace(std::move(frames[i]));
        py::object values =
            comparison::model_metrics(a, models[i], metric, favorable_class, favorable_threshold, segment);
        // A text answer from a model ends the call as the whole result, though earlier models
        // already have their sort_method set.
        if (py::isinstance<py::str>(values)) return values;
        result[models[i].name] = values;
        // Set on each model that returned a result: "natsort" for categorical segments, "sort" for
        // bins.
        self.attr("sort_method") = py::str(categorical ? "natsort" : "sort");
    }
    return std::move(result);
}

}  // namespace

constexpr const char* kDoc =
    R"doc(Register the same group pairs on every model and compute one metric per segment of a feature.

A categorical feature gives one segment per value; a numeric one `bins` equal-count bins
labelled lower<=feature<upper (<= on both sides for the last), bounds rounded to two decimals.

Parameters
----------
{pairs}
segmented_feature : str
    The column whose values define the segments; it needs a record in `feature_types`.
{metric}
bins : int, default=5
    Number of equal-count bins of a numeric feature, from 1 to the number of rows;
    see Notes for how rows are cut into bins.
original_scale : object, default=None
    Accepted and not used.
weighted : collection of int, default=None
    Pair positions registered as weighted pairs.

Returns
-------
result : dict or str
    Model name -> list of segment metric arrays (one per group pair), in model order; or
    the first message that a model's `metrics_calculation` returned.

Notes
-----
Equal-count bins are cut by position: the rows are sorted by the feature's value and the
sorted rows are cut into `bins` runs of equal length (the first ones a row longer when
the rows do not divide evenly). Rows with equal values may therefore fall into two
neighbouring bins, and which of them land in which bin depends on the order of the rows.
A bin's label writes its smallest value before "<=" and its largest value after "<":
that largest value belongs to the bin although the label reads "<" (only the last bin
reads "<=" on both sides). Missing values sort after every number and land in the last
bin(s), whose label then ends in "nan".

For bins free of missing values, drop the rows whose value is missing before `fit`. For
exact bins, build a segment frame of your own (one row per row of a model's `df`, the
columns "Segment Index" and "Segment") and pass it as `segment` to that model's
`Fairness.metrics_calculation` (`fairness_dict[name]`, after this call or `metrics` has
registered the group pairs).
)doc";

Method comp_segmented() {
    Method m{"segmented",
             {{"group_category", py::none()},
              {"reference_group", py::none()},
              {"protected_group", py::none()},
              {"segmented_feature", py::none()},
              {"metric", py::str("adverse_impact_ratio")},
              {"favorable_class", py::int_(1)},
              {"favorable_threshold", py::none()},
              {"bins", py::int_(5)},
              {"original_scale", py::none()},
              {"weighted", py::none()}},
             {},
             bind::fill_doc(kDoc, {{"pairs", comparison::kPairParamsDoc}, {"metric", comparison::kMetricParamsDoc}})};
    // The keys are resolved once from m's parameter list and captured by value for every call.
    m.impl = [k = SegmentedKeys(m)](const Args& a) { return segmented_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

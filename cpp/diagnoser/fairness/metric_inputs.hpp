// What the metric calculators share between the group pairs of one metrics_calculation: the outcome
// and label masks, the coded segment frame, the whole-data spread of the predictions.  A calculator called on its
// own prepares the same inputs for its one pair.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/arrays.hpp"
#include "bind/pyutil.hpp"
#include "core/group_sums.hpp"
#include "core/key_codes.hpp"
#include "core/smd.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"

namespace zelqa::fairness::metrics {

// Every calculator's signature: outcome, reference_index, protected_index, label (required where the
// calculator reads it), favorable_class=1, segment=None.
std::vector<Param> calculator_params(bool label_required);
// The keys of a calculator's parameters.
struct CalculatorKeys : bind::Keys {
    using Keys::Keys;
    Key outcome = key("outcome"), reference_index = key("reference_index"), protected_index = key("protected_index"),
        label = key("label"), favorable_class = key("favorable_class"), segment = key("segment");
};

// The metrics metrics_calculation accepts: the classifier ratios, each with the calculator it runs,
// and the regressors' standardized mean difference.
struct ClassifierMetric {
    const char* identifier;
    const char* calculator;
    core::Ratio ratio;
};

inline constexpr ClassifierMetric kClassifierMetrics[] = {
    {"adverse_impact_ratio", "adverse_impact_ratio_cal", core::Ratio::adverse_impact},
    {"precision_ratio", "precision_ratio_cal", core::Ratio::precision},
    {"recall_ratio", "recall_ratio_cal", core::Ratio::recall},
    {"false_positive_rate_ratio", "false_positive_rate_ratio_cal", core::Ratio::false_positive_rate},
    {"false_negative_rate_ratio", "false_negative_rate_ratio_cal", core::Ratio::false_negative_rate},
    {"negative_predictive_value_ratio", "negative_predictive_value_ratio_cal", core::Ratio::negative_predictive_value},
    {"true_negative_rate_ratio", "true_negative_rate_ratio_cal", core::Ratio::true_negative_rate},
};
inline constexpr const char* kSmd = "standardized_mean_difference";

// The classifier metric whose identifier equals `metric`, or nullptr.
const ClassifierMetric* classifier_metric(const py::object& metric);
// Whether `metric` equals the regressors' metric identifier.
bool is_smd(const py::object& metric);
// ValueError naming `metric` and the accepted identifiers.
[[noreturn]] void unknown_metric(const py::object& metric);

// Coded keys, held in common with the code that coded them (a frame that segmented built shares
// its keys with every model that gets it).
struct SegmentKeys {
    SegmentKeys() = default;
    explicit SegmentKeys(std::shared_ptr<const core::KeyCodes> coded_keys)
        : coded(std::move(coded_keys)), codes{coded.get()}, k(coded->k) {}
    std::shared_ptr<const core::KeyCodes> coded;
    struct Codes {
        const core::KeyCodes* of = nullptr;
        const std::int64_t* data() const { return of->codes.data(); }
    } codes;  // one per row
    std::size_t k = 0;
};

// A segment frame coded once: "Segment Index" keys numbered in ascending order, the first row of each.
struct Segments {
    py::object frame;
    SegmentKeys keys;
    // the index and label cells of the last set of reported segments (the same for every pair of a call)
    std::vector<std::size_t> reported;
    py::object index_cells, label_cells;
    // the first array built for these cells, per metric column type (float, integer): later arrays
    // are its copies with the metric column replaced
    py::object built[2];
};

// Checks the frame (a data frame with "Segment Index" and "Segment", n rows, one label per index).
Segments code_segments(const Args& a, const py::object& segment, std::size_t n);

// A segment frame together with its keys, coded by the code that built it (one label per key by
// construction), so that the metric calculation need not read the text back.
struct CodedFrame {
    py::object frame;
    std::shared_ptr<const core::KeyCodes> keys;
};

// While alive, offers the keys of `coded.frame` (on this thread) to the metric calculation it is
// handed to.
class OfferCodedFrame {
public:
    explicit OfferCodedFrame(CodedFrame coded);
    ~OfferCodedFrame();
    OfferCodedFrame(const OfferCodedFrame&) = delete;
    OfferCodedFrame& operator=(const OfferCodedFrame&) = delete;

private:
    CodedFrame coded_;
    const CodedFrame* previous_;
};

// While alive, code_segments takes the offered keys of `frame` instead of coding it.  Opened only by
// metrics_calculation around its own calculators when it is the object's own method: then nothing
// but this module has had the frame since it was built.
class TakeCodedFrame {
public:
    explicit TakeCodedFrame(const py::object& frame);
    ~TakeCodedFrame();
    TakeCodedFrame(const TakeCodedFrame&) = delete;
    TakeCodedFrame& operator=(const TakeCodedFrame&) = delete;

private:
    PyObject* previous_;
};

// The segment metric array: one row per `reported` code (ascending), [index, label, metric].
py::object segment_metric_array(const Args& a, Segments& seg, const std::vector<std::size_t>& reported,
                                const std::vector<core::MetricValue>& values);

// One segment metric array per pair: the segments whose `rows` count is not zero are reported, and
// value(q, c) is pair q's metric in segment c.
template <class Value>
std::vector<py::object> segment_metric_arrays(const Args& a, Segments& seg, const std::vector<std::size_t>& rows,
                                              std::size_t pairs, Value value) {
    std::vector<std::size_t> reported;
    for (std::size_t c = 0; c < rows.size(); ++c) {
        if (rows[c] != 0) reported.push_back(c);
    }
    std::vector<py::object> out;
    out.reserve(pairs);
    std::vector<core::MetricValue> values(reported.size());
    for (std::size_t q = 0; q < pairs; ++q) {
        for (std::size_t i = 0; i < reported.size(); ++i) values[i] = value(q, reported[i]);
        out.push_back(segment_metric_array(a, seg, reported, values));
    }
    return out;
}

// A whole-data metric: the integer 0 of the zero rule or a numpy float.
py::object metric_number(const Args& a, const core::MetricValue& v);

struct RatioInputs {
    core::Ratio ratio = core::Ratio::adverse_impact;
    bind::MaskView pos;  // outcome equals the favourable value
    bind::MaskView act;  // label equals 1 (not read by the adverse impact ratio)
    std::size_t n = 0;
    std::optional<Segments> segments;
};

// One group pair's weight columns as the calculators take them.
struct PairColumns {
    py::object reference_index, protected_index;
};

// The pairs' weights as float64 views of n rows (each checked in turn, reference then protected).
struct PairViews {
    std::vector<bind::DoubleView> views;
    std::vector<core::WeightPair> pairs;
};
PairViews pair_views(const std::vector<PairColumns>& pairs, std::size_t n);

// Where one pair's metric reads the zero rule's 0 for want of a value: how many of its reported
// segments (the whole data counting as one) do so for each reason (indexed by core::NoValue).
struct NoValueCounts {
    std::array<std::size_t, core::kNoValueReasons> segments{};
    std::size_t reported = 0;  // segments in the result (1 for the whole data)
    std::size_t total() const;
    // Counts one reported value; `why` is read only for a zero-rule value (a true 0 counts nowhere).
    void add(const core::MetricValue& v, core::NoValue why) {
        ++reported;
        if (v.zero_rule) ++segments[static_cast<std::size_t>(why)];
    }
};

RatioInputs ratio_inputs(const Args& a, core::Ratio ratio, const py::object& outcome, const py::object& label,
                         const py::object& favorable_class, const py::object& segment);
// One result per pair, every pair in one pass over the rows; with `no_value`, also where each pair's
// 0 stands for no value, read from the same sums.
std::vector<py::object> group_ratios(const Args& a, RatioInputs& in, const std::vector<PairColumns>& pairs,
                                     std::vector<NoValueCounts>* no_value = nullptr);

struct SmdInputs {
    bind::DoubleView y;
    bool skip_nan = false;  // pandas' reductions leave NaN out, numpy's do not
    core::Spread spread;    // whole data
    std::optional<Segments> segments;
};

SmdInputs smd_inputs(const Args& a, const py::object& outcome, const py::object& segment);
// The same for the standardized mean difference, whose whole-data value has no zero rule.
std::vector<py::object> standardized_mean_differences(const Args& a, SmdInputs& in,
                                                      const std::vector<PairColumns>& pairs,
                                                      std::vector<NoValueCounts>* no_value = nullptr);

}  // namespace zelqa::fairness::metrics

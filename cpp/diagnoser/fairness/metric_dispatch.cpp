// metrics_calculation: checks the metric against the kind of estimator, asks for the outcome once and
// runs the metric's calculator for every group pair.
#include <string>
#include <vector>

#include "bind/pyutil.hpp"
#include "bind/user_warning.hpp"
#include "diagnoser/fairness/metric_inputs.hpp"

namespace zelqa::fairness {

namespace {

using metrics::ClassifierMetric;
using metrics::NoValueCounts;

// Whether the object still uses the method its class was made with (not one replaced on the instance,
// the class or a subclass); only then may the pairs share the prepared inputs.
bool own_method(const py::object& self, const char* name) {
    // Passes the qualified name "Fairness." plus the method name, so for "precision_ratio_cal" it
    // checks against "Fairness.precision_ratio_cal".
    return bind::uses_made_method(self, name, std::string("Fairness.") + name);
}

// Whether `value == number` is plainly true (bind::plainly).
bool plainly_equal(const py::handle& value, long number) { return bind::plainly(value, py::int_(number), Py_EQ); }

// The rate a ratio compares and the rows it is taken over, as the warnings name them; no rate for the
// standardized mean difference.
struct RateWords {
    const char* rate;
    const char* rows;
};

// Maps each ratio to the words its warnings use, so that for recall a missing reference rate reads
// "the reference group's recall is 0".
RateWords rate_words(core::Ratio ratio) {
    switch (ratio) {
        case core::Ratio::precision: return {"precision", "predicted positive row"};
        case core::Ratio::negative_predictive_value: return {"negative predictive value", "predicted negative row"};
        case core::Ratio::true_negative_rate: return {"true negative rate", "actual negative row"};
        case core::Ratio::recall: return {"recall", "actual positive row"};
        case core::Ratio::false_positive_rate: return {"false positive rate", "actual negative row"};
        case core::Ratio::false_negative_rate: return {"false negative rate", "actual positive row"};
        case core::Ratio::adverse_impact: return {"rate of favourable outcomes", "row"};
    }
    // Every enumerator returns inside the switch; this is reached only by a value outside the
    // named ones.
    return {"rate", "row"};
}

// Builds one reason from the words, e.g. reference_no_row with precision gives "the reference
// group has no predicted positive row"; NoValue::none gives an empty string.
std::string no_value_reason(core::NoValue why, const RateWords& words) {
    switch (why) {
        case core::NoValue::protected_no_row: return std::string("the protected group has no ") + words.rows;
        case core::NoValue::reference_no_row: return std::string("the reference group has no ") + words.rows;
        case core::NoValue::reference_rate_zero: return std::string("the reference group's ") + words.rate + " is 0";
        case core::NoValue::no_spread: return "the predictions do not vary";
        case core::NoValue::none: break;
    }
    return "";
}

// "metrics_calculation: " or, for a model of FairnessComp, "metrics_calculation of model 'A': ".
std::string warning_head(const std::string& model) {
    return model.empty() ? "metrics_calculation: " : "metrics_calculation of model " + model + ": ";
}

// One warning for every pair whose metric reads the zero rule's 0 where it has no value: per pair its
// reason, or per segment how many segments for each reason.  A true 0 is left out.
void warn_no_value(const std::string& model, const char* metric, const RateWords& words, bool segmented,
                   const std::vector<NoValueCounts>& counts, const py::object& reference_groups,
                   const py::object& protected_groups) {
    // Collects one text per affected pair, joined by "; ", so that all pairs go out in a single
    // warning.
    std::string pairs;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const NoValueCounts& c = counts[i];
        // total() counts only the zero-rule entries, so a pair whose 0s are all true 0s is skipped
        // entirely.
        const std::size_t undefined = c.total();
        if (undefined == 0) continue;
        std::string reasons;
        // Slot 0 of the counts is never named; each other non-zero slot adds its reason, and with
        // segments the count too, e.g. "the predictions do not vary in 3".
        for (std::size_t j = 1; j < c.segments.size(); ++j) {
            if (c.segments[j] == 0) continue;
            if (!reasons.empty()) reasons += ", ";
            reasons += no_value_reason(static_cast<core::NoValue>(j), words);
            if (segmented) reasons += " in " + std::to_string(c.segments[j]);
        }
        if (!pairs.empty()) pairs += "; ";
        // The pair is named by its position and the repr of the protected group first, then the
        // reference group.
        pairs += "pair " + std::to_string(i) + " (" + bind::repr_text(protected_groups[py::int_(i)]) + " against " +
                 bind::repr_text(reference_groups[py::int_(i)]) + "): ";
        // With segments this reads, for example, "2 of 5 segments (the reference group has no
        // actual positive row in 2)"; without segments, just the reasons.
        if (segmented) {
            pairs += std::to_string(undefined) + " of " + std::to_string(c.reported) +
                     (c.reported == 1 ? " segment (" : " segments (") + reasons + ")";
        } else {
            pairs += reasons;
        }
    }
    if (pairs.empty()) return;
    const bool smd = words.rate == nullptr;
    bind::warn_user(warning_head(model) + metric + " is 0 where it has no value, which is not " +
                    (smd ? "a difference of 0" : "a ratio of 0") + ": " + pairs);
}

// Rows of the segment frame whose "Segment Index" is missing take no segment.
void warn_rows_without_segment(const std::string& model, const metrics::Segments& seg) {
    // The coded keys count the rows with a missing "Segment Index"; n is the number of coded rows,
    // e.g. "3 of 100 rows of segment have no ...".
    const std::size_t missing = seg.keys.coded->missing;
    if (missing == 0) return;
    const std::size_t n = seg.keys.coded->codes.size();
    bind::warn_user(warning_head(model) + std::to_string(missing) + " of " + std::to_string(n) +
                    (n == 1 ? " row" : " rows") + " of segment " + (missing == 1 ? "has" : "have") +
                    " no \"Segment Index\" (a missing value) and " + (missing == 1 ? "is" : "are") +
                    " left out of every segment");
}

struct MetricsKeys : bind::Keys {
    using Keys::Keys;
    Key metric = key("metric"), favorable_class = key("favorable_class"), target_threshold = key("target_threshold"),
        segment = key("segment");
};

// Passes an empty model name, so its warnings carry the plain "metrics_calculation: " head.
py::object metrics_calculation_impl(const Args& a, const MetricsKeys& k) {
    return metrics_calculation(a, a.self(), a[k.metric], a[k.favorable_class], a[k.target_threshold], a[k.segment], "");
}

}  // namespace

py::object metrics_calculation(const Args& a, const py::object& self, const py::object& metric,
                               const py::object& favorable_class, const py::object& target_threshold,
                               const py::object& segment, const std::string& model) {
    // The argument checks run before the fitted check, so a bad favorable_class or threshold is
    // refused even on an unfitted object.
    check_outcome_choices(favorable_class, target_threshold, "metrics_calculation", "target_threshold");
    require_fitted(self, "metrics_calculation");

    // A metric that does not fit the estimator returns a text rather than raising; for a
    // regressor, any name other than the SMD (an unknown one too) gives "Not support for
    // regression" before the name is checked.
    const bool regressor = bind::truthy(a.global("is_regressor")(self.attr("estimator")));
    const bool smd = metrics::is_smd(metric);
    const ClassifierMetric* chosen = nullptr;
    if (smd) {
        if (!regressor) return py::str("Not support for classification");
    } else {
        if (regressor) return py::str("Not support for regression");
        chosen = metrics::classifier_metric(metric);
        if (chosen == nullptr) metrics::unknown_metric(metric);
    }

    // Asked once for all pairs: a 0/1 decision (class_result true) for the ratios, the prediction
    // itself for the standardized mean difference.
    py::object outcome =
        self.attr("get_outcome")(py::arg("class_result") = !smd, py::arg("target_threshold") = target_threshold);
    py::object df = self.attr("df");
    py::object label = target_column(self, df, "metrics_calculation");
    py::object reference_groups = self.attr("reference_groups");
    py::object protected_groups = self.attr("protected_groups");

    const char* calculator = smd ? "standardized_mean_difference_cal" : chosen->calculator;
    const auto n_pairs = py::len(reference_groups);
    py::list result;
    // The weights of pair i's group, as the values of its weight column.
    auto weights = [&](const py::object& groups, std::size_t i) -> py::object {
        return group_weight_column(self, groups[py::int_(i)]).attr("values");
    };

    // With no pairs, the empty list returns before any calculator is looked at.
    if (n_pairs == 0) return std::move(result);
    // A replaced calculator is called pair by pair with Python arguments: nothing is shared
    // between pairs and no no-value warning is given on this path.
    if (!own_method(self, calculator)) {
        py::object calc = self.attr(calculator);
        for (std::size_t i = 0; i < n_pairs; ++i) {
            py::object ref = weights(reference_groups, i);
            py::object pro = weights(protected_groups, i);
            result.append(calc(outcome, ref, pro, label, favorable_class, segment));
        }
        return std::move(result);
    }

    // the outcome, label and segment frame are the same for every pair: prepare them once and take
    // every pair in one pass over the rows
    std::vector<metrics::PairColumns> pairs;
    pairs.reserve(n_pairs);
    // Run only after the inputs are prepared, so the outcome and segment checks come before any
    // group's weight column is built.
    auto collect_pairs = [&] {
        for (std::size_t i = 0; i < n_pairs; ++i)
            pairs.push_back({weights(reference_groups, i), weights(protected_groups, i)});
    };
    // a frame that segmented built comes with its keys; they are taken only when this is the object's
    // own metrics_calculation, so no other code has had the frame in between
    metrics::TakeCodedFrame take(own_method(self, "metrics_calculation") ? segment : py::none());
    std::vector<py::object> values;
    std::vector<NoValueCounts> no_value;
    RateWords words{nullptr, "row"};
    if (smd) {
        metrics::SmdInputs in = metrics::smd_inputs(a, outcome, segment);
        collect_pairs();
        values = metrics::standardized_mean_differences(a, in, pairs, &no_value);
        // Warned only when a segment frame was given and coded.
        if (in.segments) warn_rows_without_segment(model, *in.segments);
    } else {
        metrics::RatioInputs in = metrics::ratio_inputs(a, chosen->ratio, outcome, label, favorable_class, segment);
        collect_pairs();
        values = metrics::group_ratios(a, in, pairs, &no_value);
        if (in.segments) warn_rows_without_segment(model, *in.segments);
        words = rate_words(chosen->ratio);
    }
    // Names the metric by its identifier (kSmd for the regressors); segmented follows whether a
    // segment was passed, which decides between per-pair reasons and per-segment counts.
    warn_no_value(model, smd ? metrics::kSmd : chosen->identifier, words, !segment.is_none(), no_value,
                  reference_groups, protected_groups);
    // One value per pair, in pair order.
    for (py::object& v : values) result.append(std::move(v));
    return std::move(result);
}

namespace metrics {

// A linear search over the seven classifier entries; the first whose identifier equals metric
// wins.
const ClassifierMetric* classifier_metric(const py::object& metric) {
    for (const ClassifierMetric& m : kClassifierMetrics) {
        if (bind::equal(metric, py::str(m.identifier))) return &m;
    }
    return nullptr;
}

bool is_smd(const py::object& metric) { return bind::equal(metric, py::str(kSmd)); }

// The trailing ", " after each identifier runs into "and", giving "...'true_negative_rate_ratio',
// and 'standardized_mean_difference' (for regressors)".
void unknown_metric(const py::object& metric) {
    std::string accepted;
    for (const ClassifierMetric& m : kClassifierMetrics) accepted += std::string("'") + m.identifier + "', ";
    throw py::value_error("Unknown metric " + bind::repr_text(metric) + "; accepted: " + accepted + "and '" + kSmd +
                          "' (for regressors)");
}

}  // namespace metrics

void check_outcome_choices(const py::handle& favorable_class, const py::handle& threshold, const char* caller,
                           const char* threshold_name) {
    // the outcome is 0 or 1, so any other favourable value counts no row and every ratio comes out 0
    if (!plainly_equal(favorable_class, 1) && !plainly_equal(favorable_class, 0))
        throw py::value_error(std::string(caller) + ": favorable_class must be 0 or 1 (the outcome counted as " +
                              "favourable), got " + bind::repr_text(favorable_class));
    // Checked after favorable_class, so when both arguments are bad, the favourable-class error is
    // the one reported.
    check_threshold(threshold, caller, threshold_name);
}

constexpr const char* kDoc = R"doc(Compute a fairness metric for every registered group pair.

Parameters
----------
metric : str
    "adverse_impact_ratio", "precision_ratio", "recall_ratio",
    "false_positive_rate_ratio", "false_negative_rate_ratio",
    "negative_predictive_value_ratio" or "true_negative_rate_ratio" for a classifier;
    "standardized_mean_difference" for a regressor.
favorable_class : {0, 1}, default=1
    The outcome counted as favourable by "adverse_impact_ratio"; other values are
    refused with a ValueError.
target_threshold : float or None, default=None
    Passed to ``get_outcome``, a real number; None uses its default threshold.
segment : pandas.DataFrame or None, default=None
    A segment frame (columns "Segment Index" and "Segment", one row per row of ``df``)
    to compute the metric per segment. Its rows are matched to the rows of ``df`` by
    position, not by label: a frame re-sorted after it was built gives wrong metrics.
    Rows whose "Segment Index" is missing are left out of every segment (with a
    warning).

Returns
-------
list or str
    One entry per group pair in pair order: a number, or a segment metric array when
    ``segment`` is given. "Not support for classification" or "Not support for
    regression" when the metric does not fit the estimator. A ratio is the integer 0
    both where the protected group's rate is 0 and where the ratio has no value (the
    reference group's rate is 0, or a group has no row it is taken over); per segment
    the standardized mean difference is 0 where a group has no row in the segment or
    the predictions do not vary there. A warning lists the 0s that stand for no value.
)doc";

// metric is required; favorable_class defaults to 1, and target_threshold and segment to None.
Method fairness_metrics_calculation() {
    Method m{"metrics_calculation",
             {"metric", {"favorable_class", py::int_(1)}, {"target_threshold", py::none()}, {"segment", py::none()}},
             {},
             kDoc};
    // The keys are built once from m and captured by value, so each call reuses them.
    m.impl = [k = MetricsKeys(m)](const Args& a) { return metrics_calculation_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

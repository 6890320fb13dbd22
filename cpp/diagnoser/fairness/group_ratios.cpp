// The group-ratio calculators: a protected group's weighted rate over a reference group's, for the
// whole data or per segment.  The element-wise comparisons (outcome == favourable value, label == 1)
// follow Python equality, so numpy/pandas make them; the core sums the weights under the masks.
#include <pybind11/numpy.h>

#include <string>

#include "bind/doc_text.hpp"
#include "diagnoser/fairness/metric_inputs.hpp"

namespace zelqa::fairness {

namespace metrics {

namespace {

// `values == target` as Python computes it, element-wise for arrays and pandas objects.
py::object equal_to(const Args& a, const py::object& values, const py::object& target) {
    // A value that is neither a numpy array nor has to_numpy (a list, say) goes through
    // numpy.asarray first, so `==` compares element by element instead of comparing the whole list
    // with the target as one Python object.
    py::object v = values;
    if (!py::isinstance<py::array>(v) && !py::hasattr(v, "to_numpy")) v = bind::numpy(a).attr("asarray")(v);
    return bind::compare(v, target, Py_EQ);
}

}  // namespace

// Gathers the masks the core sums over. For the adverse impact ratio, pos marks outcome ==
// favorable_class and label is never read. For every other ratio, pos marks outcome == 1 and act
// marks label == 1, whatever favorable_class holds. The row count n comes from outcome: label and
// the segment codes must have that length.
RatioInputs ratio_inputs(const Args& a, core::Ratio ratio, const py::object& outcome, const py::object& label,
                         const py::object& favorable_class, const py::object& segment) {
    RatioInputs in;
    in.ratio = ratio;
    const bool adverse_impact = ratio == core::Ratio::adverse_impact;
    py::object favourable = adverse_impact ? favorable_class : py::int_(1);
    in.pos = bind::as_mask(equal_to(a, outcome, favourable), "outcome");
    in.n = in.pos.size;
    // Only the adverse impact ratio leaves act empty; every other ratio needs the actual
    // positives.
    if (!adverse_impact) {
        in.act = bind::as_mask(equal_to(a, label, py::int_(1)), "label");
        bind::check_length(in.act.size, in.n, "label");
    }
    if (!segment.is_none()) in.segments = code_segments(a, segment, in.n);
    return in;
}

// Turns each pair's two weight arrays into double views of length n. The view objects are kept in
// views, so whatever they hold lives as long as the raw pointers in pairs.
PairViews pair_views(const std::vector<PairColumns>& pairs, std::size_t n) {
    PairViews out;
    out.views.reserve(2 * pairs.size());
    out.pairs.reserve(pairs.size());
    for (const PairColumns& p : pairs) {
        bind::DoubleView ref = bind::as_doubles(p.reference_index, "reference_index");
        bind::DoubleView pro = bind::as_doubles(p.protected_index, "protected_index");
        bind::check_length(ref.size, n, "reference_index");
        bind::check_length(pro.size, n, "protected_index");
        // Each pair entry is protected first, then reference: the reverse of the order PairColumns
        // names them.
        out.pairs.push_back({pro.data, ref.data});
        out.views.push_back(std::move(ref));
        out.views.push_back(std::move(pro));
    }
    return out;
}

// Adds up the counts from entry 1 on; entry 0 is left out of the total. With segments {5, 2, 3},
// total() is 5.
std::size_t NoValueCounts::total() const {
    std::size_t sum = 0;
    for (std::size_t j = 1; j < segments.size(); ++j) sum += segments[j];
    return sum;
}

// Gives one result per pair: a number without segments, a per-segment array with them. When
// no_value is passed, it is reset to one zeroed count per pair, and each metric then records
// whether it came out with no value.
std::vector<py::object> group_ratios(const Args& a, RatioInputs& in, const std::vector<PairColumns>& pairs,
                                     std::vector<NoValueCounts>* no_value) {
    const PairViews w = pair_views(pairs, in.n);
    const core::RowMasks masks{in.pos.data, in.act.data, in.n};
    if (no_value != nullptr) no_value->assign(pairs.size(), {});
    if (!in.segments) {
        std::vector<core::PairSums> sums;
        {
            // The GIL is released because the core sums read only the raw mask and weight buffers
            // taken above, not Python objects.
            py::gil_scoped_release nogil;
            sums = core::pair_sums(in.ratio, masks, w.pairs);
        }
        std::vector<py::object> out;
        out.reserve(sums.size());
        for (std::size_t q = 0; q < sums.size(); ++q) {
            // The same sums give both the ratio and the test for whether it has a value, so the
            // two always agree.
            const core::MetricValue v = core::ratio_of(sums[q]);
            if (no_value != nullptr) (*no_value)[q].add(v, core::ratio_no_value(sums[q]));
            out.push_back(metric_number(a, v));
        }
        return out;
    }

    Segments& seg = *in.segments;
    // k is the number of segment codes; per.sums is laid out pair by pair, k entries each.
    const std::size_t k = seg.keys.k;
    core::SegmentPairSums per;
    {
        py::gil_scoped_release nogil;
        per = core::segment_pair_sums(in.ratio, masks, w.pairs, seg.keys.codes.data(), k);
    }
    // a segment is reported when any of its rows is a denominator row, whatever the weights
    return segment_metric_arrays(a, seg, per.den_rows, pairs.size(), [&](std::size_t q, std::size_t c) {
        // Pair q in segment c sits at q * k + c. With k = 3, pair 1 in segment 2 is entry 5.
        const core::PairSums& s = per.sums[q * k + c];
        const core::MetricValue v = core::ratio_of(s);
        if (no_value != nullptr) (*no_value)[q].add(v, core::ratio_no_value(s));
        return v;
    });
}

// The parameter order is also the call order. label has no default only when the ratio reads it.
// favorable_class defaults to 1, and segment to None.
std::vector<Param> calculator_params(bool label_required) {
    return {"outcome",
            "reference_index",
            "protected_index",
            label_required ? Param("label") : Param("label", py::none()),
            {"favorable_class", py::int_(1)},
            {"segment", py::none()}};
}

}  // namespace metrics

namespace {

// A calculator registers a single pair, so the first and only result is returned: a number, or the
// per-segment array when segment is given.
template <core::Ratio R>
py::object ratio_impl(const Args& a, const metrics::CalculatorKeys& k) {
    metrics::RatioInputs in = metrics::ratio_inputs(a, R, a[k.outcome], a[k.label], a[k.favorable_class], a[k.segment]);
    return metrics::group_ratios(a, in, {{a[k.reference_index], a[k.protected_index]}}).front();
}

// The calculators differ in the rate they compare and in which of label and favorable_class they read.
constexpr const char* kRatioDoc = R"doc(Ratio of the protected group's {rate} to the reference group's.

Parameters
----------
outcome : array-like of shape (n_samples,)
    The per-row 0/1 outcome (see ``get_outcome``).
reference_index : array-like of shape (n_samples,)
    The reference group's per-row weights.
protected_index : array-like of shape (n_samples,)
    The protected group's per-row weights.
label : {label_type}
    {label}
favorable_class : object, default=1
    {favorable_class}
segment : pandas.DataFrame or None, default=None
    A segment frame with the columns "Segment Index" and "Segment", one row per row,
    matched to the rows of the other inputs by position (not by label): a frame
    re-sorted after it was built gives wrong metrics. Rows whose "Segment Index" is
    missing are left out of every segment.

Returns
-------
float or int or numpy.ndarray
    The protected group's weighted rate over the reference group's; the integer 0 when
    either group's rate is zero. That 0 is a true 0 only where the protected group's
    rate is 0 and the reference group's is not; where the reference group's rate is 0,
    or a group has no row the rate is taken over, the ratio has no value. With
    ``segment``, an array of rows (segment index, segment label, metric), one per
    segment.
)doc";

// A calculator that reads the target ignores favorable_class; the adverse impact ratio, the one that
// does not, counts the favourable outcomes.
template <core::Ratio R>
Method ratio_method(const char* name, const char* rate) {
    // Only the adverse impact ratio can do without label, so it is the one whose doc marks label
    // as unused and describes favorable_class.
    const bool label_required = R != core::Ratio::adverse_impact;
    std::string doc =
        label_required ? bind::fill_doc(kRatioDoc, {{"rate", rate},
                                                    {"label_type", "array-like of shape (n_samples,)"},
                                                    {"label", "The true target; 1 marks the actual positives."},
                                                    {"favorable_class", "Not used by this metric."}})
                       : bind::fill_doc(kRatioDoc, {{"rate", rate},
                                                    {"label_type", "array-like or None, default=None"},
                                                    {"label", "Not used by this metric."},
                                                    {"favorable_class", "The outcome value counted as favourable."}});
    Method m{name, metrics::calculator_params(label_required), {}, std::move(doc)};
    // The keys are built from m's parameter list before the lambda copies them in; the impl then
    // reads its arguments through them on every call.
    m.impl = [k = metrics::CalculatorKeys(m)](const Args& a) { return ratio_impl<R>(a, k); };
    return m;
}

}  // namespace

// The seven calculators differ only in the Ratio they pass, their method name and the rate text
// put into the shared doc.
Method fairness_precision_ratio_cal() {
    return ratio_method<core::Ratio::precision>("precision_ratio_cal", "precision");
}
Method fairness_negative_predictive_value_ratio_cal() {
    return ratio_method<core::Ratio::negative_predictive_value>("negative_predictive_value_ratio_cal",
                                                                "negative predictive value");
}
Method fairness_true_negative_rate_ratio_cal() {
    return ratio_method<core::Ratio::true_negative_rate>("true_negative_rate_ratio_cal", "true negative rate");
}
Method fairness_recall_ratio_cal() { return ratio_method<core::Ratio::recall>("recall_ratio_cal", "recall"); }
Method fairness_false_positive_rate_ratio_cal() {
    return ratio_method<core::Ratio::false_positive_rate>("false_positive_rate_ratio_cal", "false positive rate");
}
Method fairness_false_negative_rate_ratio_cal() {
    return ratio_method<core::Ratio::false_negative_rate>("false_negative_rate_ratio_cal", "false negative rate");
}
Method fairness_adverse_impact_ratio_cal() {
    return ratio_method<core::Ratio::adverse_impact>("adverse_impact_ratio_cal", "rate of favourable outcomes");
}

}  // namespace zelqa::fairness

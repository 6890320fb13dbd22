// The standardized mean difference of a regressor's predictions between two groups, for the whole
// data or per segment.
#include <pybind11/numpy.h>

#include "diagnoser/fairness/metric_inputs.hpp"

namespace zelqa::fairness {

namespace metrics {

// Reads the outcome as doubles and prepares exactly one of two things. Without a segment frame it
// computes the spread over all rows. With one, it codes the segment keys; their spreads come later
// from segment_smd.
SmdInputs smd_inputs(const Args& a, const py::object& outcome, const py::object& segment) {
    SmdInputs in;
    in.y = bind::as_doubles(outcome, "outcome");
    // the outcome get_outcome hands over is a Series, whose std and sum leave NaN out
    in.skip_nan = !py::isinstance<py::array>(outcome) && py::hasattr(outcome, "to_numpy");
    if (segment.is_none()) {
        py::gil_scoped_release nogil;
        // The whole-data mean and sd are computed once here, outside the GIL, and reused for every
        // group pair.
        in.spread = core::spread(in.y.data, in.y.size, in.skip_nan);
    } else {
        // code_segments also checks that the frame has as many rows as the outcome, raising
        // otherwise.
        in.segments = code_segments(a, segment, in.y.size);
    }
    return in;
}

// Returns one value per pair, in the order of `pairs`. When `no_value` is given, it gets one count
// per pair of the segments whose metric had no value.
std::vector<py::object> standardized_mean_differences(const Args& a, SmdInputs& in,
                                                      const std::vector<PairColumns>& pairs,
                                                      std::vector<NoValueCounts>* no_value) {
    const std::size_t n = in.y.size;
    const PairViews w = pair_views(pairs, n);
    // Each call resets the counts, so counts from an earlier call never carry over.
    if (no_value != nullptr) no_value->assign(pairs.size(), {});
    if (!in.segments) {
        std::vector<core::SmdSums> sums;
        {
            py::gil_scoped_release nogil;
            // Every pair's sums come from a single pass, given the whole-data mean.
            sums = core::smd_sums(in.y.data, w.pairs, n, in.skip_nan, in.spread.mean);
        }
        std::vector<py::object> out;
        out.reserve(sums.size());
        // the whole-data value has no zero rule: an undefined one is inf or NaN
        for (const core::SmdSums& s : sums)
            out.push_back(bind::numpy(a).attr("float64")(core::smd_whole(s, in.spread.sd)));
        return out;
    }

    Segments& seg = *in.segments;
    const std::size_t k = seg.keys.k;
    core::SegmentSmd per;
    {
        py::gil_scoped_release nogil;
        // The sums are laid out pair-major: pair q, segment c sits at q * k + c. For example, with
        // k = 3, pair 1 of segment 2 is entry 5. Each segment has one spread, shared by all pairs.
        per = core::segment_smd(in.y.data, w.pairs, seg.keys.codes.data(), n, k);
    }
    // every segment with a row is reported
    return segment_metric_arrays(a, seg, per.rows, pairs.size(), [&](std::size_t q, std::size_t c) {
        const core::SmdSums& s = per.sums[q * k + c];
        const core::MetricValue v = core::smd_segment_value(s, per.spread[c]);
        // Tallies this segment's value under pair q, together with whether it had no value.
        if (no_value != nullptr) (*no_value)[q].add(v, core::smd_segment_no_value(s, per.spread[c]));
        return v;
    });
}

}  // namespace metrics

namespace {

// label and favorable_class are taken for a common calculator signature and not read
py::object smd_impl(const Args& a, const metrics::CalculatorKeys& k) {
    metrics::SmdInputs in = metrics::smd_inputs(a, a[k.outcome], a[k.segment]);
    // The keys are read as a single reference/protected pair, so front() is its only result.
    return metrics::standardized_mean_differences(a, in, {{a[k.reference_index], a[k.protected_index]}}).front();
}

}  // namespace

constexpr const char* kDoc = R"doc(Standardized mean difference of the predictions between two groups, in percent.

The protected group's weighted mean prediction minus the reference group's, divided by
the sample standard deviation (ddof=1) of the predictions, times 100. The spread is taken
over every row, whatever its group weights: over all the predictions for the whole data,
over the segment's predictions for a segment. Where all those predictions are equal the
spread is 0 and the result is NaN for the whole data, 0 for a segment.

Parameters
----------
outcome : array-like of shape (n_samples,)
    The per-row predictions.
reference_index : array-like of shape (n_samples,)
    The reference group's per-row weights.
protected_index : array-like of shape (n_samples,)
    The protected group's per-row weights.
label : array-like or None, default=None
    Not used by this metric.
favorable_class : object, default=1
    Not used by this metric.
segment : pandas.DataFrame or None, default=None
    A segment frame with the columns "Segment Index" and "Segment", one row per row,
    matched to the rows of the other inputs by position (not by label): a frame
    re-sorted after it was built gives wrong metrics. Rows whose "Segment Index" is
    missing are left out of every segment.

Returns
-------
float or numpy.ndarray
    The difference in percent. With ``segment``, an array of rows (segment index,
    segment label, metric), one per segment.
)doc";

Method fairness_standardized_mean_difference_cal() {
    Method m{"standardized_mean_difference_cal", metrics::calculator_params(false), {}, kDoc};
    // The keys are resolved once, from m's parameters, and the lambda captures them.
    m.impl = [k = metrics::CalculatorKeys(m)](const Args& a) { return smd_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

// The standardized mean difference of a regressor's predictions between two groups, for the whole
// data or per segment.
#include <pybind11/numpy.h>

#include "fairness/metric_inputs.hpp"

namespace zelqa::fairness {

namespace metrics {

// Builds the inputs that standardized_mean_difference reads and that do not depend on the two
// group indexes: the outcome as doubles, the NaN-skipping flag, and either one whole-data spread
// or the segment codes with one spread and row count per segment. Call it first and pass the
// result to standardized_mean_difference.
SmdInputs smd_inputs(const Args& a, const py::object& outcome, const py::object& segment) {
    SmdInputs in;
    in.y = bind::as_doubles(outcome, "outcome");
    // the outcome get_outcome hands over is a Series, whose std and sum leave NaN out
    in.skip_nan = !py::isinstance<py::array>(outcome) && py::hasattr(outcome, "to_numpy");
    if (segment.is_none()) {
        // The GIL is released only after every Python object has been converted. code_segments
        // runs before the release in the other branch because it still works with Python objects.
        py::gil_scoped_release nogil;
        in.spread = core::spread(in.y.data, in.y.size, in.skip_nan);
    } else {
        in.segments = code_segments(a, segment, in.y.size);
        py::gil_scoped_release nogil;
        in.segment_spread =
            core::segment_spread(in.y.data, in.segments->keys.codes.data(), in.y.size, in.segments->keys.k);
    }
    return in;
}

// Both index arrays must have as many entries as the outcome in `in`, or check_length raises.
// Without segments the result is one numpy float64; with segments it is the array that
// segment_metric_array builds from the reported codes and their values.
py::object standardized_mean_difference(const Args& a, SmdInputs& in, const py::object& reference_index,
                                        const py::object& protected_index) {
    const std::size_t n = in.y.size;
    bind::DoubleView ref = bind::as_doubles(reference_index, "reference_index");
    bind::DoubleView pro = bind::as_doubles(protected_index, "protected_index");
    bind::check_length(ref.size, n, "reference_index");
    bind::check_length(pro.size, n, "protected_index");

    if (!in.segments) {
        core::SmdSums sums;
        {
            py::gil_scoped_release nogil;
            sums = core::smd_sums(in.y.data, pro.data, ref.data, n, in.skip_nan);
        }
        return a.global("np").attr("float64")(core::smd_whole(sums, in.spread));
    }

    Segments& seg = *in.segments;
    std::vector<core::SmdSums> per;
    {
        py::gil_scoped_release nogil;
        per = core::segment_smd_sums(in.y.data, pro.data, ref.data, seg.keys.codes.data(), n, seg.keys.k);
    }
    // every segment with a row is reported
    std::vector<std::size_t> reported;
    std::vector<core::MetricValue> values;
    for (std::size_t c = 0; c < seg.keys.k; ++c) {
        // A code with no rows is skipped in both vectors, so reported and values stay the same
        // length and in ascending code order.
        if (in.segment_spread.rows[c] == 0) continue;
        reported.push_back(c);
        values.push_back(core::smd_segment_value(per[c], in.segment_spread.spread[c]));
    }
    return segment_metric_array(a, seg, reported, values);
}

}  // namespace metrics

namespace {

py::object smd_impl(const Args& a) {
    // outcome, reference_index, protected_index, label (unused), favorable_class (unused), segment
    metrics::SmdInputs in = metrics::smd_inputs(a, a[1], a[6]);
    return metrics::standardized_mean_difference(a, in, a[2], a[3]);
}

}  // namespace

// Registers the method as standardized_mean_difference_cal with defaults label=None,
// favorable_class=1 and segment=None, and an empty doc string.
Method fairness_standardized_mean_difference_cal() {
    return {"standardized_mean_difference_cal",
            {"outcome", "reference_index", "protected_index", {"label", py::none()},
             {"favorable_class", py::int_(1)}, {"segment", py::none()}},
            smd_impl,
            ""};
}

}  // namespace zelqa::fairness

// Fairness.plot_segmented_metrics: a two-column grid of bar charts, one panel per group pair, the
// segments along x, every panel on the same y scale.
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_figures.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

py::object plot_segmented_metrics_impl(const Args& a) {
    const SingleModel m = single_model_inputs(a[0], a[1], ResultKind::segmented, "plot_segmented_metrics");
    py::object label = metric_label(a[2]);
    require_segment_rows(m.results, "plot_segmented_metrics");
    py::object frame = segmented_result_frame(a, m.registry, m.results, a[4]).frame;
    return segment_grid_figure(a, frame, label, a[3], a[6], a[5], "plot_segmented_metrics");
}

constexpr const char* kDoc = R"doc(Grid of bar charts of one metric per segment, one panel per group pair.

Parameters
----------
result : list of ndarray
    The metric result list that ``metrics_calculation`` returned with a
    segment frame: entry i is the segment metric array of group pair i.
metric_name : str
    Metric label of the y axis; "SMD" is shown as "SMD(%)".
metric_threshold : float, default=None
    Height of a dashed red threshold line in every panel; None draws none.
sort_method : str, default="sort"
    Order of categorical segments: "natsort" for natural order, any other
    value for plain sorted order.
return_fig : bool, default=False
    Whether to return the figure.
figsize : tuple of float, default=None
    Figure size in inches; None gives 12 wide and 4.5 per row of panels.

Returns
-------
fig : matplotlib.figure.Figure or None
    The figure, after it was shown, when ``return_fig`` is true; otherwise
    None.
)doc";

}  // namespace

Method fairness_plot_segmented_metrics() {
    return {"plot_segmented_metrics",
            {"result", "metric_name", {"metric_threshold", py::none()}, {"sort_method", py::str("sort")},
             {"return_fig", py::bool_(false)}, {"figsize", py::none()}},
            plot_segmented_metrics_impl,
            kDoc};
}

}  // namespace zelqa::fairness

// FairnessComp.plot_segmented_metrics: the panel grid of the segmented plot, one bar per model and
// segment in every panel.
#include <vector>

#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_figures.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

// Positions follow the registered list: a[1] result, a[2] metric_name, a[3] metric_threshold, a[4]
// sort_method, a[5] return_fig, a[6] figsize.
py::object comparison_plot_segmented_metrics_impl(const Args& a) {
    // The segmented kind expects, per model, one segment metric array per group pair.
    const Comparison c = comparison_inputs(a[0], a[1], ResultKind::segmented, "plot_segmented_metrics");
    py::object label = metric_label(a[2]);
    // Checked before the frame is built and before the grid opens, so a result without segment
    // rows raises without leaving an empty figure.
    require_segment_rows(c.results, "plot_segmented_metrics");
    // sort_method a[4] numbers categorical segments; only the frame is kept, since the grid plots
    // segment numbers, not labels.
    py::object frame = segmented_result_frame(a, c.registry, c.results, a[4]).frame;
    // The grid gives every panel one y range over all models' values and each model one colour
    // across panels; a None figsize passes through.
    return segment_grid_figure(a, frame, label, a[3], a[6], a[5], "plot_segmented_metrics");
}

constexpr const char* kDoc = R"doc(Grid of bar charts of one metric per segment, one panel per group pair, one bar per model.

Parameters
----------
fairness_result : dict of str to list of ndarray
    The comparison result that ``FairnessComp.segmented`` returned: model
    name to that model's metric result list, entry i the segment metric
    array of group pair i.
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
    None. Every panel shares one y scale, from 0 or from below the most
    negative value, and has a legend of its models.
)doc";

}  // namespace

Method comparison_plot_segmented_metrics() {
    // sort_method defaults to "sort" here but "natsort" in segmented_metrics_table, so the same
    // segment can get different numbers in the two.
    return {"plot_segmented_metrics",
            {"fairness_result", "metric_name", {"metric_threshold", py::none()}, {"sort_method", py::str("sort")},
             {"return_fig", py::bool_(false)}, {"figsize", py::none()}},
            comparison_plot_segmented_metrics_impl,
            kDoc};
}

}  // namespace zelqa::fairness

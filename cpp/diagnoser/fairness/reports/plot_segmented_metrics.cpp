// plot_segmented_metrics of Fairness and FairnessComp: a two-column grid of bar charts, one panel per
// group pair, the segments along x (for a comparison one bar per model and segment), every panel on
// the same y scale.
#include "bind/doc_text.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_class.hpp"
#include "diagnoser/fairness/reports/report_figures.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

// The registered method name, which is also the prefix of the error messages raised while checking
// inputs and drawing.
constexpr const char* kName = "plot_segmented_metrics";

// fill_doc fills {bars}, {result} and {panels} from the class's PlotSegmentedMetrics; all other
// text is shared by both classes.
constexpr const char* kDoc = R"doc(Grid of bar charts of one metric per segment, one panel per group pair{bars}.

The x axis shows segment numbers, not labels: a numeric feature's bin numbers, or the
places of categorical segments in the order that ``sort_method`` gives. The grid sorts
categorical segments with "sort" by default, ``segmented_metrics_table`` with "natsort",
so the same number may name different segments in the two (labels seg2 and seg10: 1 and
0 in the grid, 0 and 1 in the table). Pass the same ``sort_method`` to both to number them
alike; the table then gives each number's label. A missing metric value (NaN) draws
no bar.

Parameters
----------
{result}
metric_name : str
    Metric label of the y axis; "SMD" is shown as "SMD(%)".
metric_threshold : float, default=None
    Height of a dashed red threshold line in every panel; None draws none.
sort_method : str, default="sort"
    Order of categorical segments: "natsort" for natural order, any other
    value for plain sorted order; it numbers the segments on the x axis.
    ``segmented_metrics_table`` defaults to "natsort".
return_fig : bool, default=False
    Whether to return the figure.
figsize : tuple of float, default=None
    Figure size in inches; None gives 12 wide and 4.5 per row of panels.

Returns
-------
fig : matplotlib.figure.Figure or None
    The figure, after it was shown, when ``return_fig`` is true; otherwise
    None.{panels}
)doc";

// The grid of one class, and the words its help text fills in.
struct PlotSegmentedMetrics {
    ReportClass cls;
    const char* bars;    // what the bars of a panel stand for, beyond the segments
    const char* panels;  // what every panel shows beyond the bars
};

// A Fairness grid adds nothing to the help text: each panel has one bar per segment, all in one
// fixed colour.
constexpr PlotSegmentedMetrics kFairnessGrid{kFairness, "", ""};

// Only the comparison grid has several bars per segment, so only its help text mentions models and
// the legend.
constexpr PlotSegmentedMetrics kComparisonGrid{kFairnessComp, ", one bar per model",
                                               R"doc( Every panel shares one y scale, from 0 or from below the most
    negative value, and has a legend of its models.)doc"};

// The base keys give result and metric_name; these add sort_method and the threshold, figsize and
// return_fig keys, all resolved against the registered method.
struct PlotSegmentedKeys : ReportKeys {
    using ReportKeys::ReportKeys;
    Key sort_method = key("sort_method");
    PlotKeys plot = keys<PlotKeys>();
};

// Inputs are checked, segment rows required and the frame built before segment_grid_figure opens a
// figure, so a failure leaves no half-drawn grid.
py::object plot_segmented_metrics(const PlotSegmentedMetrics& report, const PlotSegmentedKeys& k, const Args& a) {
    const ReportClass& cls = report.cls;
    // cls.inputs is single_model_inputs for Fairness and comparison_inputs for FairnessComp, so
    // this one body serves both classes.
    const ReportInputs in = cls.inputs(a.self(), a[k.result], ResultKind::segmented, kName);
    py::object label = metric_label(a[k.metric_name]);
    require_segment_rows(in.results, kName);
    // sort_method fixes the segment numbers on the x axis, so the same segment can get another
    // number under "natsort".
    py::object frame = segmented_result_frame(a, in.registry, in.results, a[k.sort_method]).frame;
    // Unlike plot_metrics, a None figsize is passed on unchanged, so the grid sizes itself at 12
    // wide and 4.5 per row of panels.
    return segment_grid_figure(a, frame, label, plot_options(a, k.plot), kName);
}

Method plot_segmented_metrics_method(const PlotSegmentedMetrics& report) {
    // The names in this list are the ones PlotSegmentedKeys looks up, so renaming one here must be
    // matched there.
    Method m{
        kName,
        {report.cls.result_param,
         "metric_name",
         {"metric_threshold", py::none()},
         {"sort_method", py::str("sort")},
         {"return_fig", py::bool_(false)},
         {"figsize", py::none()}},
        {},
        bind::fill_doc(
            kDoc, {{"bars", report.bars}, {"result", report.cls.segmented_result_doc}, {"panels", report.panels}})};
    // The lambda captures report and the keys by value, so the method keeps its own copies after
    // this function returns.
    m.impl = [report, k = PlotSegmentedKeys(m, report.cls)](const Args& a) {
        return plot_segmented_metrics(report, k, a);
    };
    return m;
}

}  // namespace

// One Fairness model: a single colour, and a sort order by segment, then group pair.
Method fairness_plot_segmented_metrics() { return plot_segmented_metrics_method(kFairnessGrid); }
// Comparison: each model gets one colour in every panel and a legend.
Method comparison_plot_segmented_metrics() { return plot_segmented_metrics_method(kComparisonGrid); }

}  // namespace zelqa::fairness

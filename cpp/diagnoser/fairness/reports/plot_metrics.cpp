// plot_metrics of Fairness and FairnessComp: one bar per group pair over its pair label (for a
// comparison one per model, side by side), with an optional threshold line.
#include "bind/doc_text.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_class.hpp"
#include "diagnoser/fairness/reports/report_figures.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

constexpr const char* kName = "plot_metrics";

constexpr const char* kDoc = R"doc(Bar plot of one metric{bars}.

A missing metric value (NaN), such as the standardized mean difference of equal
predictions, draws no bar; its group pair keeps its place and label.

Parameters
----------
{result}
metric_name : str
    Metric label: {titled}(another label is its own title); "SMD" is shown as "SMD(%)".
metric_threshold : float, default=None
    Height of a dashed red threshold line; None draws none.
return_fig : bool, default=False
    Whether to return the figure.
figsize : tuple of float, default=(8, 6)
    Figure size in inches; None means (8, 6).

Returns
-------
fig : matplotlib.figure.Figure or None
    The figure, after it was shown, when ``return_fig`` is true; otherwise
    None.{figure}
)doc";

// The plot of one class, and the words its help text fills in.
struct PlotMetrics {
    ReportClass cls;
    const char* bars;    // what the bars stand for
    const char* titled;  // the labels of the class's title table
    const char* figure;  // what the returned figure shows beyond the bars
};

constexpr PlotMetrics kFairnessPlot{kFairness, ", one bar per group pair",
                                    R"doc("SMD", "AIR", "Precision", "Recall", "TNR" or "NPV" choose
    the title )doc",
                                    ""};

constexpr PlotMetrics kComparisonPlot{kFairnessComp, " for every group pair, one bar per model",
                                      R"doc("SMD", "AIR", "Precision" or "Recall" choose the title
    )doc",
                                      R"doc( The bars of each group pair stand over its label "index
    (category)", one per model in the order of ``fairness_result``, with a
    legend of the model names.)doc"};

struct PlotMetricsKeys : ReportKeys {
    using ReportKeys::ReportKeys;
    PlotKeys plot = keys<PlotKeys>();
};

py::object plot_metrics(const PlotMetrics& report, const PlotMetricsKeys& k, const Args& a) {
    const ReportClass& cls = report.cls;
    PlotOptions plot = plot_options(a, k.plot);
    if (plot.figsize.is_none()) plot.figsize = py::make_tuple(8, 6);

    // every input is checked, and the frame built, before the figure opens
    const ReportInputs in = cls.inputs(a.self(), a[k.result], ResultKind::whole_data, kName);
    py::object title = metric_title(a[k.metric_name], cls.titles);
    py::object label = metric_label(a[k.metric_name]);
    require_free_label(label, cls.model_column, kName);
    py::object view = pair_metric_view(pair_metric_frame(a, in.registry, in.results), label);
    return metric_bar_figure(a, view, label, title, plot);
}

Method plot_metrics_method(const PlotMetrics& report) {
    Method m{kName,
             {report.cls.result_param,
              "metric_name",
              {"metric_threshold", py::none()},
              {"return_fig", py::bool_(false)},
              {"figsize", py::make_tuple(8, 6)}},
             {},
             bind::fill_doc(kDoc, {{"bars", report.bars},
                                   {"result", report.cls.whole_result_doc},
                                   {"titled", report.titled},
                                   {"figure", report.figure}})};
    m.impl = [report, k = PlotMetricsKeys(m, report.cls)](const Args& a) { return plot_metrics(report, k, a); };
    return m;
}

}  // namespace

Method fairness_plot_metrics() { return plot_metrics_method(kFairnessPlot); }
Method comparison_plot_metrics() { return plot_metrics_method(kComparisonPlot); }

}  // namespace zelqa::fairness

// FairnessComp.plot_metrics: grouped bars, one group per group pair and one bar per model.
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_figures.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

// a[1] to a[5] follow the registered parameters (fairness_result, metric_name, metric_threshold,
// return_fig, figsize), and a[0] goes to comparison_inputs beside the result.
py::object comparison_plot_metrics_impl(const Args& a) {
    // An explicit None gets the same (8, 6) as the registered default, so figsize=None still gives
    // an 8 by 6 inch figure.
    py::object figsize = a[5].is_none() ? py::object(py::make_tuple(8, 6)) : a[5];

    // every input is checked, and the frame built, before the figure opens
    const Comparison c = comparison_inputs(a[0], a[1], ResultKind::whole_data, "plot_metrics");
    // The comparison title table names only SMD, AIR, Precision and Recall, so "TNR" or "NPV"
    // stays its own title here.
    py::object title = metric_title(a[2], TitleTable::comparison);
    py::object label = metric_label(a[2]);
    // with_models true also reserves "Model Name", the hue column of the plotted view, so such a
    // label raises ValueError before any figure opens.
    require_free_label(label, /*with_models=*/true, "plot_metrics");
    py::object view = pair_metric_view(pair_metric_frame(a, c.registry, c.results), label);
    // Argument order is threshold a[3], figsize, then return_fig a[4].
    return metric_bar_figure(a, view, label, title, a[3], figsize, a[4]);
}

constexpr const char* kDoc = R"doc(Bar plot of one metric for every group pair, one bar per model.

Parameters
----------
fairness_result : dict of str to list of float
    The comparison result that ``FairnessComp.metrics`` returned: model name
    to that model's metric result list, entry i the metric of group pair i.
metric_name : str
    Metric label: "SMD", "AIR", "Precision" or "Recall" choose the title
    (another label is its own title); "SMD" is shown as "SMD(%)".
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
    None. The bars of each group pair stand over its label "index
    (category)", one per model in the order of ``fairness_result``, with a
    legend of the model names.
)doc";

}  // namespace

Method comparison_plot_metrics() {
    // The impl reads arguments by position, so this list's order must match the indices used in
    // comparison_plot_metrics_impl.
    return {"plot_metrics",
            {"fairness_result", "metric_name", {"metric_threshold", py::none()}, {"return_fig", py::bool_(false)},
             {"figsize", py::make_tuple(8, 6)}},
            comparison_plot_metrics_impl,
            kDoc};
}

}  // namespace zelqa::fairness

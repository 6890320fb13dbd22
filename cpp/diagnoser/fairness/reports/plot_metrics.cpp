// Fairness.plot_metrics: one bar per group pair over its pair label, with an optional threshold line.
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_figures.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

py::object plot_metrics_impl(const Args& a) {
    py::object figsize = a[5].is_none() ? py::object(py::make_tuple(8, 6)) : a[5];

    // every input is checked, and the frame built, before the figure opens
    const SingleModel m = single_model_inputs(a[0], a[1], ResultKind::whole_data, "plot_metrics");
    py::object title = metric_title(a[2], TitleTable::single_model);
    py::object label = metric_label(a[2]);
    require_free_label(label, /*with_models=*/false, "plot_metrics");
    py::object view = pair_metric_view(pair_metric_frame(a, m.registry, m.results), label);
    return metric_bar_figure(a, view, label, title, a[3], figsize, a[4]);
}

constexpr const char* kDoc = R"doc(Bar plot of one metric, one bar per group pair.

Parameters
----------
result : list of float
    The metric result list that ``metrics_calculation`` returned without a
    segment frame: entry i is the metric of group pair i.
metric_name : str
    Metric label: "SMD", "AIR", "Precision", "Recall", "TNR" or "NPV" choose
    the title (another label is its own title); "SMD" is shown as "SMD(%)".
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
    None.
)doc";

}  // namespace

Method fairness_plot_metrics() {
    return {"plot_metrics",
            {"result", "metric_name", {"metric_threshold", py::none()}, {"return_fig", py::bool_(false)},
             {"figsize", py::make_tuple(8, 6)}},
            plot_metrics_impl,
            kDoc};
}

}  // namespace zelqa::fairness

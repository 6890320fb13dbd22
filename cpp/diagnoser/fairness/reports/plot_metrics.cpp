// Fairness.plot_metrics: one bar per group pair over its pair label, with an optional threshold line.
#include <string>

#include "bind/figures.hpp"
#include "bind/frames.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;
namespace figures = bind::figures;

struct Title {
    const char* label;
    const char* title;
};
constexpr Title kTitles[] = {
    {"SMD", "Standardized Mean Difference"}, {"AIR", "Adverse Impact Ratio"}, {"Precision", "Precision Ratio"},
    {"Recall", "Recall Ratio"},              {"TNR", "True Negative Rate"},   {"NPV", "Negative Predictive Value"},
};

// The title of a metric label; a label outside the table is its own title.
py::object title_of(const py::handle& metric_name) {
    if (PyUnicode_Check(metric_name.ptr())) {
        const std::string name = metric_name.cast<std::string>();
        for (const Title& t : kTitles) {
            if (name == t.label) return py::str(t.title);
        }
    }
    return py::str(metric_name);
}

py::object plot_metrics_impl(const Args& a) {
    const py::object& self = a[0];
    const py::object& metric_threshold = a[3];
    py::object figsize = a[5].is_none() ? py::object(py::make_tuple(8, 6)) : a[5];
    require_fitted(self, "plot_metrics");

    // every input is checked, and the frame built, before the figure opens
    const Registry registry = registry_of(self);
    py::list entries = checked_entries(a[1], registry, ResultKind::whole_data, "plot_metrics");
    py::object title = title_of(a[2]);
    py::object label = metric_label(a[2]);
    for (const char* taken : {"Group Index", "Group Category", "Reference Group", "Protected Group", "x"}) {
        if (py::str(taken).equal(label)) {
            throw py::value_error("plot_metrics: metric_name " + py::repr(label).cast<std::string>() +
                                  " is the name of another column of the plotted frame; choose another label");
        }
    }
    py::object data = pair_metric_view(pair_metric_frame(a, registry, {{py::none(), entries}}), label);

    figures::Figure figure = figures::subplots(a, figsize);
    return figures::drawing(a, figure.fig, [&] {
        py::kwargs bars;
        bars["data"] = data;
        bars["x"] = "x";
        bars["y"] = label;
        bars["ax"] = figure.ax;
        figures::barplot(a, bars);
        figures::set_title(figure.ax, title, 15);
        figures::set_ylabel(figure.ax, label, 12);
        figures::set_xlabel(figure.ax, py::str(""));
        if (!metric_threshold.is_none()) figures::threshold_line(a, metric_threshold);
        figures::finish(a);
        return bind::truthy(a[4]) ? figure.fig : py::none();
    });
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

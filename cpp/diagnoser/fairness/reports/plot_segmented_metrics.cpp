// Fairness.plot_segmented_metrics: a two-column grid of bar charts, one panel per group pair, the
// segments along x, every panel on the same y scale.
#include <cmath>
#include <string>

#include "bind/figures.hpp"
#include "bind/frames.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;
namespace frames = bind::frames;
namespace figures = bind::figures;

py::object plot_segmented_metrics_impl(const Args& a) {
    const py::object& self = a[0];
    const py::object& metric_threshold = a[3];
    require_fitted(self, "plot_segmented_metrics");
    const Registry registry = registry_of(self);
    py::list entries = checked_entries(a[1], registry, ResultKind::segmented, "plot_segmented_metrics");
    py::object label = metric_label(a[2]);
    const std::vector<ModelResult> results = {{py::none(), entries}};
    require_segment_rows(results, "plot_segmented_metrics");

    py::object frame = segmented_result_frame(a, registry, results, a[4]).frame;
    frames::assign(frame, py::str("segment_index"),
                   frames::astype(frames::column(frame, "segment_index"), frames::builtin("int")));
    frame = frames::sort_by(frame, frames::names({"segment_index", "group_index"}));

    // panel groups: (category, protected group) in order of their first rows
    py::object panels = frames::select(frame, frames::names({"category", "protected"})).attr("drop_duplicates")();
    py::list groups = py::list(panels.attr("itertuples")(py::arg("index") = false, py::arg("name") = py::none()));

    // one y scale for every panel, from 0 to 1 at least; missing values ignored
    py::object metrics = frames::column(frame, "metrics");
    const double largest = metrics.attr("max")().cast<double>();
    const double smallest = metrics.attr("min")().cast<double>();
    if (std::isinf(largest) || std::isinf(smallest)) {
        throw py::value_error("plot_segmented_metrics: a metric value is infinite; bars of infinite height "
                              "cannot be drawn");
    }
    const double upper = 1.1 * largest > 1 ? 1.1 * largest : 1.0;
    const double lower = 1.1 * smallest < 0 ? 1.1 * smallest : 0.0;

    figures::PanelGrid grid = figures::panel_grid(a, groups.size(), a[6]);
    return figures::drawing(a, grid.fig, [&] {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            py::tuple group = groups[i];
            py::object own = frames::column(frame, "category").attr("__eq__")(group[0]).attr("__and__")(
                frames::column(frame, "protected").attr("__eq__")(group[1]));
            py::object rows = frame.attr("loc")[own];
            py::object ax = grid.axes[i];

            py::kwargs bars;
            bars["data"] = rows;
            bars["x"] = "segment_index";
            bars["y"] = "metrics";
            bars["orient"] = "v";
            bars["ax"] = ax;
            bars["color"] = "#1f77b4";
            figures::barplot(a, bars);
            figures::set_ylim(ax, lower, upper);
            if (figures::panel_column(i) == 0) {
                figures::set_ylabel(ax, label, 12);
            } else {
                figures::set_ylabel(ax, py::str(""));
            }
            figures::set_xlabel(ax, py::str("Segment"), 12);
            py::object first = rows.attr("iloc")[py::int_(0)];
            std::string title = "Group: " + py::str(first["group_index"]).cast<std::string>() + " (" +
                                py::str(first["category"]).cast<std::string>() + ")";
            figures::set_title(ax, py::str(title), 15);
            if (!metric_threshold.is_none()) figures::threshold_line(ax, metric_threshold);
        }
        figures::finish(a);
        return bind::truthy(a[5]) ? grid.fig : py::none();
    });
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

#include "diagnoser/fairness/reports/report_figures.hpp"

#include <cmath>
#include <iterator>
#include <string>

#include "bind/figures.hpp"
#include "bind/frames.hpp"
#include "bind/pyutil.hpp"

namespace zelqa::fairness::reports {

namespace frames = bind::frames;
namespace figures = bind::figures;

namespace {

struct Title {
    const char* label;
    const char* title;
};
// The comparison plot titles only the first four.
constexpr Title kTitles[] = {
    {"SMD", "Standardized Mean Difference"}, {"AIR", "Adverse Impact Ratio"},
    {"Precision", "Precision Ratio"},        {"Recall", "Recall Ratio"},
    {"TNR", "True Negative Rate"},           {"NPV", "Negative Predictive Value"},
};
constexpr std::size_t kComparisonTitles = 4;

bool has_column(const py::handle& frame, const char* name) {
    return bind::contains(frame.attr("columns"), py::str(name));
}

// The rows numbered 0, 1, ... for drawing.  seaborn leaves out the rows of a missing metric (an
// empty bar) and realigns the rest by row label, which fails on repeated labels: every row of a pair
// metric frame is labelled 0, and one model's segmented blocks each start again at 0.
py::object renumbered(const py::object& frame) { return frame.attr("reset_index")(py::arg("drop") = true); }

// An empty title on the legend that a hued bar chart made.
void blank_legend_title(const py::handle& ax) {
    py::object legend = ax.attr("legend_");
    if (!legend.is_none()) legend.attr("set_title")(py::str(""));
}

// One colour per model, fixed for the whole grid: seaborn's default hue colours (its palette, or
// husl beyond the palette's length) given to the models in the comparison result's order.  Left to
// each panel, seaborn would colour a panel's models by their order in that panel, and a model could
// change colour from panel to panel.
py::object model_palette(const Args& a, const py::object& frame) {
    py::object sns = a.global("sns");
    py::list levels = py::list(frames::column(frame, "model").attr("unique")());
    const std::size_t n = levels.size();
    const std::size_t cycle = py::len(sns.attr("utils").attr("get_color_cycle")());
    py::list colours =
        py::list(n <= cycle ? sns.attr("color_palette")(py::none(), n) : sns.attr("color_palette")("husl", n));
    py::dict palette;
    for (std::size_t i = 0; i < n; ++i) palette[levels[i]] = colours[i];
    return palette;
}

// The panel's rows as seaborn should aggregate them: a bar of several rows (pairs sharing the panel)
// without its missing values, since seaborn 0.12 bootstraps its error bar over them and numpy warns
// of the mean of an empty resample ("Mean of empty slice"); seaborn 0.13 leaves them out itself.  A
// bar of missing values alone keeps one of them, so every (segment, model) still has a row: the slots,
// their order, the legend and the dodging stay as they are.
py::object rows_to_aggregate(const py::object& rows, bool models) {
    py::list keys = frames::names({"segment_index"});
    if (models) keys.append(py::str("model"));
    py::object missing = frames::column(rows, "metrics").attr("isna")();
    py::object repeated = rows.attr("duplicated")(keys);
    if (!bind::truthy(missing.attr("any")()) || !bind::truthy(repeated.attr("any")())) return rows;
    py::list bars;
    for (py::handle key : keys) bars.append(rows[key]);
    py::object valued = missing.attr("__invert__")();
    py::object bar_has_value = valued.attr("groupby")(bars, py::arg("sort") = false, py::arg("dropna") = false)
                                   .attr("transform")("any")
                                   .attr("astype")(frames::builtin("bool"));
    // a value, or the first row of a bar without any
    py::object first_without = bar_has_value.attr("__invert__")().attr("__and__")(repeated.attr("__invert__")());
    return rows.attr("loc")[valued.attr("__or__")(first_without)];
}

}  // namespace

PlotOptions plot_options(const Args& a, const PlotKeys& k) {
    return {a[k.metric_threshold], a[k.figsize], a[k.return_fig]};
}

py::object metric_title(const py::handle& metric_name, TitleTable table) {
    if (PyUnicode_Check(metric_name.ptr())) {
        const std::string name = metric_name.cast<std::string>();
        const std::size_t rows = table == TitleTable::comparison ? kComparisonTitles : std::size(kTitles);
        for (std::size_t i = 0; i < rows; ++i) {
            if (name == kTitles[i].label) return py::str(kTitles[i].title);
        }
    }
    return py::str(metric_name);
}

void require_free_label(const py::handle& label, bool with_models, const char* method) {
    for (const char* taken :
         {"Group Index", "Model Name", "Group Category", "Reference Group", "Protected Group", "x"}) {
        if (!with_models && std::string(taken) == "Model Name") continue;
        if (py::str(taken).equal(label)) {
            throw py::value_error(std::string(method) + ": metric_name " + bind::repr_text(label) +
                                  " is the name of another column of the plotted frame; choose another label");
        }
    }
}

py::object metric_bar_figure(const Args& a, const py::object& view, const py::object& label, const py::object& title,
                             const PlotOptions& plot) {
    const bool models = has_column(view, "Model Name");
    py::object data = renumbered(view);
    figures::Figure figure = figures::subplots(a, plot.figsize);
    return figures::drawing(a, figure.fig, [&] {
        py::kwargs bars;
        bars["data"] = data;
        bars["x"] = "x";
        bars["y"] = label;
        if (models) bars["hue"] = "Model Name";
        bars["ax"] = figure.ax;
        py::object ax = figures::barplot(a, bars);
        if (models) blank_legend_title(ax);
        figures::set_title(figure.ax, title, 15);
        figures::set_ylabel(figure.ax, label, 12);
        figures::set_xlabel(figure.ax, py::str(""));
        if (!plot.metric_threshold.is_none()) figures::threshold_line(a, plot.metric_threshold);
        figures::finish(a);
        return bind::truthy(plot.return_fig) ? figure.fig : py::none();
    });
}

py::object segment_grid_figure(const Args& a, py::object frame, const py::object& label, const PlotOptions& plot,
                               const char* method) {
    const bool models = has_column(frame, "model");
    py::object palette = models ? model_palette(a, frame) : py::object(py::none());
    frames::assign(frame, py::str("segment_index"),
                   frames::astype(frames::column(frame, "segment_index"), frames::builtin("int")));
    // one model: by segment, then pair; models: by segment alone, so that within a panel the models
    // keep the comparison result's order (and so their colours and legend order)
    frame = renumbered(models ? frames::sort_by(frame, py::str("segment_index"))
                              : frames::sort_by(frame, frames::names({"segment_index", "group_index"})));

    // panel groups: (category, protected group) in order of their first rows
    py::object panels = frames::select(frame, frames::names({"category", "protected"})).attr("drop_duplicates")();
    py::list groups = py::list(panels.attr("itertuples")(py::arg("index") = false, py::arg("name") = py::none()));

    // one y scale for every panel, from 0 to 1 at least, stretched to 1.1 x the values beyond them;
    // missing values ignored
    py::object metrics = frames::column(frame, "metrics");
    const double largest = metrics.attr("max")().cast<double>();
    const double smallest = metrics.attr("min")().cast<double>();
    if (std::isinf(largest) || std::isinf(smallest)) {
        throw py::value_error(std::string(method) +
                              ": a metric value is infinite; bars of infinite height cannot be drawn");
    }
    const double upper = 1.1 * largest > 1 ? 1.1 * largest : 1.0;
    // a comparison takes its lower limit like one model's grid: bars below 0 must stay in view
    const double lower = 1.1 * smallest < 0 ? 1.1 * smallest : 0.0;

    figures::PanelGrid grid = figures::panel_grid(a, groups.size(), plot.figsize);
    return figures::drawing(a, grid.fig, [&] {
        for (std::size_t i = 0; i < groups.size(); ++i) {
            py::tuple group = groups[i];
            py::object own = frames::column(frame, "category")
                                 .attr("__eq__")(group[0])
                                 .attr("__and__")(frames::column(frame, "protected").attr("__eq__")(group[1]));
            py::object rows = frame.attr("loc")[own];
            py::object ax = grid.axes[i];

            py::kwargs bars;
            bars["data"] = rows_to_aggregate(rows, models);
            bars["x"] = "segment_index";
            bars["y"] = "metrics";
            if (models) {
                bars["hue"] = "model";
                bars["palette"] = palette;
            }
            bars["orient"] = "v";
            bars["ax"] = ax;
            if (!models) bars["color"] = "#1f77b4";
            py::object drawn = figures::barplot(a, bars);
            if (models) blank_legend_title(drawn);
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
            if (!plot.metric_threshold.is_none()) figures::threshold_line(ax, plot.metric_threshold);
        }
        figures::finish(a);
        return bind::truthy(plot.return_fig) ? grid.fig : py::none();
    });
}

}  // namespace zelqa::fairness::reports

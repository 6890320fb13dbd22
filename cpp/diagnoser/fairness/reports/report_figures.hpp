// The figure steps of the report plots, written once for both classes: the title table, the metric
// bar chart and the segmented panel grid.  A frame with a model column is drawn with one bar per
// model (seaborn's hue, its default palette) and a legend of the model names under an empty title;
// that column is the only difference between the two.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/class_builder.hpp"

namespace zelqa::fairness::reports {

namespace py = pybind11;
using bind::Args;
using bind::Key;
using bind::Method;

// The bar charts' title table: six labels for one model, the first four for a comparison.  A label
// outside the table is its own title.
enum class TitleTable { single_model, comparison };
py::object metric_title(const py::handle& metric_name, TitleTable table);

// The options every report plot takes, read through the plot's keys: the height of the dashed red
// threshold line (None draws none), the figure size and whether the figure is returned.
struct PlotOptions {
    py::object metric_threshold;
    py::object figsize;
    py::object return_fig;
};
struct PlotKeys : bind::Keys {
    using Keys::Keys;
    Key metric_threshold = key("metric_threshold"), figsize = key("figsize"), return_fig = key("return_fig");
};
PlotOptions plot_options(const Args& a, const PlotKeys& k);

// ValueError when the metric label names another column of the plotted pair metric frame (the bars
// would read the wrong column).
void require_free_label(const py::handle& label, bool with_models, const char* method);

// The bar chart of a pair metric view (pair_metric_view): one bar per row over its pair label "x"
// (none for a missing value), hued by "Model Name" when the view has it; title at font size 15, the
// metric label as y label at 12, no x label, the threshold line; then tight_layout and show.  Returns
// the figure when `return_fig` is true.  A step that fails closes the figure.
py::object metric_bar_figure(const Args& a, const py::object& view, const py::object& label, const py::object& title,
                             const PlotOptions& plot);

// The two-column panel grid of a segmented result frame: the segment index made an integer, the rows
// sorted by it (then by pair index for one model), one panel per (category, protected group) in order
// of first rows, the bars of each segment index (for a comparison one per model, hued, each model in
// one colour in every panel, with a legend under an empty title), one y scale for every panel (from 0,
// or from 1.1 x a negative smallest value, to 1 or 1.1 x the largest value), titles
// "Group: i (category)", the metric label on the left column, the threshold line in every panel; then
// tight_layout and show.  A missing value draws no bar; infinite values are refused before the figure
// opens.
py::object segment_grid_figure(const Args& a, py::object frame, const py::object& label, const PlotOptions& plot,
                               const char* method);

}  // namespace zelqa::fairness::reports

// matplotlib/seaborn figure steps for the report plots.  pyplot and seaborn are the module's own
// `plt` and `sns`, looked up when the step runs (so a patched pyplot.show is the one called).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

#include "bind/class_builder.hpp"

namespace zelqa::bind::figures {

namespace py = pybind11;

// A figure with a single axes: plt.subplots(figsize=figsize).
struct Figure {
    py::object fig;
    py::object ax;
};
Figure subplots(const Args& a, const py::handle& figsize);

// The two-column panel grid for `panels` (G >= 1) panels: one plt.subplots(R, 2, figsize=...) call
// with R = (G - 1) // 2 + 1 rows; `figsize` None gives (12, R * 4.5).  axes[i] is panel i's axes
// (row i // 2, column i % 2); when G is odd the grid's last axes is switched off and not listed.
struct PanelGrid {
    py::object fig;
    py::list axes;  // G axes, in panel order
    std::size_t rows = 0;
};
PanelGrid panel_grid(const Args& a, std::size_t panels, const py::handle& figsize);
// Column of panel i in the grid: 0 left, 1 right.
inline std::size_t panel_column(std::size_t i) { return i % 2; }

// sns.barplot(**kwargs); returns the axes it drew on.
py::object barplot(const Args& a, const py::kwargs& kwargs);

// Axes text; fontsize <= 0 keeps matplotlib's default size.
void set_title(const py::handle& ax, const py::handle& text, double fontsize);
void set_xlabel(const py::handle& ax, const py::handle& text, double fontsize = 0);
void set_ylabel(const py::handle& ax, const py::handle& text, double fontsize = 0);
void set_ylim(const py::handle& ax, double lower, double upper);
// ax.set_xticks(positions) then ax.set_xticklabels(labels, rotation=rotation).
void set_xticklabels(const py::handle& ax, const py::handle& positions, const py::handle& labels, double rotation = 0);
// ax.twinx(): a second y axis sharing the x axis.
py::object twinx(const py::handle& ax);

// The dashed red threshold line across an axes at height y (ax.axhline).
void threshold_line(const py::handle& ax, const py::handle& y);
// The same line on pyplot's current axes (plt.axhline).
void threshold_line(const Args& a, const py::handle& y);

// plt.tight_layout(), then plt.show().
void finish(const Args& a);

// plt.close(fig), never throwing (used while another error is on its way out).
void close_quietly(const Args& a, const py::handle& fig) noexcept;

// Runs `draw`; when it throws, the figure is closed before the error goes on, so a failed plot
// leaves no half-drawn figure behind.
template <class Draw>
auto drawing(const Args& a, const py::handle& fig, Draw&& draw) -> decltype(draw()) {
    try {
        return std::forward<Draw>(draw)();
    } catch (...) {
        close_quietly(a, fig);
        throw;
    }
}

}  // namespace zelqa::bind::figures

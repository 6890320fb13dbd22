/*
 * Thin wrappers over pyplot and seaborn calls for report figures, each looking up `plt` or `sns`
 * through Args when it runs. subplots and panel_grid create figures, the axes setters, twinx and
 * threshold_line draw on them, and finish lays out and shows the result. panel_grid builds its
 * axes list inside drawing, so a failure there closes the new figure through close_quietly, which
 * keeps whichever Python error is pending.
 */
#include "bind/figures.hpp"

namespace zelqa::bind::figures {

Figure subplots(const Args& a, const py::handle& figsize) {
    py::tuple made = a.global("plt").attr("subplots")(py::arg("figsize") = figsize);
    return {made[0], made[1]};
}

PanelGrid panel_grid(const Args& a, std::size_t panels, const py::handle& figsize) {
    if (panels == 0) throw py::value_error("a panel grid needs at least one panel");
    // Ceiling of panels / 2: 1 panel gives 1 row, 4 panels give 2 rows, 5 panels give 3; zero is
    // rejected above because panels - 1 would wrap around.
    const std::size_t rows = (panels - 1) / 2 + 1;
    // The default height is 4.5 per row, so 3 rows give (12, 13.5).
    py::object size = figsize.is_none() ? py::object(py::make_tuple(12, static_cast<double>(rows) * 9.0 / 2.0))
                                        : py::reinterpret_borrow<py::object>(figsize);
    py::tuple made = a.global("plt").attr("subplots")(rows, 2, py::arg("figsize") = size);
    PanelGrid grid;
    grid.fig = made[0];
    grid.rows = rows;
    // ravel flattens the rows-by-2 axes array (also the one-row case), so index i is row i / 2,
    // column i % 2.
    py::list all = py::list(made[1].attr("ravel")().attr("tolist")());  // row by row
    return drawing(a, grid.fig, [&] {
        // With an odd count the last cell is spare: 5 panels fill 5 of 6 cells, so the sixth is
        // switched off and the loop lists only the first five.
        if (panels % 2 == 1) all[all.size() - 1].attr("axis")("off");
        for (std::size_t i = 0; i < panels; ++i) grid.axes.append(all[i]);
        return grid;
    });
}

py::object barplot(const Args& a, const py::kwargs& kwargs) { return a.global("sns").attr("barplot")(**kwargs); }

namespace {
void set_text(const py::handle& ax, const char* setter, const py::handle& text, double fontsize) {
    // A fontsize of zero or less leaves the keyword out, so matplotlib picks the size.
    if (fontsize > 0) {
        ax.attr(setter)(text, py::arg("fontsize") = fontsize);
    } else {
        ax.attr(setter)(text);
    }
}
}  // namespace

void set_title(const py::handle& ax, const py::handle& text, double fontsize) {
    set_text(ax, "set_title", text, fontsize);
}
void set_xlabel(const py::handle& ax, const py::handle& text, double fontsize) {
    set_text(ax, "set_xlabel", text, fontsize);
}
void set_ylabel(const py::handle& ax, const py::handle& text, double fontsize) {
    set_text(ax, "set_ylabel", text, fontsize);
}
void set_ylim(const py::handle& ax, double lower, double upper) { ax.attr("set_ylim")(lower, upper); }

void set_xticklabels(const py::handle& ax, const py::handle& positions, const py::handle& labels, double rotation) {
    ax.attr("set_xticks")(positions);
    ax.attr("set_xticklabels")(labels, py::arg("rotation") = rotation);
}

py::object twinx(const py::handle& ax) { return ax.attr("twinx")(); }

void threshold_line(const py::handle& ax, const py::handle& y) {
    ax.attr("axhline")(y, py::arg("linestyle") = "--", py::arg("color") = "r");
}

void threshold_line(const Args& a, const py::handle& y) {
    a.global("plt").attr("axhline")(y, py::arg("linestyle") = "--", py::arg("color") = "r");
}

void finish(const Args& a) {
    py::object plt = a.global("plt");
    plt.attr("tight_layout")();
    plt.attr("show")();
}

void close_quietly(const Args& a, const py::handle& fig) noexcept {
    // keep the error that is on its way out: closing must neither replace nor lose it
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    // Fetching clears the pending error, so the close call runs with no error set; it is put back
    // below.
    PyErr_Fetch(&type, &value, &trace);
    try {
        a.global("plt").attr("close")(fig);
    } catch (...) {}
    // Drops any error the failed close left, before PyErr_Restore hands the three fetched
    // references back.
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
}

}  // namespace zelqa::bind::figures

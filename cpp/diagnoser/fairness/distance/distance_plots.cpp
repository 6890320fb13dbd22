// The two distance plots: the marginal-distance grid of a prediction_distance result (one panel per
// group pair that is not a weighted pair, distances as bars largest first, feature importances as a
// line on a twin axis) and the two overlaid histograms of a distribution-shift result.
//
// Every input is read and checked before a figure is opened, so a refused call leaves no figure.
#include "bind/arrays.hpp"
#include "bind/figures.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/group_registry.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace zelqa::fairness {

namespace {

namespace figures = bind::figures;

constexpr const char* kBarColor = "#1f77b4";
constexpr const char* kLineColor = "#e28743";

constexpr const char* kMarginalDoc =
    R"doc(Draw a prediction_distance result as a grid of bar plots, one panel per group pair.

Each panel shows one group pair that is not a weighted pair: the distance of every feature as
a bar, largest first, and the feature importances as a line on a second y axis. Panels fill a
grid of two columns. Nothing is drawn when there is no such pair.

Parameters
----------
result : dict
    A result of prediction_distance to which result["value"]["vi"] has been added: a data
    frame with the columns "Feature Name" and "Importance" listing every feature of the result
    (the first row of a feature is used).
figsize : tuple of (float, float), default None
    The figure size in inches; None gives 12 wide and 4.5 per row of panels high.

Returns
-------
None
)doc";

constexpr const char* kShiftDoc = R"doc(Draw a distribution-shift result as two overlaid density histograms.

Parameters
----------
result : dict
    result["value"] holds "reference distance" and "protected distance" (one-dimensional
    samples of numbers), "distance_title" (text) and "distance_value" (a number, shown in the
    title rounded to four decimals).
figsize : tuple of (float, float), default (8, 6)
    The figure size in inches.

Returns
-------
None
)doc";

std::string text_of(const py::handle& obj) { return py::str(obj).cast<std::string>(); }

// PyFloat_AsDouble accepts floats and objects convertible to float, and it returns -1.0 with an
// error set when it fails. Because -1.0 is also a valid result, the error is checked as well. The
// Python error is cleared before a TypeError that quotes the object is raised.
double number_of(const py::handle& obj, const char* what) {
    const double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be a number; got " + bind::repr_text(obj));
    }
    return v;
}

// One panel's data, in drawing order.
struct Panel {
    // The category of the group pair whose distances this panel shows; its text appears in the
    // panel title.
    py::object category;
    py::list names;  // feature names as text
    py::list distances;
    // Holds one entry for each name once marginal_panels returns, because a feature without an
    // importance aborts the whole call.
    py::list importances;
};

// result["value"]["vi"]: the first importance of every feature name.
py::dict first_importances(const py::object& value) {
    // A missing 'vi' key gets a ValueError that says what to add, instead of a bare KeyError.
    if (!bind::contains(value, py::str("vi"))) {
        throw py::value_error(
            "plot_marginal_distance: result['value'] has no 'vi' entry; add the feature importances "
            "as a data frame with the columns 'Feature Name' and 'Importance'");
    }
    py::object vi = value["vi"];
    for (const char* column : {"Feature Name", "Importance"}) {
        // The hasattr test means an object that is not a frame also gets this ValueError rather
        // than an AttributeError.
        if (!py::hasattr(vi, "columns") || !bind::contains(vi.attr("columns"), py::str(column))) {
            throw py::value_error(std::string("plot_marginal_distance: result['value']['vi'] must be a data "
                                              "frame with the columns 'Feature Name' and 'Importance'; "
                                              "it has no '") +
                                  column + "' column");
        }
    }
    py::list names = bind::new_list(vi["Feature Name"]);
    py::list importances = bind::new_list(vi["Importance"]);
    py::dict first;
    // Duplicate feature names keep their first importance. For example, names [a, b, a] with
    // importances [0.3, 0.1, 0.9] give {a: 0.3, b: 0.1}.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!first.contains(names[i])) first[names[i]] = importances[i];
    }
    return first;
}

// Distances largest first (the reverse of an ascending sort, so NaN comes first); equal distances
// keep the features' order.
std::vector<std::size_t> largest_first(const std::vector<double>& d) {
    // In the comparator, NaN sorts before any number, two NaNs compare equal, and the stable sort
    // keeps tied features in input order. For example, d = [0.2, NaN, 0.5, 0.2] gives the order
    // [1, 2, 0, 3].
    std::vector<std::size_t> order(d.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&d](std::size_t i, std::size_t j) {
        if (std::isnan(d[i]) || std::isnan(d[j])) return std::isnan(d[i]) && !std::isnan(d[j]);
        return d[i] > d[j];
    });
    return order;
}

std::vector<Panel> marginal_panels(const py::list& shown, const py::object& value) {
    // Entries are matched to the shown categories by position. Extra trailing entries are ignored,
    // and too few are refused before anything else is read.
    py::list entries = bind::new_list(value["distance_value"]);
    if (entries.size() < shown.size()) {
        throw py::value_error("plot_marginal_distance: result['value']['distance_value'] holds " +
                              std::to_string(entries.size()) + " pair entries, but " + std::to_string(shown.size()) +
                              " group pairs that are not weighted pairs are registered; compute the "
                              "result with prediction_distance on the current group pairs");
    }
    py::dict importance = first_importances(value);

    std::vector<Panel> panels;
    // Collects every feature without an importance across all panels, each one once, so a single
    // error names them all.
    py::list missing;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        py::list entry = bind::new_list(entries[k]);
        if (entry.size() != 2) {
            throw py::value_error(
                "plot_marginal_distance: each entry of result['value']['distance_value'] "
                "must be [feature_names, distances]");
        }
        py::list names = bind::new_list(entry[0]);
        py::list values = bind::new_list(entry[1]);
        if (names.size() != values.size()) {
            throw py::value_error("plot_marginal_distance: pair entry " + std::to_string(k) + " has " +
                                  std::to_string(names.size()) + " feature names but " + std::to_string(values.size()) +
                                  " distances");
        }
        std::vector<double> d;
        // Every distance must convert to a number; otherwise the TypeError from number_of stops
        // the call.
        for (py::handle v : values) d.push_back(number_of(v, "a distance"));
        Panel panel;
        panel.category = shown[k];
        for (const std::size_t i : largest_first(d)) {
            py::object name = names[i];
            // The bar labels are the text of each name, but the original name object stays the key
            // for the importance lookup.
            panel.names.append(py::str(name));
            panel.distances.append(py::float_(d[i]));
            if (importance.contains(name)) {
                panel.importances.append(importance[name]);
            } else if (!bind::contains(missing, name)) {
                missing.append(name);
            }
        }
        panels.push_back(std::move(panel));
    }
    // Raised only after all panels are built, so that the message lists every feature that lacks
    // an importance.
    if (py::len(missing) != 0) {
        throw py::value_error("plot_marginal_distance: result['value']['vi'] has no 'Feature Name' row for " +
                              bind::repr_text(missing));
    }
    return panels;
}

void draw_panel(const py::object& plt, const py::object& ax, const Panel& panel, std::size_t k,
                const py::object& title) {
    // The twin axis shares the x axis with the bars, so each importance point sits over its
    // feature's bar.
    py::object twin = ax.attr("twinx")();
    ax.attr("bar")(panel.names, panel.distances, py::arg("color") = kBarColor, py::arg("label") = "Distance");
    twin.attr("plot")(panel.names, panel.importances, py::arg("color") = kLineColor, py::arg("label") = "VI");
    py::tuple bars = ax.attr("get_legend_handles_labels")();
    py::tuple line = twin.attr("get_legend_handles_labels")();
    // Merges the handles of both axes into one legend on the bar axis; loc 0 lets matplotlib pick
    // the best place.
    ax.attr("legend")(bars[0] + line[0], bars[1] + line[1], py::arg("loc") = 0);
    ax.attr("set_title")("Protected vs. Reference | Group: " + std::to_string(k) + " (" + text_of(panel.category) + ")",
                         py::arg("fontsize") = 14);
    ax.attr("set_ylabel")(title, py::arg("fontsize") = 12);
    twin.attr("set_ylabel")("VI", py::arg("fontsize") = 12);
    ax.attr("set_xlabel")("", py::arg("color") = kBarColor, py::arg("fontsize") = 12);
    // the tick labels have their text only once the figure has been drawn
    plt.attr("draw")();
    // Pins the tick positions to their current values before the labels are replaced, so that the
    // rotated labels stay on those ticks.
    ax.attr("set_xticks")(ax.attr("get_xticks")());
    ax.attr("set_xticklabels")(ax.attr("get_xticklabels")(), py::arg("rotation") = 45, py::arg("ha") = "right");
}

// The keys of both plots' parameters.
struct DistancePlotKeys : bind::Keys {
    using Keys::Keys;
    Key result = key("result"), figsize = key("figsize");
};

py::object plot_marginal_distance_impl(const Args& a, const DistancePlotKeys& k) {
    const py::object& self = a.self();
    const py::object& result = a[k.result];
    const py::object& figsize = a[k.figsize];

    // Shown categories are those not in weighted_group, in registration order. When there are
    // none, None is returned before result is read, so even a malformed result passes.
    py::object weighted = self.attr("weighted_group");
    py::list shown;
    for (py::handle category : bind::new_list(self.attr("group_categories"))) {
        if (!bind::contains(weighted, category)) shown.append(category);
    }
    if (shown.empty()) return py::none();

    py::object value = result["value"];
    py::object title = value["distance_title"];
    // All panels are built and checked here, before plt is touched, so a refused call opens no
    // figure.
    const std::vector<Panel> panels = marginal_panels(shown, value);

    py::object plt = a.global("plt");
    const figures::PanelGrid grid = figures::panel_grid(a, panels.size(), figsize);
    return figures::drawing(a, grid.fig, [&] {
        // The panel index k becomes the group number in each panel's title, counted from 0.
        for (std::size_t k = 0; k < panels.size(); ++k) draw_panel(plt, grid.axes[k], panels[k], k, title);
        figures::finish(a);
        return py::none();
    });
}

// A histogram sample: numbers, NaN left to matplotlib (which leaves it out); no infinite value and at
// least one number, which a density histogram needs.
py::object histogram_sample(const py::object& values, const char* name) {
    const std::string what = std::string("plot_distance_distribution_shift: result['value']['") + name + "']";
    // The checked sample's owner object is returned, so the histogram draws the same numbers that
    // were checked.
    const bind::DoubleView v = bind::as_doubles(values, what.c_str());
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < v.size; ++i) {
        if (std::isinf(v.data[i]))
            throw py::value_error(what + " holds an infinite value; a histogram needs finite numbers");
        // Counts the values that are not NaN. For example, [NaN, 1.0, NaN] counts 1 and is
        // accepted, while [NaN, NaN] counts 0 and is refused.
        numbers += static_cast<std::size_t>(!std::isnan(v.data[i]));
    }
    if (numbers == 0) throw py::value_error(what + " holds no number to draw");
    return v.owner;
}

py::object plot_distance_distribution_shift_impl(const Args& a, const DistancePlotKeys& k) {
    const py::object& result = a[k.result];
    const py::object& figsize = a[k.figsize];

    py::object value = result["value"];
    // All four keys are checked before any is read, so a missing key raises a KeyError that names
    // it along with the full expected set.
    for (const char* entry : {"reference distance", "protected distance", "distance_title", "distance_value"}) {
        if (!bind::contains(value, py::str(entry))) {
            const std::string message = std::string("plot_distance_distribution_shift: result['value'] lacks '") +
                                        entry +
                                        "'; a distribution-shift result holds 'reference distance', "
                                        "'protected distance', 'distance_title' and 'distance_value'";
            // The KeyError is set directly and rethrown, so Python sees a KeyError carrying this
            // message.
            PyErr_SetString(PyExc_KeyError, message.c_str());
            throw py::error_already_set();
        }
    }
    py::object reference = histogram_sample(value["reference distance"], "reference distance");
    py::object protected_sample = histogram_sample(value["protected distance"], "protected distance");
    // distance_value must convert to a number, like a distance in the marginal plot.
    const double distance = number_of(value["distance_value"], "result['value']['distance_value']");
    // four decimals as numpy rounds them: times 10^4, to the nearest integer (ties to even), back
    const double rounded = std::nearbyint(distance * 1e4) / 1e4;
    // str.format puts in the str of distance_title and the repr of the rounded float, for example
    // "Distribution of distance (KS=0.1235)".
    py::object title =
        py::str("Distribution of distance ({}={})").attr("format")(value["distance_title"], py::float_(rounded));

    py::object plt = a.global("plt");
    // Each call opens a new figure of the given size; the default is (8, 6).
    plt.attr("figure")(py::arg("figsize") = figsize);
    // density=True scales each histogram to unit area, so samples of different sizes can be
    // compared. With alpha 0.5, the overlap of the two stays visible.
    plt.attr("hist")(reference, py::arg("density") = true, py::arg("alpha") = 0.5, py::arg("label") = "Reference");
    plt.attr("hist")(protected_sample, py::arg("density") = true, py::arg("alpha") = 0.5,
                     py::arg("label") = "Protected");
    plt.attr("legend")();
    plt.attr("xlabel")("Distance", py::arg("fontsize") = 12);
    plt.attr("title")(title, py::arg("fontsize") = 15);
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

}  // namespace

Method fairness_plot_marginal_distance() {
    Method m{"plot_marginal_distance", {"result", {"figsize", py::none()}}, {}, kMarginalDoc};
    // The keys are built from m once, so the implementation reads result and figsize by the keys
    // this registration defines.
    m.impl = [k = DistancePlotKeys(m)](const Args& a) { return plot_marginal_distance_impl(a, k); };
    return m;
}

Method fairness_plot_distance_distribution_shift() {
    // Unlike the marginal plot, figsize has a fixed default here and is passed to plt.figure as it
    // is.
    Method m{"plot_distance_distribution_shift", {"result", {"figsize", py::make_tuple(8, 6)}}, {}, kShiftDoc};
    m.impl = [k = DistancePlotKeys(m)](const Args& a) { return plot_distance_distribution_shift_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

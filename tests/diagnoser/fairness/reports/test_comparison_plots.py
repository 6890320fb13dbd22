"""What a user sees in the comparison bar plot and the comparison segmented plot grid."""
import matplotlib.pyplot as plt
import numpy as np
import pytest
import seaborn as sns
from matplotlib.colors import to_rgba
from report_checks import error_bars, seg_array, threshold_lines, ticks


def hue_colours(count):
    """The face colours seaborn gives the bars of `count` hue levels, in level order."""
    fig, ax = plt.subplots()
    sns.barplot(x=[0] * count, y=[1.0] * count, hue=[f"m{i}" for i in range(count)], ax=ax)
    colours = [container.patches[0].get_facecolor() for container in ax.containers]
    plt.close(fig)
    return colours


def bars(ax):
    """Bar heights per hue level (one container per model, in legend order); seaborn 0.12 stands an
    invisible bar of NaN height where a model has no row, 0.13 none."""
    return [[bar.get_height() for bar in container if not np.isnan(bar.get_height())]
            for container in ax.containers]


def assert_bars(ax, expected):
    got = bars(ax)
    assert [len(heights) for heights in got] == [len(heights) for heights in expected]
    for heights, want in zip(got, expected):
        np.testing.assert_allclose(heights, want, rtol=1e-12)


def legend(ax):
    return [t.get_text() for t in ax.legend_.get_texts()], ax.legend_.get_title().get_text()


# ---- comparison bar plot ------------------------------------------------------------------------

def test_bar_plot_groups_one_bar_per_model_over_each_pair(comp, shows):
    result = {"xgb": [0.5, 0.0, 1.25, 0.75], "lr": [1.0, 0.25, 0.5, 1.5]}
    fig = comp.plot_metrics(result, "AIR", return_fig=True)
    assert shows == [fig]
    (ax,) = fig.axes
    assert tuple(fig.get_size_inches()) == (8, 6)
    assert bars(ax) == [result["xgb"], result["lr"]]
    assert legend(ax) == (["xgb", "lr"], "")
    assert [c.patches[0].get_facecolor() for c in ax.containers] == hue_colours(2)  # seaborn's palette
    assert ticks(ax) == ["0 (gender)", "1 (race)", "2 (age)", "3 (By Weights)"]
    # the bars of one pair stand side by side over its label
    for pair in range(4):
        assert ax.containers[0][pair].get_x() + ax.containers[0][pair].get_width() == pytest.approx(
            ax.containers[1][pair].get_x())
    assert ax.get_title() == "Adverse Impact Ratio" and ax.title.get_fontsize() == 15
    assert ax.get_ylabel() == "AIR" and ax.yaxis.label.get_fontsize() == 12
    assert ax.get_xlabel() == ""
    assert threshold_lines(ax) == []


@pytest.mark.parametrize(
    "metric_name, title, ylabel",
    [
        ("SMD", "Standardized Mean Difference", "SMD(%)"),
        ("AIR", "Adverse Impact Ratio", "AIR"),
        ("Precision", "Precision Ratio", "Precision"),
        ("Recall", "Recall Ratio", "Recall"),
        # the comparison titles only these four: any other label is its own title
        ("TNR", "TNR", "TNR"),
        ("NPV", "NPV", "NPV"),
        ("air", "air", "air"),
    ],
)
def test_bar_plot_titles(comp, metric_name, title, ylabel):
    fig = comp.plot_metrics({"xgb": [1.0, 2.0, 3.0, 4.0], "lr": [2.0] * 4}, metric_name, return_fig=True)
    ax = fig.axes[0]
    assert (ax.get_title(), ax.get_ylabel()) == (title, ylabel)
    assert bars(ax)[0] == [1.0, 2.0, 3.0, 4.0]  # values are never scaled


@pytest.mark.parametrize(
    "result, shown",
    [
        # one model: one bar per pair, and still its legend
        ({"lr": [0.5] * 4}, ["lr"]),
        # the result's order is the bars' order; a model outside fairness_dict still gets its bars
        ({"rf": [0.25] * 4, "lr": [0.5] * 4, "xgb": [0.75] * 4}, ["rf", "lr", "xgb"]),
    ],
)
def test_models_are_drawn_as_the_result_lists_them(comp, result, shown):
    ax = comp.plot_metrics(result, "AIR", return_fig=True).axes[0]
    assert legend(ax) == (shown, "")
    assert bars(ax) == [result[name] for name in shown]
    assert ticks(ax) == ["0 (gender)", "1 (race)", "2 (age)", "3 (By Weights)"]  # from the first model


# ---- nothing half-drawn -------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.plot_metrics("No group selected", "AIR"),
        lambda c: c.plot_metrics({}, "AIR"),
        lambda c: c.plot_metrics([1.0] * 4, "AIR"),
        lambda c: c.plot_metrics({"xgb": [1.0] * 4, "lr": [1.0] * 3}, "AIR"),
        lambda c: c.plot_metrics({"xgb": [seg_array([[0.0, "a", 1.0]])] * 4}, "AIR"),
        lambda c: c.plot_metrics({"xgb": [1.0] * 4}, "Model Name"),
        lambda c: c.plot_segmented_metrics("Not support for regression", "AIR"),
        lambda c: c.plot_segmented_metrics({}, "AIR"),
        lambda c: c.plot_segmented_metrics({"xgb": [1.0] * 4}, "AIR"),
        lambda c: c.plot_segmented_metrics({"xgb": [seg_array([])] * 4}, "AIR"),
        lambda c: c.plot_segmented_metrics({"xgb": [seg_array([[0.0, "a", np.inf]])] * 4}, "AIR"),
    ],
)
def test_refused_plots_open_no_figure(comp, call, shows):
    with pytest.raises((TypeError, ValueError)):
        call(comp)
    assert plt.get_fignums() == [] and shows == []


@pytest.mark.parametrize("method", ["plot_metrics", "plot_segmented_metrics"])
def test_refused_before_fit_opens_no_figure(make_comparison, method):
    with pytest.raises(ValueError, match="no model to show"):
        getattr(make_comparison({}), method)({}, "AIR")
    assert plt.get_fignums() == []


# ---- comparison segmented plot grid -------------------------------------------------------------

def only(models, make_comparison, pairs):
    """A comparison whose first model keeps only the first `pairs` group pairs."""
    first = models["xgb"]
    for name in ("reference_groups", "protected_groups", "group_categories"):
        setattr(first, name, getattr(first, name)[:pairs])
    return make_comparison(models)


def test_grid_of_one_pair_shows_every_model_at_every_segment(models, make_comparison, shows):
    fc = only(models, make_comparison, 1)
    result = {
        "xgb": [seg_array([[0.0, "a", 0.2], [1.0, "b", 0.4], [2.0, "c", 0.6]])],
        "lr": [seg_array([[0.0, "a", 0.3], [1.0, "b", 0.5], [2.0, "c", 0.7]])],
    }
    fig = fc.plot_segmented_metrics(result, "AIR", return_fig=True)
    assert shows == [fig]
    left, right = fig.axes
    assert not right.axison and left.axison
    assert tuple(fig.get_size_inches()) == (12, 4.5)
    assert_bars(left, [[0.2, 0.4, 0.6], [0.3, 0.5, 0.7]])
    assert ticks(left) == ["0", "1", "2"]
    assert legend(left) == (["xgb", "lr"], "")
    assert [c.patches[0].get_facecolor() for c in left.containers] == hue_colours(2)
    assert left.get_title() == "Group: 0 (gender)" and left.title.get_fontsize() == 15
    assert left.get_ylabel() == "AIR" and left.yaxis.label.get_fontsize() == 12
    assert left.get_xlabel() == "Segment" and left.xaxis.label.get_fontsize() == 12
    assert left.get_ylim() == (0, 1)


def test_grid_of_three_pairs_has_two_rows(models, make_comparison):
    fc = only(models, make_comparison, 3)
    result = {name: [seg_array([[0.0, "a", 0.5]])] * 3 for name in ("xgb", "lr")}
    fig = fc.plot_segmented_metrics(result, "SMD", metric_threshold=0, return_fig=True)
    assert tuple(fig.get_size_inches()) == (12, 9.0)
    assert [ax.axison for ax in fig.axes] == [True, True, True, False]
    assert [ax.get_ylabel() for ax in fig.axes[:3]] == ["SMD(%)", "", "SMD(%)"]
    assert [ax.get_title() for ax in fig.axes[:3]] == ["Group: 0 (gender)", "Group: 1 (race)", "Group: 2 (age)"]
    for ax in fig.axes[:3]:
        (line,) = threshold_lines(ax)
        assert list(line.get_ydata()) == [0, 0] and to_rgba(line.get_color()) == to_rgba("r")
        assert legend(ax) == (["xgb", "lr"], "")


@pytest.mark.parametrize(
    "values, limits",
    [
        ([0.2, 0.8], (0, 1)),
        ([0.2, 1.5], (0, 1.1 * 1.5)),
        ([np.nan, 3.0], (0, 1.1 * 3.0)),
        ([0.0, 0.0], (0, 1)),
        # a value below 0 moves the shared lower limit down, as in one model's grid
        ([-0.5, 0.5], (1.1 * -0.5, 1)),
        ([0.1, -1e-9], (1.1 * -1e-9, 1)),
    ],
)
def test_y_scale_is_shared_by_models_and_panels(models, make_comparison, values, limits):
    fc = only(models, make_comparison, 2)
    result = {
        "xgb": [seg_array([[0.0, "a", values[0]]]), seg_array([[0.0, "a", 0.1]])],
        "lr": [seg_array([[0.0, "a", 0.1]]), seg_array([[0.0, "a", values[1]]])],
    }
    fig = fc.plot_segmented_metrics(result, "AIR", return_fig=True)
    for ax in fig.axes:
        assert ax.get_ylim() == pytest.approx(limits)


def test_negative_smd_of_two_regressors_stays_in_view(models, make_comparison):
    # standardized mean differences are percentages and often far below 0: every bar must lie
    # inside the panel, not under an axis that starts at 0
    fc = only(models, make_comparison, 1)
    result = {
        "xgb": [seg_array([["0", "0.0<=x<5.0", -84.0], ["1", "5.0<=x<=9.0", 12.5]])],
        "lr": [seg_array([["0", "0.0<=x<5.0", -159.0], ["1", "5.0<=x<=9.0", -3.0]])],
    }
    ax = fc.plot_segmented_metrics(result, "SMD", metric_threshold=0, return_fig=True).axes[0]
    lower, upper = ax.get_ylim()
    assert (lower, upper) == pytest.approx((1.1 * -159.0, 1.1 * 12.5))
    assert_bars(ax, [[-84.0, 12.5], [-159.0, -3.0]])
    for container in ax.containers:
        for bar in container:
            assert lower < bar.get_y() + min(bar.get_height(), 0) and bar.get_y() + max(bar.get_height(), 0) < upper
    assert ax.get_ylabel() == "SMD(%)" and legend(ax) == (["xgb", "lr"], "")


def test_a_model_without_a_segment_leaves_a_gap_there(models, make_comparison):
    fc = only(models, make_comparison, 1)
    result = {
        "xgb": [seg_array([[0.0, "a", 0.2], [1.0, "b", 0.4], [2.0, "c", 0.6]])],
        "lr": [seg_array([[0.0, "a", 0.3], [2.0, "c", 0.7]])],
    }
    ax = fc.plot_segmented_metrics(result, "AIR", return_fig=True).axes[0]
    assert ticks(ax) == ["0", "1", "2"]
    assert_bars(ax, [[0.2, 0.4, 0.6], [0.3, 0.7]])
    lr_centres = [bar.get_x() + bar.get_width() / 2 for bar in ax.containers[1] if not np.isnan(bar.get_height())]
    assert lr_centres == pytest.approx([0.2, 2.2])  # right of centre at segments 0 and 2 only


def test_missing_values_in_a_shared_panel_keep_their_places(fitted, make_comparison):
    # pairs 0 and 1 share a panel: a missing value beside a value leaves that value alone, a segment
    # or a model without any value keeps its slot and its legend entry
    fitted.add_weighted_pair("w_ref", "w_prot", category="W")
    fitted.add_weighted_pair("age", "w_prot", category="W")
    fc = make_comparison({"xgb": fitted})
    result = {
        "xgb": [seg_array([[0.0, "a", 0.2], [1.0, "b", np.nan], [2.0, "c", np.nan]]),
                seg_array([[0.0, "a", np.nan], [1.0, "b", np.nan], [2.0, "c", np.nan]])],
        "lr": [seg_array([[0.0, "a", np.nan], [1.0, "b", 0.5]]), seg_array([[0.0, "a", np.nan], [1.0, "b", 0.7]])],
        "rf": [seg_array([[0.0, "a", np.nan]]), seg_array([[0.0, "a", np.nan]])],
    }
    panel, spare = fc.plot_segmented_metrics(result, "AIR", return_fig=True).axes
    assert not spare.axison
    assert ticks(panel) == ["0", "1", "2"]
    assert legend(panel) == (["xgb", "lr", "rf"], "")
    assert_bars(panel, [[0.2], [0.6], []])
    (lr_bar,) = [bar for bar in panel.containers[1] if not np.isnan(bar.get_height())]
    # three models side by side: lr in the middle of segment 1
    assert lr_bar.get_x() + lr_bar.get_width() / 2 == pytest.approx(1)
    assert error_bars(panel) == pytest.approx([1])  # only lr's two values have one


def test_panels_follow_the_lowest_segment_over_all_models(models, make_comparison):
    fc = only(models, make_comparison, 2)
    result = {
        "xgb": [seg_array([[1.0, "b", 0.5]]), seg_array([[2.0, "c", 0.5]])],
        "lr": [seg_array([[1.0, "b", 0.5]]), seg_array([[0.0, "a", 0.5]])],  # pair 1 starts at 0 here
    }
    first, second = fc.plot_segmented_metrics(result, "AIR", return_fig=True).axes
    assert first.get_title() == "Group: 1 (race)" and ticks(first) == ["0", "2"]
    assert legend(first) == (["lr", "xgb"], "")  # the rows of lr come first in this panel
    assert second.get_title() == "Group: 0 (gender)"


def test_each_model_keeps_its_colour_in_every_panel(models, make_comparison):
    fc = only(models, make_comparison, 3)
    result = {
        "xgb": [seg_array([[1.0, "b", 0.5]]), seg_array([[0.0, "a", 0.5]]), seg_array([])],
        "lr": [seg_array([[1.0, "b", 0.5]]), seg_array([[1.0, "b", 0.5]]), seg_array([[0.0, "a", 0.5]])],
    }
    fig = fc.plot_segmented_metrics(result, "AIR", return_fig=True)
    xgb_colour, lr_colour = hue_colours(2)  # by the result's order
    by_title = {ax.get_title(): ax for ax in fig.axes if ax.axison}
    colours = {title: {text.get_text(): container.patches[0].get_facecolor()
                       for text, container in zip(ax.legend_.get_texts(), ax.containers)}
               for title, ax in by_title.items()}
    assert colours == {
        "Group: 1 (race)": {"xgb": xgb_colour, "lr": lr_colour},
        "Group: 2 (age)": {"lr": lr_colour},  # alone in its panel, still in its own colour
        "Group: 0 (gender)": {"xgb": xgb_colour, "lr": lr_colour},
    }


@pytest.mark.parametrize("sort_method, order", [("sort", ["seg10", "seg2"]), ("natsort", ["seg2", "seg10"])])
def test_categorical_segments_are_drawn_at_their_place_in_the_order(models, make_comparison, sort_method, order):
    fc = only(models, make_comparison, 1)
    result = {"xgb": [seg_array([[0.0, "seg2", 0.2], [1.0, "seg10", 0.9]])]}
    ax = fc.plot_segmented_metrics(result, "AIR", sort_method=sort_method, return_fig=True).axes[0]
    by_label = {"seg2": 0.2, "seg10": 0.9}
    assert bars(ax) == [[by_label[label] for label in order]]


def test_the_grid_defaults_to_plain_order(models, make_comparison):
    fc = only(models, make_comparison, 1)
    result = {"xgb": [seg_array([[0.0, "seg2", 0.2], [1.0, "seg10", 0.9]])]}
    assert bars(fc.plot_segmented_metrics(result, "AIR", return_fig=True).axes[0]) == [[0.9, 0.2]]


# ---- end to end ---------------------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["numerical", "categorical"])
@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_plots_from_two_models_metrics(comp, models, segment_frames, kind):
    segment = segment_frames[kind]
    result = {name: f.metrics_calculation("adverse_impact_ratio", segment=segment) for name, f in models.items()}
    fig = comp.plot_segmented_metrics(result, "AIR", metric_threshold=0.8, return_fig=True)
    drawn = {ax.get_title(): ax for ax in fig.axes if ax.axison}
    assert len(drawn) == 4
    order = sorted(set(segment["Segment"]))  # the grid's plain order of text labels

    def position(index, label):
        return int(index) if kind == "numerical" else order.index(label)

    for pair, category in enumerate(models["xgb"].group_categories):
        ax = drawn[f"Group: {pair} ({category})"]
        assert legend(ax) == (["xgb", "lr"], "")
        for name, heights in zip(("xgb", "lr"), bars(ax)):
            rows = sorted((position(i, label), float(v)) for i, label, v in result[name][pair])
            assert [h for h in heights if not np.isnan(h)] == pytest.approx([v for _, v in rows if not np.isnan(v)])

    whole = {name: f.metrics_calculation("adverse_impact_ratio") for name, f in models.items()}
    ax = comp.plot_metrics(whole, "AIR", return_fig=True).axes[0]
    assert_bars(ax, [whole["xgb"], whole["lr"]])

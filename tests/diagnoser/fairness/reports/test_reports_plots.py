"""What a user sees in the metric bar plot and the segmented metric plot grid."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
import seaborn as sns
from report_checks import error_bars, seg_array, threshold_lines, ticks


def bar_colours(n, **kwargs):
    """The face colours seaborn gives n bars drawn with these keywords: it desaturates a given colour,
    and without one colours every bar alike (0.13) or each from its palette (0.12)."""
    fig, ax = plt.subplots()
    sns.barplot(x=[str(i) for i in range(n)], y=[1.0] * n, ax=ax, **kwargs)
    colours = [bar.get_facecolor() for bar in ax.patches]
    plt.close(fig)
    return colours


def heights(ax):
    return [bar.get_height() for bar in ax.patches]


# ---- metric bar plot ----------------------------------------------------------------------------

def test_bar_plot_draws_one_bar_per_pair_in_pair_order(fair, shows):
    fig = fair.plot_metrics([0.5, 0, 1.25, 0.75], "AIR", return_fig=True)
    assert shows == [fig]
    (ax,) = fig.axes
    assert [bar.get_facecolor() for bar in ax.patches] == bar_colours(4)  # seaborn's default
    assert tuple(fig.get_size_inches()) == (8, 6)
    assert heights(ax) == [0.5, 0, 1.25, 0.75]
    assert ticks(ax) == ["0 (gender)", "1 (race)", "2 (age)", "3 (By Weights)"]
    assert all(t.get_rotation() == 0 for t in ax.get_xticklabels())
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
        ("TNR", "True Negative Rate", "TNR"),
        ("NPV", "Negative Predictive Value", "NPV"),
        # outside the title table the label is its own title
        ("air", "air", "air"),
        ("FPR", "FPR", "FPR"),
        ("SMD(%)", "SMD(%)", "SMD(%)"),
    ],
)
def test_bar_plot_titles(fair, metric_name, title, ylabel):
    fig = fair.plot_metrics([1.0, 2.0, 3.0, 4.0], metric_name, return_fig=True)
    ax = fig.axes[0]
    assert (ax.get_title(), ax.get_ylabel()) == (title, ylabel)
    assert heights(ax) == [1.0, 2.0, 3.0, 4.0]  # values are never scaled


def test_pairs_with_equal_display_values_keep_bars_of_their_own(fitted):
    fitted.add_weighted_pair("w_ref", "w_prot", category="W")
    fitted.add_weighted_pair("age", "w_prot", category="W")
    fig = fitted.plot_metrics([0.25, 0.5], "AIR", return_fig=True)
    assert ticks(fig.axes[0]) == ["0 (W)", "1 (W)"]
    assert heights(fig.axes[0]) == [0.25, 0.5]


@pytest.mark.parametrize(
    "call",
    [
        lambda f: f.plot_metrics("Not support for regression", "AIR"),
        lambda f: f.plot_metrics([seg_array([[0.0, "a", 1.0]])] * 4, "AIR"),
        lambda f: f.plot_metrics([1.0] * 3, "AIR"),
        lambda f: f.plot_metrics([1.0] * 4, "x"),
        lambda f: f.plot_segmented_metrics([1.0] * 4, "AIR"),
        lambda f: f.plot_segmented_metrics([seg_array([])] * 4, "AIR"),
        lambda f: f.plot_segmented_metrics([seg_array([[0.0, "a", np.inf]])] * 4, "AIR"),
    ],
)
def test_refused_plots_open_no_figure(fair, call, shows):
    with pytest.raises((TypeError, ValueError)):
        call(fair)
    assert plt.get_fignums() == [] and shows == []


# ---- segmented plot grid ------------------------------------------------------------------------

def pairs(f, count):
    """`count` value pairs of text groups, each its own panel."""
    names = ["Female", "Other", "Male"]
    f.add_reference("gender", "Male")
    for name in names[: min(count, 2)]:
        f.add_protected("gender", name)
    for code in range(count - 2):
        f.add_weighted_pair("w_ref", "w_prot", category=f"W{code}")
    return f


@pytest.mark.parametrize(
    "panels, rows, height, positions, off",
    [
        (1, 1, 4.5, [0], [1]),
        (2, 1, 4.5, [0, 1], []),
        (3, 2, 9.0, [0, 1, 2], [3]),
        (4, 2, 9.0, [0, 1, 2, 3], []),
        (5, 3, 13.5, [0, 1, 2, 3, 4], [5]),
    ],
)
def test_grid_has_two_columns_and_the_spare_panel_off(fitted, shows, panels, rows, height, positions, off):
    f = pairs(fitted, panels)
    result = [seg_array([[0.0, "a", 0.1 * (i + 1)], [1.0, "b", 0.2]]) for i in range(panels)]
    fig = f.plot_segmented_metrics(result, "AIR", return_fig=True)
    assert shows == [fig]
    assert len(fig.axes) == 2 * rows
    assert tuple(fig.get_size_inches()) == (12, height)
    assert [i for i, ax in enumerate(fig.axes) if not ax.axison] == off
    for panel, at in enumerate(positions):
        ax = fig.axes[at]
        assert ax.get_title() == f"Group: {panel} ({f.group_categories[panel]})"
        assert ax.title.get_fontsize() == 15
        assert heights(ax) == pytest.approx([0.1 * (panel + 1), 0.2])
        assert ax.get_ylabel() == ("AIR" if at % 2 == 0 else "")
        assert ax.get_xlabel() == "Segment" and ax.xaxis.label.get_fontsize() == 12
        assert ticks(ax) == ["0", "1"]
        assert [bar.get_facecolor() for bar in ax.patches] == bar_colours(2, color="#1f77b4")
    left = fig.axes[0]
    assert left.yaxis.label.get_fontsize() == 12


@pytest.mark.parametrize(
    "values, limits",
    [
        ([0.2, 0.8], (0, 1)),
        ([0.2, 1.5], (0, 1.1 * 1.5)),
        ([-0.2, 0.5], (1.1 * -0.2, 1)),
        ([np.nan, np.nan], (0, 1)),
        ([np.nan, 3.0], (0, 3.3000000000000003)),
    ],
)
def test_y_limits_are_shared_by_every_panel(fitted, values, limits):
    f = pairs(fitted, 2)
    result = [seg_array([[0.0, "a", values[0]]]), seg_array([[0.0, "a", values[1]]])]
    fig = f.plot_segmented_metrics(result, "SMD", return_fig=True)
    for ax in fig.axes:
        assert ax.get_ylim() == pytest.approx(limits)
    assert fig.axes[0].get_ylabel() == "SMD(%)"


def test_panels_follow_the_lowest_segment_of_each_pair(fitted):
    f = pairs(fitted, 2)
    result = [
        seg_array([[float(i), f"{i}<=age<{i + 1}", 0.5] for i in range(1, 5)]),
        seg_array([[float(i), f"{i}<=age<{i + 1}", 0.25] for i in range(0, 5)]),
    ]
    fig = f.plot_segmented_metrics(result, "AIR", return_fig=True)
    first, second = fig.axes
    assert first.get_title() == "Group: 1 (gender)" and ticks(first) == ["0", "1", "2", "3", "4"]
    assert second.get_title() == "Group: 0 (gender)" and ticks(second) == ["1", "2", "3", "4"]


def test_pairs_sharing_category_and_protected_group_share_a_panel(fitted):
    fitted.add_weighted_pair("w_ref", "w_prot", category="W")
    fitted.add_weighted_pair("age", "w_prot", category="W")
    result = [seg_array([[0.0, "a", 0.2], [1.0, "b", 0.4]]), seg_array([[0.0, "a", 0.6]])]
    fig = fitted.plot_segmented_metrics(result, "AIR", return_fig=True)
    panel, spare = fig.axes
    assert not spare.axison
    assert panel.get_title() == "Group: 0 (W)"
    assert heights(panel) == pytest.approx([0.4, 0.4])  # the mean of the two pairs at segment 0


def test_a_segment_missing_for_every_pair_of_a_shared_panel_stays_empty(fitted):
    fitted.add_weighted_pair("w_ref", "w_prot", category="W")
    fitted.add_weighted_pair("age", "w_prot", category="W")
    result = [seg_array([[0.0, "a", 0.2], [1.0, "b", np.nan]]), seg_array([[0.0, "a", 0.6], [1.0, "b", np.nan]])]
    panel = fitted.plot_segmented_metrics(result, "AIR", return_fig=True).axes[0]
    assert ticks(panel) == ["0", "1"]
    drawn = [bar for bar in panel.patches if not np.isnan(bar.get_height())]
    assert len(drawn) == 1  # at segment 0, the mean of the two pairs
    assert (drawn[0].get_x() + drawn[0].get_width() / 2, drawn[0].get_height()) == pytest.approx((0, 0.4))


def test_a_missing_value_of_one_pair_of_a_shared_panel_leaves_the_other_alone(fitted):
    # the bar of segment 0 stands for one value, with no error bar; only segment 1 averages two
    fitted.add_weighted_pair("w_ref", "w_prot", category="W")
    fitted.add_weighted_pair("age", "w_prot", category="W")
    result = [seg_array([[0.0, "a", 0.2], [1.0, "b", 0.4], [2.0, "c", np.nan]]),
              seg_array([[0.0, "a", np.nan], [1.0, "b", 0.6], [2.0, "c", np.nan]])]
    panel = fitted.plot_segmented_metrics(result, "AIR", metric_threshold=0.5, return_fig=True).axes[0]
    assert ticks(panel) == ["0", "1", "2"]
    assert [h for h in heights(panel) if not np.isnan(h)] == pytest.approx([0.2, 0.5])
    assert error_bars(panel) == pytest.approx([1])
    assert len(threshold_lines(panel)) == 1


@pytest.mark.parametrize("sort_method, order", [("sort", ["seg10", "seg2"]), ("natsort", ["seg2", "seg10"])])
def test_categorical_segments_are_drawn_at_their_place_in_the_order(fitted, sort_method, order):
    f = pairs(fitted, 1)
    result = [seg_array([[0.0, "seg2", 0.2], [1.0, "seg10", 0.9]])]
    fig = f.plot_segmented_metrics(result, "AIR", sort_method=sort_method, return_fig=True)
    by_label = {"seg2": 0.2, "seg10": 0.9}
    assert heights(fig.axes[0]) == [by_label[label] for label in order]


def test_the_grid_defaults_to_plain_order(fitted):
    f = pairs(fitted, 1)
    fig = f.plot_segmented_metrics([seg_array([[0.0, "seg2", 0.2], [1.0, "seg10", 0.9]])], "AIR", return_fig=True)
    assert heights(fig.axes[0]) == [0.9, 0.2]


def test_a_pair_without_segments_gets_no_panel(fitted):
    f = pairs(fitted, 3)
    result = [seg_array([[0.0, "a", 0.5]]), seg_array([]), seg_array([[0.0, "a", 0.7]])]
    fig = f.plot_segmented_metrics(result, "AIR", return_fig=True)
    assert [ax.get_title() for ax in fig.axes if ax.axison] == ["Group: 0 (gender)", "Group: 2 (W0)"]


# ---- end to end ---------------------------------------------------------------------------------

@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_plots_from_metrics_calculation(fair):
    n = len(fair.df)
    codes = (np.arange(n) % 4).astype(float)
    labels = np.array(["q1", "q2", "q3", "q4"])[codes.astype(int)]
    segment = pd.DataFrame({"Segment Index": codes, "Segment": labels})
    result = fair.metrics_calculation("adverse_impact_ratio", segment=segment)
    fig = fair.plot_segmented_metrics(result, "AIR", metric_threshold=0.8, return_fig=True)
    drawn = [ax for ax in fig.axes if ax.axison]
    assert len(drawn) == 4
    by_title = {ax.get_title(): heights(ax) for ax in drawn}
    for pair, arr in enumerate(result):
        title = f"Group: {pair} ({fair.group_categories[pair]})"
        assert by_title[title] == pytest.approx(arr[:, 2].astype(float).tolist())

    whole = fair.metrics_calculation("adverse_impact_ratio")
    fig = fair.plot_metrics(whole, "AIR", return_fig=True)
    assert heights(fig.axes[0]) == pytest.approx(whole)

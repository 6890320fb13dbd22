"""The marginal-distance grid and the distribution-shift histograms, as a user sees them."""
import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.colors import to_hex

from zelqa.diagnoser.fairness import Fairness

FEATURES = ["f1", "f2", "f3"]
META = {"f1": {"type": "categorical"}, "f2": {"type": "numerical"}, "f3": {"type": "categorical"}}
VI = pd.DataFrame({"Feature Name": FEATURES, "Importance": [0.5, 0.2, 0.3]})


@pytest.fixture(autouse=True)
def close_figures():
    assert matplotlib.get_backend().lower() == "agg"
    yield
    plt.close("all")


@pytest.fixture
def fair(classifier, class_data):
    x, y = class_data
    n = len(y)
    ori = pd.DataFrame({
        "f1": np.arange(n) % 4, "f2": np.arange(n) * 1.0, "f3": np.arange(n) % 3,
        "w_ref": np.ones(n), "w_prot": np.arange(n) % 2, "target": y,
    })
    f = Fairness(classifier, FEATURES, "target", META)
    f.fit(x, y, ori_x=ori)
    return f


def register(f, kinds):
    """Registers one pair per letter: 'v' a value pair (category f1 or f3), 'w' a weighted pair."""
    for k, kind in enumerate(kinds):
        if kind == "w":
            f.add_weighted_pair("w_ref", "w_prot", category=f"W{k}")
        else:
            column = "f1" if k % 2 == 0 else "f3"
            f.add_reference(column, 0)
            f.add_protected(column, k % 3 + 1)
    return f


def distance_result(n_pairs, distances=(0.1, 0.3, 0.2), vi=VI, title="PSI"):
    return {"input": {"metric_name": title},
            "value": {"distance_value": [[list(FEATURES), list(distances)] for _ in range(n_pairs)],
                      "distance_title": title, "vi": vi}}


def grid_axes(fig):
    twins = {ax for ax in fig.axes if ax.yaxis.get_label_position() == "right"}
    return [ax for ax in fig.axes if ax not in twins], twins


# ---------------------------------------------------------------------------------------------------
# plot_marginal_distance


@pytest.mark.parametrize(
    "kinds, size, drawn, off",
    [
        ("v", (12, 4.5), 1, [1]),
        ("vv", (12, 4.5), 2, []),
        ("vvv", (12, 9.0), 3, [3]),
        ("vwvvv", (12, 9.0), 4, []),
        ("vvvvv", (12, 13.5), 5, [5]),
    ],
)
def test_panel_grid(fair, kinds, size, drawn, off):
    register(fair, kinds)
    assert fair.plot_marginal_distance(distance_result(drawn)) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == size
    panels, twins = grid_axes(fig)
    rows = (drawn - 1) // 2 + 1
    assert len(panels) == 2 * rows and len(twins) == drawn
    assert [i for i, ax in enumerate(panels) if not ax.axison] == off
    for i, ax in enumerate(panels[:drawn]):
        spec = ax.get_subplotspec()
        assert (spec.rowspan.start, spec.colspan.start) == (i // 2, i % 2)


def test_figsize_given(fair):
    register(fair, "vvv")
    fair.plot_marginal_distance(distance_result(3), figsize=(7, 5))
    assert tuple(plt.gcf().get_size_inches()) == (7, 5)


def test_panel_content(fair):
    register(fair, "v")
    vi = pd.DataFrame({"Feature Name": ["f3", "f1", "f2", "f1"], "Importance": [0.3, 0.5, 0.2, 9.0]})
    fair.plot_marginal_distance(distance_result(1, distances=(0.1, 0.3, 0.2), vi=vi, title="WD1"))
    (ax, spare), twins = grid_axes(plt.gcf())
    (twin,) = twins
    # bars largest first: f2 (0.3), f3 (0.2), f1 (0.1)
    assert [t.get_text() for t in ax.get_xticklabels()] == ["f2", "f3", "f1"]
    assert [p.get_height() for p in ax.patches] == [0.3, 0.2, 0.1]
    assert [p.get_x() + p.get_width() / 2 for p in ax.patches] == [0, 1, 2]
    assert {to_hex(p.get_facecolor()) for p in ax.patches} == {"#1f77b4"}
    # importances on the twin axis, the first row of a repeated feature
    (line,) = twin.lines
    np.testing.assert_array_equal(line.get_xydata(), [[0, 0.2], [1, 0.3], [2, 0.5]])
    assert to_hex(line.get_color()) == "#e28743"
    legend = ax.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == ["Distance", "VI"]
    assert legend._loc == 0
    assert twin.get_legend() is None
    assert (ax.get_title(), ax.title.get_fontsize()) == ("Protected vs. Reference | Group: 0 (f1)", 14)
    assert (ax.get_ylabel(), ax.yaxis.label.get_fontsize()) == ("WD1", 12)
    assert (twin.get_ylabel(), twin.yaxis.label.get_fontsize()) == ("VI", 12)
    assert (ax.get_xlabel(), ax.xaxis.label.get_fontsize()) == ("", 12)
    assert to_hex(ax.xaxis.label.get_color()) == "#1f77b4"
    for label in ax.get_xticklabels():
        assert (label.get_rotation(), label.get_horizontalalignment()) == (45, "right")
    assert not spare.axison


def test_equal_distances_keep_feature_order(fair):
    register(fair, "v")
    fair.plot_marginal_distance(distance_result(1, distances=(0.2, 0.5, 0.2)))
    ax = grid_axes(plt.gcf())[0][0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["f2", "f1", "f3"]


def test_weighted_pairs_are_not_drawn_and_positions_count_shown_pairs(fair):
    register(fair, "wvw")
    fair.plot_marginal_distance(distance_result(1))
    panels, twins = grid_axes(plt.gcf())
    assert len(twins) == 1
    assert panels[0].get_title() == "Protected vs. Reference | Group: 0 (f3)"


@pytest.mark.parametrize("kinds", ["", "w", "ww"])
def test_nothing_to_draw_opens_no_figure(fair, kinds):
    register(fair, kinds)
    assert fair.plot_marginal_distance({}) is None
    assert plt.get_fignums() == []


@pytest.mark.parametrize(
    "change, match",
    [
        (lambda r: r["value"].pop("vi"), "no 'vi' entry"),
        (lambda r: r["value"].update(vi=VI.iloc[:2]), r"no 'Feature Name' row for \['f3'\]"),
        (lambda r: r["value"].update(vi=VI.rename(columns={"Importance": "Gain"})), "no 'Importance' column"),
        (lambda r: r["value"].update(vi=[("f1", 1.0)]), "no 'Feature Name' column"),
        (lambda r: r["value"]["distance_value"].pop(), "holds 1 pair entries, but 2 group pairs"),
        (lambda r: r["value"]["distance_value"][1][1].pop(), "3 feature names but 2 distances"),
    ],
)
def test_bad_result_refused_before_any_figure(fair, change, match):
    register(fair, "vv")
    result = distance_result(2)
    change(result)
    with pytest.raises(ValueError, match=match):
        fair.plot_marginal_distance(result)
    assert plt.get_fignums() == []


def test_plot_of_a_computed_result(fair):
    register(fair, "vwv")
    result = fair.prediction_distance("KS")
    result["value"]["vi"] = VI
    fair.plot_marginal_distance(result)
    panels, twins = grid_axes(plt.gcf())
    for ax, (_, distances) in zip(panels, result["value"]["distance_value"]):
        assert [p.get_height() for p in ax.patches] == sorted(distances, reverse=True)
        assert ax.get_ylabel() == "KS"


# ---------------------------------------------------------------------------------------------------
# plot_distance_distribution_shift


def shift_result(value=0.123456, title="PSI", reference=None, protected=None):
    rng = np.random.default_rng(4)
    return {"value": {
        "reference distance": rng.normal(size=300) if reference is None else reference,
        "protected distance": rng.normal(1.0, 1.0, size=200) if protected is None else protected,
        "distance_title": title,
        "distance_value": value}}


def test_distribution_shift_figure(fair):
    result = shift_result()
    assert fair.plot_distance_distribution_shift(result) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (8, 6)
    (ax,) = fig.axes
    assert (ax.get_title(), ax.title.get_fontsize()) == ("Distribution of distance (PSI=0.1235)", 15)
    assert (ax.get_xlabel(), ax.xaxis.label.get_fontsize()) == ("Distance", 12)
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["Reference", "Protected"]
    bars = ax.patches
    assert len(bars) == 20  # matplotlib's default of 10 bins, twice
    assert {p.get_alpha() for p in bars} == {0.5}
    for group, sample in [(bars[:10], result["value"]["reference distance"]),
                          (bars[10:], result["value"]["protected distance"])]:
        assert sum(p.get_height() * p.get_width() for p in group) == pytest.approx(1.0)  # density
        assert group[0].get_x() == pytest.approx(sample.min())


def test_distribution_shift_figsize(fair):
    fair.plot_distance_distribution_shift(shift_result(), figsize=(5, 3))
    assert tuple(plt.gcf().get_size_inches()) == (5, 3)


@pytest.mark.parametrize(
    "value, shown",
    [(0.123456, "0.1235"), (0.12345, "0.1234"), (0.00015, "0.0001"), (0.00005, "0.0"), (2, "2.0"),
     (np.float64(0.99996), "1.0"), (-0.5, "-0.5"), (12345.678951, "12345.679"), (np.nan, "nan")],
)
def test_distribution_shift_title_rounding(fair, value, shown):
    fair.plot_distance_distribution_shift(shift_result(value=value, title="KS"))
    assert plt.gca().get_title() == f"Distribution of distance (KS={shown})"
    assert shown == str(float(np.round(value, 4)))  # as numpy rounds


@pytest.mark.parametrize(
    "change, error, match",
    [
        (lambda v: v.pop("reference distance"), KeyError, "lacks 'reference distance'"),
        (lambda v: v.pop("protected distance"), KeyError, "lacks 'protected distance'"),
        (lambda v: v.pop("distance_title"), KeyError, "lacks 'distance_title'"),
        (lambda v: v.pop("distance_value"), KeyError, "lacks 'distance_value'"),
        (lambda v: v.update({"distance_value": "big"}), TypeError, "must be a number"),
        (lambda v: v.update({"reference distance": ["a", "b"]}), TypeError, "must hold numbers"),
        (lambda v: v.update({"protected distance": np.ones((3, 2))}), ValueError, "one-dimensional"),
        (lambda v: v.update({"protected distance": [1.0, np.inf]}), ValueError, "infinite"),
        (lambda v: v.update({"reference distance": [np.nan]}), ValueError, "no number"),
    ],
)
def test_distribution_shift_refused_before_any_figure(fair, change, error, match):
    result = shift_result()
    change(result["value"])
    with pytest.raises(error, match=match):
        fair.plot_distance_distribution_shift(result)
    assert plt.get_fignums() == []


def test_distribution_shift_leaves_out_missing_values(fair):
    fair.plot_distance_distribution_shift(shift_result(reference=[1.0, np.nan, 2.0, 2.5]))
    heights = [p.get_height() for p in plt.gca().patches[:10]]
    assert sum(h * 0.15 for h in heights) == pytest.approx(1.0)

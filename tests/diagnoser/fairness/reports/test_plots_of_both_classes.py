"""What both classes' plots do alike: the threshold line, the figure size, the figure shown once and
returned only when asked, no figure left behind when drawing fails, and no bar for a missing value."""
from collections import namedtuple

import matplotlib.pyplot as plt
import numpy as np
import pytest
import seaborn as sns
from matplotlib.colors import to_rgba
from report_checks import seg_array, threshold_lines, ticks

# An object ready to plot and, per plot method, a result it draws: four group pairs, so the grid has
# four panels on two rows.  `gaps` holds results with missing values (NaN: a weighted pair with
# missing weights, the standardized mean difference of equal predictions), a pair or a segment
# missing for one model only, and for all.
Ready = namedtuple("Ready", "obj results gaps")

NAN = np.nan


def segs(*metrics):
    """A segment metric array of segments 0, 1, ... with these metrics."""
    return seg_array([[float(i), "ab"[i], m] for i, m in enumerate(metrics)])


@pytest.fixture
def one_model(fair):
    return Ready(fair, {
        "plot_metrics": [0.5, 1.0, 0.25, 0.75],
        "plot_segmented_metrics": [seg_array([[0.0, "a", 0.5], [1.0, "b", 0.25]])] * 4,
    }, {
        "plot_metrics": [NAN, 0.5, 0.7, 1.2],
        "plot_segmented_metrics": [segs(NAN, 0.25), segs(0.5, NAN), segs(0.5, 0.25), segs(NAN, NAN)],
    })


@pytest.fixture
def two_models(comp):
    return Ready(comp, {
        "plot_metrics": {"xgb": [0.5, 1.0, 0.25, 0.75], "lr": [1.0] * 4},
        "plot_segmented_metrics": {"xgb": [seg_array([[0.0, "a", 0.5], [1.0, "b", 0.25]])] * 4,
                                   "lr": [seg_array([[0.0, "a", 0.75]])] * 4},
    }, {
        "plot_metrics": {"xgb": [NAN, 0.5, 0.7, 1.2], "lr": [0.9, NAN, NAN, 1.0]},
        "plot_segmented_metrics": {"xgb": [segs(NAN, 0.25), segs(0.5, NAN), segs(0.5, 0.25), segs(NAN, NAN)],
                                   "lr": [segs(0.75, 0.5), segs(NAN, NAN), segs(0.75, NAN), segs(NAN, 0.5)]},
    })


@pytest.fixture(params=["one_model", "two_models"])
def ready(request):
    return request.getfixturevalue(request.param)


def draw(ready, plot, **kwargs):
    return getattr(ready.obj, plot)(ready.results[plot], "AIR", **kwargs)


PLOTS = ["plot_metrics", "plot_segmented_metrics"]


@pytest.mark.parametrize("plot, panels", [("plot_metrics", 1), ("plot_segmented_metrics", 4)])
@pytest.mark.parametrize("threshold", [0.8, 0, -1, None])
def test_threshold_line_is_dashed_red_across_every_panel(ready, plot, panels, threshold):
    fig = draw(ready, plot, metric_threshold=threshold, return_fig=True)
    drawn = [ax for ax in fig.axes if ax.axison]
    assert len(drawn) == panels
    for ax in drawn:
        lines = threshold_lines(ax)
        if threshold is None:
            assert lines == []
            continue
        (line,) = lines
        assert list(line.get_ydata()) == [threshold, threshold]
        assert list(line.get_xdata()) == [0, 1]  # axes coordinates: the full width
        assert to_rgba(line.get_color()) == to_rgba("r")


@pytest.mark.parametrize("plot, figsize, inches", [
    ("plot_metrics", None, (8, 6)),
    ("plot_metrics", (5, 3), (5, 3)),
    ("plot_segmented_metrics", None, (12, 9.0)),  # 12 wide, 4.5 per row of panels
    ("plot_segmented_metrics", (10, 7), (10, 7)),
])
def test_figure_size(ready, plot, figsize, inches):
    fig = draw(ready, plot, figsize=figsize, return_fig=True)
    assert tuple(fig.get_size_inches()) == inches


@pytest.mark.parametrize("plot", PLOTS)
@pytest.mark.parametrize("return_fig", [True, False])
def test_the_figure_is_shown_once_and_returned_only_when_asked(ready, plot, return_fig, shows):
    returned = draw(ready, plot, return_fig=return_fig)
    assert len(shows) == 1 and plt.get_fignums() == [shows[0].number]
    assert returned is (shows[0] if return_fig else None)


@pytest.mark.parametrize("plot", PLOTS)
def test_a_plot_failing_while_drawing_leaves_no_figure(ready, plot, monkeypatch, shows):
    def broken(**kwargs):
        raise RuntimeError("drawing failed")
    monkeypatch.setattr(sns, "barplot", broken)
    with pytest.raises(RuntimeError, match="drawing failed"):
        draw(ready, plot)
    assert plt.get_fignums() == [] and shows == []


FILL = 0.125  # a height that no result above holds


def fill(metric):
    return FILL if np.isnan(metric) else metric


def filled(result):
    """The result with every missing metric replaced by FILL."""
    if isinstance(result, dict):
        return {model: filled(entries) for model, entries in result.items()}
    if not isinstance(result[0], np.ndarray):
        return [fill(m) for m in result]
    arrays = [entry.copy() for entry in result]
    for entry in arrays:
        entry[:, 2] = [fill(m) for m in entry[:, 2]]
    return arrays


def count_missing(result):
    if isinstance(result, dict):
        return sum(count_missing(entries) for entries in result.values())
    metrics = [m for entry in result for m in (entry[:, 2] if isinstance(entry, np.ndarray) else [entry])]
    return sum(bool(np.isnan(m)) for m in metrics)


def bars_drawn(ax):
    """(left edge, width, height) of the bars a user sees, per bar container (one per model), to 9
    decimals; seaborn 0.12 stands a bar of NaN height for a missing value, 0.13 none."""
    return [[tuple(round(float(v), 9) for v in (bar.get_x(), bar.get_width(), bar.get_height()))
             for bar in container if not np.isnan(bar.get_height())] for container in ax.containers]


@pytest.mark.parametrize("plot", PLOTS)
def test_a_missing_value_draws_no_bar_and_moves_no_other(ready, plot):
    gaps = ready.gaps[plot]
    shown = getattr(ready.obj, plot)(gaps, "SMD", return_fig=True)
    full = getattr(ready.obj, plot)(filled(gaps), "SMD", return_fig=True)
    assert [ax.axison for ax in shown.axes] == [ax.axison for ax in full.axes]
    for ax, whole in zip(shown.axes, full.axes):
        if not ax.axison:
            continue
        # every pair or segment keeps its place and label, every model its legend entry; only the
        # FILL bars, standing where values are missing, are gone
        assert ticks(ax) == ticks(whole)
        assert (ax.get_title(), ax.get_ylabel()) == (whole.get_title(), whole.get_ylabel())
        assert bars_drawn(ax) == [[bar for bar in bars if bar[2] != FILL] for bars in bars_drawn(whole)]
        if whole.get_legend() is not None:
            assert [t.get_text() for t in ax.get_legend().get_texts()] == [
                t.get_text() for t in whole.get_legend().get_texts()]
    fills = [bar for ax in full.axes for bars in bars_drawn(ax) for bar in bars if bar[2] == FILL]
    assert len(fills) == count_missing(gaps)

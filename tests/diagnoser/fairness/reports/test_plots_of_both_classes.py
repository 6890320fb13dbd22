"""What both classes' plots do alike: the threshold line, the figure size, the figure shown once and
returned only when asked, and no figure left behind when drawing fails."""
from collections import namedtuple

import matplotlib.pyplot as plt
import pytest
import seaborn as sns
from matplotlib.colors import to_rgba
from report_checks import seg_array, threshold_lines

# An object ready to plot and, per plot method, a result it draws: four group pairs, so the grid has
# four panels on two rows.
Ready = namedtuple("Ready", "obj results")


@pytest.fixture
def one_model(fair):
    return Ready(fair, {
        "plot_metrics": [0.5, 1.0, 0.25, 0.75],
        "plot_segmented_metrics": [seg_array([[0.0, "a", 0.5], [1.0, "b", 0.25]])] * 4,
    })


@pytest.fixture
def two_models(comp):
    return Ready(comp, {
        "plot_metrics": {"xgb": [0.5, 1.0, 0.25, 0.75], "lr": [1.0] * 4},
        "plot_segmented_metrics": {"xgb": [seg_array([[0.0, "a", 0.5], [1.0, "b", 0.25]])] * 4,
                                   "lr": [seg_array([[0.0, "a", 0.75]])] * 4},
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

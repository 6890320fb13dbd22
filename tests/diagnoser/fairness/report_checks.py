"""Small readers the report tests share: segment metric arrays as the metric calculation builds them,
and what a user reads off a drawn axes."""
import numpy as np


def seg_array(rows):
    """A segment metric array as metrics_calculation builds it: rows of (index, label, metric)."""
    return np.array(rows, dtype=object).reshape(-1, 3)


def ticks(ax):
    return [t.get_text() for t in ax.get_xticklabels()]


def threshold_lines(ax):
    return [line for line in ax.lines if line.get_linestyle() == "--"]


def error_bars(ax):
    """The x positions of the drawn error bars: solid lines with a height (seaborn 0.12 also keeps
    lines of NaN height where a bar has no interval)."""
    return [line.get_xdata()[0] for line in ax.lines
            if line.get_linestyle() == "-" and np.isfinite(np.asarray(line.get_ydata(), float)).all()]

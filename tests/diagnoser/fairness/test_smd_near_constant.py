"""standardized_mean_difference_cal on nearly constant predictions: the difference of the two means and
the spread must round at the scale of the spread, not at the scale of the predictions."""
import math
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness

smd = Fairness(None, [], "t").standardized_mean_difference_cal


def exact_smd(y, ref, pro):
    """The formula in exact arithmetic on the given doubles."""
    values = [Fraction(v) for v in y]
    mean = sum(values) / len(values)
    var = sum((v - mean) ** 2 for v in values) / (len(values) - 1)

    def group_mean(w):
        return sum(v * Fraction(x) for v, x in zip(values, w)) / sum(Fraction(x) for x in w)

    return float(group_mean(pro) - group_mean(ref)) / math.sqrt(var) * 100


def one_ulp_off(n, value, row, up):
    y = np.full(n, value)
    y[row] = np.nextafter(value, np.inf if up else -np.inf)
    return y


def weights(layout, n, rng):
    if layout == "alternate rows":
        ref = (np.arange(n) % 2).astype(float)
        return ref, 1.0 - ref
    if layout == "halves":
        ref = (np.arange(n) < n // 2).astype(float)
        return ref, 1.0 - ref
    return rng.random(n), rng.random(n) * 3  # fractional, overlapping


def small_spread_far_from_zero(n, rng):
    """Predictions near 1e9 whose spread is 1e-4, the protected rows (odd) a spread higher."""
    return 1e9 + rng.normal(0.0, 1e-4, n) + 1e-4 * (np.arange(n) % 2)


@pytest.mark.parametrize("layout", ["alternate rows", "halves", "fractional"])
@pytest.mark.parametrize("case", ["500, one row an ulp up", "500, one row an ulp down", "-3e7, last row an ulp up",
                                  "near 1e9, spread 1e-4"])
@pytest.mark.parametrize("as_series", [True, False])
def test_whole_data_agrees_with_exact_arithmetic(layout, case, as_series):
    n = 500
    rng = np.random.default_rng(len(case))
    if case.startswith("500"):
        y = one_ulp_off(n, 500.0, 7, case.endswith("up"))
    elif case.startswith("-3e7"):
        y = one_ulp_off(n, -3e7, n - 1, True)
    else:
        y = small_spread_far_from_zero(n, rng)
    ref, pro = weights(layout, n, rng)
    got = smd(pd.Series(y) if as_series else y, ref, pro)
    assert got == pytest.approx(exact_smd(y, ref, pro), rel=1e-6)


def segment_case(kind, rng):
    """Three segments: nearly constant at 500, nearly constant far from zero, and ordinary values."""
    n = 1500
    codes = np.repeat([0.0, 1.0, 2.0], n // 3)
    y = np.concatenate([one_ulp_off(n // 3, 500.0, 11, True), small_spread_far_from_zero(n // 3, rng),
                        rng.normal(10.0, 3.0, n // 3)])
    if kind == "rows in segment order":
        return y, codes
    order = rng.permutation(n)
    return y[order], codes[order]


def segment_outside_the_sampled_runs(rng):
    """Many rows, with segment 1 only between the runs the one-pass shift is sampled from (every 2048th
    row starts a run of 1024), so that its shift is far from its mean: the two-pass route."""
    n = 64 * 2048
    codes = np.zeros(n)
    codes[1100:1900] = 1.0
    y = rng.normal(10.0, 3.0, n)
    y[1100:1900] = one_ulp_off(800, 500.0, 5, False)
    return y, codes


@pytest.mark.parametrize("layout", ["alternate rows", "fractional"])
@pytest.mark.parametrize("kind", ["rows in segment order", "rows shuffled", "a segment outside the sampled runs"])
def test_per_segment_agrees_with_exact_arithmetic(layout, kind):
    rng = np.random.default_rng(3)
    if kind == "a segment outside the sampled runs":
        y, codes = segment_outside_the_sampled_runs(rng)
    else:
        y, codes = segment_case(kind, rng)
    ref, pro = weights(layout, len(y), rng)
    segment = pd.DataFrame({"Segment Index": codes, "Segment": codes + 0.5})
    got = smd(pd.Series(y), ref, pro, segment=segment)
    assert got[:, 0].tolist() == sorted(set(codes))
    # the large ordinary segment of the many rows is left to the tests against pandas
    checked = [1.0] if kind == "a segment outside the sampled runs" else [0.0, 1.0, 2.0]
    for key, _, value in got:
        if key in checked:
            rows = codes == key
            assert value == pytest.approx(exact_smd(y[rows], ref[rows], pro[rows]), rel=1e-6), key

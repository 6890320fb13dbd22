"""standardized_mean_difference_cal: whole data (IEEE results, the 1e-8 substitute) and per segment."""
import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness

smd = Fairness(None, [], "t").standardized_mean_difference_cal

Y = pd.Series([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
REF = np.array([1.0, 1, 1, 0, 0, 0])
PRO = 1.0 - REF
S = float(np.std(Y, ddof=1))


@pytest.mark.parametrize("y, ref, pro, expected", [
    (Y, REF, PRO, (5.0 - 2.0) / S * 100),
    (Y, PRO, REF, (2.0 - 5.0) / S * 100),
    (pd.Series([1.0, 3.0, 2.0, 2.0, 3.0, 1.0]), REF, PRO, 0.0),            # equal means
    (pd.Series([-1.0, 0, 1, 2, 2, 2]), REF, PRO, (2.0 - 1e-8) / float(np.std([-1.0, 0, 1, 2, 2, 2], ddof=1)) * 100),
    (Y, np.array([0.5, 2, 0, 0, 0, 0]), np.array([0, 0, 0, 0, 1, 3]), ((5 + 18) / 4 - (0.5 + 4) / 2.5) / S * 100),
])
def test_whole_data_by_hand(y, ref, pro, expected):
    got = smd(y, ref, pro)
    assert type(got) is np.float64 and got == pytest.approx(expected, rel=1e-14)


def test_both_means_zero_use_the_substitute():
    y = pd.Series([0.0, 0.0, 1.0, -1.0])
    assert smd(y, np.array([1.0, 1, 0, 0]), np.array([1.0, 1, 0, 0])) == pytest.approx(-1e-6 / np.std(y, ddof=1))


@pytest.mark.parametrize("y, ref, pro, check", [
    (pd.Series([0.1, 0.1, 0.1, 0.1]), np.array([1.0, 1, 0, 0]), np.array([0.0, 0, 1, 1]), np.isnan),  # 0 / 0
    (pd.Series([2.0, 2.0, 2.0, 3.0]), np.array([1.0, 1, 0, 0]), np.array([0.0, 0, 1, 1]), np.isfinite),
    (pd.Series([1.0, 2.0, 3.0, 4.0]), np.array([1.0, 1, 0, 0]), np.zeros(4), np.isnan),  # no protected weight
    (pd.Series([5.0]), np.array([1.0]), np.array([1.0]), np.isnan),                        # one row
])
def test_whole_data_keeps_ieee_results(y, ref, pro, check):
    assert check(smd(y, ref, pro))


@pytest.mark.parametrize("n", [2, 5, 36, 37, 64, 1000])
@pytest.mark.parametrize("value", [7.25, 0.1, -3.3, 0.0])
@pytest.mark.parametrize("weights", ["alternate rows", "fractional"])
@pytest.mark.parametrize("as_series", [True, False])
def test_equal_predictions_give_nan_for_the_whole_data_and_0_per_segment(n, value, weights, as_series):
    # no spread: the means' difference is rounding noise, whose sign (+-inf) would depend on the build
    # and the row count
    rng = np.random.default_rng(n)
    ref = (np.arange(n) % 2).astype(float) if weights == "alternate rows" else rng.random(n)
    pro = 1.0 - ref if weights == "alternate rows" else rng.random(n) * 3
    y = np.full(n, value)
    assert np.isnan(smd(pd.Series(y) if as_series else y, ref, pro))
    halves = (np.arange(n) >= n // 2).astype(float)
    segment = pd.DataFrame({"Segment Index": halves, "Segment": halves})
    assert smd(pd.Series(y), ref, pro, segment=segment)[:, 2].tolist() == [0.0] * min(n, 2)


def test_segments_by_hand():
    y = pd.Series([1.0, 2.0, 3.0, 4.0,   -1.0, 1.0, 0.0, 2.0,   7.0,   5.0, 5.0, 5.0,   1.0, 2.0])
    ref = np.array([1.0, 1, 0, 0,        1, 1, 0, 0,            1,     1, 0, 1,         1, 1])
    pro = np.array([0.0, 0, 1, 1,        0, 0, 1, 1,            1,     0, 1, 0,         0, 0])
    index = [0.0] * 4 + [1.0] * 4 + [2.0] + [3.0] * 3 + [4.0] * 2
    label = ["a"] * 4 + ["b"] * 4 + ["one row"] + ["flat"] * 3 + ["no protected"] * 2
    got = smd(y, ref, pro, segment=pd.DataFrame({"Segment Index": index, "Segment": label}))
    assert got.dtype == object and got[:, 1].tolist() == ["a", "b", "one row", "flat", "no protected"]
    assert got[0, 2] == pytest.approx((3.5 - 1.5) / np.std([1, 2, 3, 4], ddof=1) * 100)
    # reference mean exactly 0 inside a segment: no substitute
    assert got[1, 2] == pytest.approx((1.0 - 0.0) / np.std([-1, 1, 0, 2], ddof=1) * 100)
    # one row, equal predictions, no protected weight: 0 (a float here, beside the other segments' floats)
    assert got[2:, 2].tolist() == [0.0, 0.0, 0.0]


def test_segment_spread_counts_rows_of_neither_group():
    y = pd.Series([0.0, 10.0, 1.0, 3.0])
    got = smd(y, np.array([0.0, 0, 1, 0]), np.array([0.0, 0, 0, 1]), segment=pd.DataFrame(
        {"Segment Index": [0.0] * 4, "Segment": [1.5] * 4}))
    assert got.dtype == np.float64
    assert got[0, 2] == pytest.approx((3.0 - 1.0) / np.std(y, ddof=1) * 100)


@pytest.mark.parametrize("kwargs, error", [
    ({"reference_index": np.ones(5)}, ValueError),
    ({"outcome": pd.Series(list("abcdef"))}, TypeError),
    ({"segment": pd.DataFrame({"Segment": [0.0] * 6})}, KeyError),
    ({"segment": pd.DataFrame({"Segment Index": [0.0, 0, 0, 1, 1, 1], "Segment": list("aaabbc")})}, ValueError),
])
def test_bad_input_raises(kwargs, error):
    args = {"outcome": Y, "reference_index": REF, "protected_index": PRO, **kwargs}
    with pytest.raises(error):
        smd(**args)

"""The metric calculators against a plain pandas computation of the same steps, on random data."""
import numpy as np
import pandas as pd
import pytest

import reference
from reference import close, pandas_smd
from zelqa.diagnoser.fairness import Fairness

RATIOS = [f"{metric}_cal" for metric in reference.RATIOS]


def pandas_ratio(name, *args):
    return reference.pandas_ratio(name.removesuffix("_cal"), *args)


def assert_same(got, want):
    assert type(got) is type(want)
    if not isinstance(want, np.ndarray):
        assert close(got, want), (got, want)
        return
    assert got.dtype == want.dtype and got.shape == want.shape
    for g, w in zip(got, want):
        assert g[0] == w[0] and type(g[0]) is type(w[0])
        assert g[1] == w[1] and type(g[1]) is type(w[1])
        assert type(g[2]) is type(w[2]) and close(g[2], w[2]), (got, want)


def segment_frame(kind, rng, n):
    if kind == "float codes, text labels":
        codes = rng.integers(0, 6, n).astype(float)
        return pd.DataFrame({"Segment Index": codes, "Segment": [f"v{int(c)}" for c in codes]})
    if kind == "text bins (12, sorted as text)":
        codes = rng.integers(0, 12, n)
        return pd.DataFrame({"Segment Index": codes.astype(str), "Segment": [f"{c}<=x<{c + 1}" for c in codes]})
    if kind == "int index, float labels":
        codes = rng.integers(-2, 3, n)
        return pd.DataFrame({"Segment Index": codes, "Segment": codes * 1.5})
    if kind == "float keys: NaN, signed zero, fractions, huge":
        codes = rng.choice([np.nan, -0.0, 0.0, 0.5, -3.0, 1e300], n)
        return pd.DataFrame({"Segment Index": codes, "Segment": codes * 1.5})
    if kind == "int keys: wide span, many distinct":
        codes = rng.choice(rng.integers(-10**15, 10**15, 150), n)
        return pd.DataFrame({"Segment Index": codes, "Segment": codes.astype(str)})
    if kind == "int keys: short span with gaps":
        codes = rng.choice([-7, -2, 0, 5, 40], n)
        return pd.DataFrame({"Segment Index": codes, "Segment": codes * 2})
    if kind == "text keys: missing, non-ASCII":
        keys = rng.choice(np.array(["b", "a", "\u00e9", "\u65e5\u672c", None, "ab", "B"], dtype=object), n)
        return pd.DataFrame({"Segment Index": keys, "Segment": [None if k is None else k + "!" for k in keys]})
    if kind == "text keys: hundreds, in a growing table":
        keys = np.array([f"k{v:04d}" for v in rng.permutation(n)], dtype=object)
        return pd.DataFrame({"Segment Index": keys, "Segment": keys})
    if kind == "float keys: hundreds of fractions":
        codes = rng.integers(0, n, n) / 7.0
        return pd.DataFrame({"Segment Index": codes, "Segment": codes * 2})
    if kind == "object keys: mixed int and float":
        keys = rng.choice(np.array([1, 1.0, 2, 2.5, -1], dtype=object), n)
        return pd.DataFrame({"Segment Index": keys, "Segment": [f"s{float(k)}" for k in keys]})
    # a rare segment, so that some segments lack denominator rows
    codes = np.where(rng.random(n) < 0.02, 9.0, rng.integers(0, 3, n).astype(float))
    return pd.DataFrame({"Segment Index": codes, "Segment": codes + 100.0})


SEGMENTS = [None, "float codes, text labels", "text bins (12, sorted as text)", "int index, float labels",
            "rare segment", "float keys: NaN, signed zero, fractions, huge", "int keys: wide span, many distinct",
            "int keys: short span with gaps", "text keys: missing, non-ASCII", "object keys: mixed int and float",
            "text keys: hundreds, in a growing table", "float keys: hundreds of fractions"]


def random_case(seed, n=400, nan_weights=False):
    rng = np.random.default_rng(seed)
    outcome = pd.Series((rng.random(n) < 0.4).astype(int))
    label = pd.Series(rng.choice([0.0, 1.0, 2.0], size=n, p=[0.45, 0.45, 0.1]))
    ref = (rng.random(n) < 0.5).astype(float)
    pro = np.where(ref == 0, rng.random(n) * 2, 0.0)  # fractional weights
    if nan_weights:
        ref[rng.random(n) < 0.05] = np.nan
    return rng, outcome, ref, pro, label


@pytest.mark.parametrize("kind", SEGMENTS)
@pytest.mark.parametrize("name", RATIOS)
@pytest.mark.parametrize("seed", [1, 2])
def test_ratio_matches_pandas(name, kind, seed):
    rng, outcome, ref, pro, label = random_case(seed)
    segment = None if kind is None else segment_frame(kind, rng, len(outcome))
    got = getattr(Fairness, name)(None, outcome, ref, pro, label, 1, segment)
    assert_same(got, pandas_ratio(name, outcome, ref, pro, label, 1, segment))


@pytest.mark.parametrize("kind", ["float codes, text labels", "text bins (12, sorted as text)",
                                  "text keys: missing, non-ASCII"])
def test_text_segments_in_both_string_storages(kind, text_dtype):
    rng, outcome, ref, pro, label = random_case(5)
    segment = segment_frame(kind, rng, len(outcome))
    text = [c for c in segment if not pd.api.types.is_numeric_dtype(segment[c])]
    segment = segment.astype(dict.fromkeys(text, text_dtype))
    got = Fairness.recall_ratio_cal(None, outcome, ref, pro, label, 1, segment)
    assert_same(got, pandas_ratio("recall_ratio_cal", outcome, ref, pro, label, 1, segment))
    y = pd.Series(rng.normal(10.0, 3.0, len(ref)))
    got = Fairness.standardized_mean_difference_cal(None, y, ref, pro, None, 1, segment)
    assert_same(got, pandas_smd(y, ref, pro, segment))


@pytest.mark.parametrize("kind", [None, "float codes, text labels"])
@pytest.mark.parametrize("name", ["recall_ratio_cal", "adverse_impact_ratio_cal"])
def test_nan_weights_follow_numpy_whole_and_groupby_per_segment(name, kind):
    # numpy's sum keeps NaN, pandas' groupby sum leaves it out
    rng, outcome, ref, pro, label = random_case(3, nan_weights=True)
    segment = None if kind is None else segment_frame(kind, rng, len(outcome))
    got = getattr(Fairness, name)(None, outcome, ref, pro, label, 1, segment)
    assert_same(got, pandas_ratio(name, outcome, ref, pro, label, 1, segment))


@pytest.mark.parametrize("kind", SEGMENTS)
@pytest.mark.parametrize("seed", [1, 2])
def test_smd_matches_pandas(kind, seed):
    rng, _, ref, pro, _ = random_case(seed)
    outcome = pd.Series(rng.normal(10.0, 3.0, len(ref)))
    segment = None if kind is None else segment_frame(kind, rng, len(outcome))
    got = Fairness.standardized_mean_difference_cal(None, outcome, ref, pro, None, 1, segment)
    assert_same(got, pandas_smd(outcome, ref, pro, segment))


def test_smd_skips_missing_predictions_like_pandas():
    rng, _, ref, pro, _ = random_case(4)
    outcome = pd.Series(rng.normal(10.0, 3.0, len(ref)))
    outcome[rng.random(len(ref)) < 0.05] = np.nan
    segment = segment_frame("float codes, text labels", rng, len(ref))
    for seg in (None, segment):
        got = Fairness.standardized_mean_difference_cal(None, outcome, ref, pro, segment=seg)
        assert_same(got, pandas_smd(outcome, ref, pro, seg))


# Rows are summed in plain blocks of 256 (per segment: 256 rows of one bucket) whose totals are compensated.
@pytest.mark.parametrize("n", [1, 255, 256, 257, 512, 513, 256 * 3 + 17])
@pytest.mark.parametrize("segmented", [False, True])
def test_sums_at_block_boundaries(n, segmented):
    rng = np.random.default_rng(n)
    outcome = pd.Series(np.ones(n, dtype=int))  # one bucket per segment: every row counts the same way
    label = pd.Series(np.ones(n))
    ref = np.full(n, 0.1) + rng.random(n) * 1e-9
    pro = np.full(n, 1e8) + rng.random(n)  # large and small parts: a plain sum would lose digits
    segment = None
    if segmented:
        codes = np.zeros(n)
        codes[n // 2:] = 1.0
        segment = pd.DataFrame({"Segment Index": codes, "Segment": codes})
    for name in ["adverse_impact_ratio_cal", "recall_ratio_cal"]:
        got = getattr(Fairness, name)(None, outcome, ref, pro, label, 1, segment)
        assert_same(got, pandas_ratio(name, outcome, ref, pro, label, 1, segment))
    halves = (np.arange(n) % 2).astype(float)  # two groups of alternate rows
    y = pd.Series(rng.normal(10.0, 3.0, n))
    got = Fairness.standardized_mean_difference_cal(None, y, halves, 1.0 - halves, segment=segment)
    assert_same(got, pandas_smd(y, halves, 1.0 - halves, segment))


@pytest.mark.parametrize("case", ["infinite weight", "inf and -inf", "finite weights whose sum overflows"])
@pytest.mark.parametrize("kind", [None, "float codes, text labels"])
def test_infinite_and_overflowing_weight_sums(case, kind):
    # whole data as numpy sums (inf stays inf, inf - inf is NaN), per segment as groupby sums then fillna(0)
    rng, outcome, ref, pro, label = random_case(6, n=600)
    outcome[:] = 1
    outcome[::4] = 0
    if case == "infinite weight":
        pro[np.flatnonzero(pro)[:3]] = np.inf
    elif case == "inf and -inf":
        pro[np.flatnonzero(pro)[:2]] = [np.inf, -np.inf]
    else:
        pro[(pro > 0) & (outcome == 0).to_numpy()] = 1.5e308  # only the denominators exceed the largest double
    segment = None if kind is None else segment_frame(kind, rng, len(outcome))
    for name in ["adverse_impact_ratio_cal", "precision_ratio_cal"]:
        got = getattr(Fairness, name)(None, outcome, ref, pro, label, 1, segment)
        assert_same(got, pandas_ratio(name, outcome, ref, pro, label, 1, segment))


def spread_case(kind, rng, ref, pro):
    """Predictions whose per-segment spread tests the one-pass shift (taken from evenly spaced runs of
    1024 rows, every 2048th row here) and its two-pass fallback.  The groups' means stay 1e3 apart, so
    that offsets cancel in the spread, not in the mean difference."""
    n = len(ref)
    codes = rng.integers(0, 3, n).astype(float)
    y = rng.normal(10.0, 3.0, n) + 1e3 * (pro > 0)
    sampled = np.arange(n) % 2048 < 1024
    if kind == "rows outside the sampled runs far from them":
        y[sampled] += 1e9
    elif kind == "segment only between the sampled runs":
        codes[1100:1900] = 7.0
        y[1100:1900] += 1e6
    elif kind == "large offset":
        y += 1e6
    elif kind == "infinite prediction":
        y[5] = np.inf
    return pd.Series(y), pd.DataFrame({"Segment Index": codes, "Segment": codes + 0.5})


@pytest.mark.parametrize("kind", ["rows outside the sampled runs far from them", "segment only between the sampled runs",
                                  "large offset", "infinite prediction"])
def test_smd_segment_spread_matches_pandas(kind):
    n = 64 * 2048
    rng, _, ref, pro, _ = random_case(5, n)
    outcome, segment = spread_case(kind, rng, ref, pro)
    got = Fairness.standardized_mean_difference_cal(None, outcome, ref, pro, segment=segment)
    assert_same(got, pandas_smd(outcome, ref, pro, segment))


@pytest.mark.parametrize("kind", ["float codes, text labels", "int index, float labels", "rare segment",
                                  "text keys: missing, non-ASCII"])
@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
@pytest.mark.filterwarnings('ignore:.*have no "Segment Index"')  # the missing keys take no segment, as in pandas
def test_dispatch_matches_pandas_per_pair(classifier, class_data, kind):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "t")
    f.fit(x, y)
    rng = np.random.default_rng(5)
    pairs = []
    for i in range(4):
        f.df[f"r{i}"] = (rng.random(len(y)) < 0.5).astype(float)
        # the last pair has no protected weight: every segment takes the zero rule (an integer column)
        f.df[f"p{i}"] = rng.random(len(y)) * (i < 3)
        pairs.append((f"r{i}", f"p{i}"))
    f.reference_groups[:] = [r for r, _ in pairs]
    f.protected_groups[:] = [p for _, p in pairs]
    segment = segment_frame(kind, rng, len(y))
    outcome = (f.df["Prediction"] >= 0.5).astype(int)
    for metric, name in [("recall_ratio", "recall_ratio_cal"), ("adverse_impact_ratio", "adverse_impact_ratio_cal")]:
        for seg in (None, segment):
            got = f.metrics_calculation(metric, segment=seg)
            want = [pandas_ratio(name, outcome, f.df[r].values, f.df[p].values, f.df["t"], 1, seg)
                    for r, p in pairs]
            assert len(got) == 4
            for g, w in zip(got, want):
                assert_same(g, w)
            if seg is not None:
                assert not np.shares_memory(got[0], got[1])

"""Equal-count bins and their label text against a plain numpy transcription: a stable argsort, runs
of n // bins rows (the first n % bins one longer), bounds rounded to two decimals the way numpy rounds
and written as Python writes floats."""
import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from sklearn.base import BaseEstimator, ClassifierMixin

from zelqa.diagnoser.fairness import FairnessComp


class Constant(ClassifierMixin, BaseEstimator):
    classes_ = np.array([0, 1])

    def predict_proba(self, x):
        return np.tile([0.5, 0.5], (len(x), 1))


def segment_frame(values, bins, name="v"):
    ori = pd.DataFrame({name: values, "t": np.zeros(len(values))})
    comp = FairnessComp({"m": Constant()}, {"m": [name]}, {"m": "t"}, {name: {"type": "numerical"}})
    comp.fit({"m": ori[[name]]}, {"m": ori["t"]}, ori_x=ori)
    seen = []
    comp.fairness_dict["m"].metrics_calculation = lambda **kw: seen.append(kw["segment"]) or []
    comp.segmented(segmented_feature=name, bins=bins)
    return seen[0]


def bound_text(value):
    if np.issubdtype(type(value), np.integer):
        return str(int(value))
    value = np.float64(value)
    with np.errstate(over="ignore"):
        rounded = np.round(value, 2)
    if np.isinf(rounded) and np.isfinite(value):  # value * 100 overflowed: the value is a whole number
        rounded = value
    return repr(float(rounded))


def reference_frame(values, bins, name="v"):
    v = np.asarray(values)
    order = np.argsort(v, kind="stable")
    n = len(v)
    cut = n // bins
    left = n - bins * cut
    index = np.empty(n, dtype=object)
    label = np.empty(n, dtype=object)
    end = 0
    for i in range(bins):
        start, end = end, end + (cut + 1 if i < left else cut)
        rows = order[start:end]
        sign = "<=" if i == bins - 1 else "<"
        index[rows] = str(i)
        label[rows] = bound_text(v[rows[0]]) + "<=" + name + sign + bound_text(v[rows[-1]])
    return index.tolist(), label.tolist()


def check(values, bins):
    got = segment_frame(values, bins)
    index, label = reference_frame(values, bins)
    assert got["Segment Index"].tolist() == index
    assert got["Segment"].tolist() == label


SPECIAL = [0.0, -0.0, 2.675, 0.125, 1.005, 0.005, 0.015, -2.675, 1234.5678, 1e16, -1e16, 9999999999999998.0,
           1.5e17, 1e22, 123456789012345.678, 5e-324, 1e-5, -0.004, 0.0049999, 1e307, -1.7e308,
           np.inf, -np.inf, np.nan, 100.0, 18.0]


@pytest.mark.parametrize("value, text", [
    (2.675, "2.68"), (0.125, "0.12"), (1.005, "1.0"), (1234.5678, "1234.57"), (1e16, "1e+16"),
    (9999999999999998.0, "9999999999999998.0"), (-0.004, "-0.0"), (np.nan, "nan"), (np.inf, "inf"),
    (1e307, "1e+307"), (5e-324, "0.0"), (18.0, "18.0"), (0.015, "0.02"), (123456789012345.678, "123456789012345.69"),
])
def test_bound_text(value, text):
    assert segment_frame([value], 1)["Segment"].iloc[0] == f"{text}<=v<={text}"


def test_one_row_per_bin_labels_every_value_as_python_writes_it():
    rng = np.random.default_rng(11)
    magnitudes = 10.0 ** rng.integers(-6, 20, 3000)
    values = np.concatenate([
        rng.normal(size=3000) * magnitudes,
        np.round(rng.uniform(-50, 50, 2000), 3),  # ties at the rounding boundary: x.xx5
        rng.integers(-10**6, 10**6, 1000) / 200.0,
        SPECIAL,
    ])
    check(values, len(values))


@pytest.mark.parametrize("dtype", [np.int64, np.uint64])
def test_integer_columns_print_their_digits(dtype):
    rng = np.random.default_rng(5)
    values = rng.integers(0, 2**62, 500).astype(dtype)
    check(values, 500)
    check(values, 7)


@pytest.mark.parametrize("n, bins, kind", [
    (1_000, 10, "normal"), (1_000, 10, "few values"), (5_000, 37, "heavy tail"), (4_096, 4_096, "normal"),
    (20_000, 3, "with nan"), (20_000, 999, "few values"), (3_000, 11, "clustered"), (3_000, 5, "constant"),
])
def test_large_columns_match_a_stable_sort(n, bins, kind):
    rng = np.random.default_rng(n + bins)
    values = {
        "normal": rng.normal(size=n),
        "few values": rng.integers(0, 6, n).astype(float),
        "heavy tail": rng.standard_cauchy(n) * 1e5,
        "with nan": np.where(rng.uniform(size=n) < 0.1, np.nan, rng.normal(size=n)),
        "clustered": np.concatenate([1 + rng.uniform(size=n - 2) * 1e-12, [1e300, -1e300]]),
        "constant": np.full(n, 4.25),
    }[kind]
    check(values, bins)


elements = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from(SPECIAL),
    st.integers(-300, 300).map(lambda k: k / 200.0),  # many ties and x.xx5 values
)


@settings(max_examples=150, deadline=None)
@given(st.lists(elements, min_size=1, max_size=40), st.data())
def test_random_columns(values, data):
    bins = data.draw(st.integers(1, len(values)))
    check(np.array(values, dtype=float), bins)

"""Segment frames read in every storage pandas gives text: pyarrow arrays (chunked, sliced, with nulls,
string and large_string), python-backed text and object columns give the arrays the pandas steps give."""
import numpy as np
import pandas as pd
import pytest

from reference import close, pandas_ratio, pandas_smd
from zelqa.diagnoser.fairness import Fairness

pa = pytest.importorskip("pyarrow")

N = 60
# keys of 0 to 9 bytes: short ones are coded by their bytes, longer ones by a hash and a comparison
KEYS = ["", "a", "B", "abcdefg", "abcdefgh", "abcdefgi", "abcdefghX", "abcdefghY", "\u00e9", "\uffff",
        "\U0001f600", "\u65e5\u672c"]


def data(seed=0):
    rng = np.random.default_rng(seed)
    outcome = pd.Series((rng.random(N) < 0.5).astype(int))
    label = pd.Series((rng.random(N) < 0.5).astype(float))
    ref = (rng.random(N) < 0.5).astype(float)
    pro = np.where(ref == 0, rng.random(N) * 2, 0.0)
    return rng, outcome, ref, pro, label


def arrow_series(values, kind):
    """`values` (None for missing) as a pyarrow-backed Series laid out as `kind` says."""
    if kind == "large_string":
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([pa.array(values, pa.large_string())])))
    if kind == "string":
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([pa.array(values, pa.string())])))
    if kind == "chunks":  # uneven chunks, one of them empty
        cuts = [0, 7, 7, 31, len(values)]
        parts = [pa.array(values[a:b], pa.large_string()) for a, b in zip(cuts, cuts[1:])]
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(parts, pa.large_string())))
    if kind == "sliced":  # chunks that start inside their buffers (offsets and validity bits)
        padded = [None, "x", "yy"] + list(values) + ["zzz"]
        whole = pa.array(padded, pa.string())
        parts = [whole.slice(3, 13), whole.slice(16, len(values) - 13)]
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(parts)))
    raise AssertionError(kind)


LAYOUTS = ["string", "large_string", "chunks", "sliced"]


def assert_same(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape
    for g, w in zip(got, want):
        assert g[0] == w[0] and g[1] == w[1] and close(g[2], w[2]), (got, want)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("with_missing", [False, True])
def test_arrow_keys_and_labels_match_pandas(layout, with_missing):
    rng, outcome, ref, pro, label = data()
    keys = [KEYS[i] for i in rng.integers(0, len(KEYS), N)]
    if with_missing:
        keys = [None if i % 9 == 4 else k for i, k in enumerate(keys)]
    labels = [None if k is None else "label " + k * 3 for k in keys]
    segment = pd.DataFrame({"Segment Index": arrow_series(keys, layout), "Segment": arrow_series(labels, layout)})
    got = Fairness.recall_ratio_cal(None, outcome, ref, pro, label, 1, segment)
    assert_same(got, pandas_ratio("recall_ratio", outcome, ref, pro, label, 1, segment))
    # code point order, as Python sorts text ("\uffff" before the emoji, though not in UTF-16)
    present = sorted({k for k in keys if k is not None})
    assert Fairness.adverse_impact_ratio_cal(None, outcome, ref, pro, None, 1, segment)[:, 0].tolist() == present
    y = pd.Series(rng.normal(size=N))
    assert_same(Fairness.standardized_mean_difference_cal(None, y, ref, pro, None, 1, segment),
                pandas_smd(y, ref, pro, segment))


@pytest.mark.parametrize("index_storage", ["arrow", "python", "object", "float"])
@pytest.mark.parametrize("label_storage", ["arrow", "python", "object"])
def test_index_and_label_in_different_storages(index_storage, label_storage):
    rng, outcome, ref, pro, label = data(1)
    codes = rng.integers(0, 12, N)
    as_type = {"arrow": pd.StringDtype("pyarrow"), "python": pd.StringDtype("python"), "object": object}
    index = pd.Series(codes.astype(float)) if index_storage == "float" else \
        pd.Series(codes.astype(str), dtype=as_type[index_storage])
    segment = pd.DataFrame({"Segment Index": index,
                            "Segment": pd.Series([f"{c}<=x<{c + 1}" for c in codes], dtype=as_type[label_storage])})
    got = Fairness.adverse_impact_ratio_cal(None, outcome, ref, pro, None, 1, segment)
    assert_same(got, pandas_ratio("adverse_impact_ratio", outcome, ref, pro, label, 1, segment))


@pytest.mark.parametrize("first, second", [
    ("a long label that ends in 1", "a long label that ends in 2"),  # differs in the last byte only
    ("abcdefgh", "abcdefghi"),                                       # one is the other's prefix
    ("lbl", None),                                                   # text and missing
    ("ab", "ac"),
])
@pytest.mark.parametrize("layout", ["large_string", "sliced"])
def test_arrow_labels_that_differ_within_one_key_are_refused(first, second, layout):
    _, outcome, ref, pro, label = data()
    keys = ["k0", "k1"] * (N // 2)
    labels = ["x0" if k == "k0" else first for k in keys]
    labels[41] = second  # a "k1" row
    segment = pd.DataFrame({"Segment Index": arrow_series(keys, layout), "Segment": arrow_series(labels, layout)})
    with pytest.raises(ValueError, match="two different \"Segment\" labels"):
        Fairness.adverse_impact_ratio_cal(None, outcome, ref, pro, None, 1, segment)


def test_missing_arrow_labels_of_one_key_are_one_label():
    _, outcome, ref, pro, label = data()
    keys = ["k0", "k1"] * (N // 2)
    labels = [None if k == "k1" else "zero" for k in keys]
    segment = pd.DataFrame({"Segment Index": arrow_series(keys, "chunks"), "Segment": arrow_series(labels, "chunks")})
    got = Fairness.adverse_impact_ratio_cal(None, outcome, ref, pro, None, 1, segment)
    assert got[:, 0].tolist() == ["k0", "k1"] and got[0, 1] == "zero" and pd.isna(got[1, 1])


def test_object_keys_equal_text_in_distinct_objects_and_missing_objects():
    """Equal texts held by different objects are one key; None, NaN (each its own object) and NA none."""
    rng, outcome, ref, pro, label = data(2)
    missing = [None, float("nan"), pd.NA]
    keys = []
    for i in rng.integers(0, 6, N):
        keys.append(missing[i - 3] if i >= 3 else "".join(["seg", str(i)]))  # a new object every row
    keys[5] = float("nan")
    segment = pd.DataFrame({"Segment Index": pd.Series(keys, dtype=object),
                            "Segment": pd.Series([k + "!" if isinstance(k, str) else None for k in keys],
                                                 dtype=object)})
    got = Fairness.recall_ratio_cal(None, outcome, ref, pro, label, 1, segment)
    assert got[:, 0].tolist() == ["seg0", "seg1", "seg2"]
    assert_same(got, pandas_ratio("recall_ratio", outcome, ref, pro, label, 1, segment))

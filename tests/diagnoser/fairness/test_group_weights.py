"""Group weight columns against pandas' own comparison, on every storage a column can have; the
columns a registration leaves alone are not copied; a registry that outlived its df says so."""
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from zelqa.diagnoser.fairness import Fairness
from group_warning import registering

pa = pytest.importorskip("pyarrow")

MIXED = ["a", 1, 1.0, True, None, np.nan, pd.NA, pd.NaT, "1", 2.5, False, 0, "", "\u00e9t\u00e9"]
TEXT = ["a", "b", None, "", "\u00e9t\u00e9", "a", "A", "1", "a ", "\u65e5\u672c"]


def arrow_chunks():
    """Two chunks, the second a slice with a non-zero offset; 64-bit offsets where pandas takes them."""
    for kind in (pa.large_string(), pa.string()):  # pandas before 2.1 takes only string
        chunk = pa.array(["x", "a", None, "b", "a", "", "\u00e9t\u00e9"], type=kind)
        data = pa.chunked_array([pa.array(["a", "b", None], type=kind), chunk.slice(1)])
        try:
            return pd.Series(pd.arrays.ArrowStringArray(data))
        except ValueError:
            continue
    raise AssertionError("pandas took neither string type")


COLUMNS = {
    "float64": lambda: pd.Series([0.0, -0.0, 1.0, 2.5, np.nan, np.inf, -np.inf, 2.0**53, 1e300, -1.0]),
    "float64 strided": lambda: pd.DataFrame(np.arange(30.0).reshape(10, 3) / 4)[1],
    "float32": lambda: pd.Series(np.array([0.1, 1.0, 2.5, np.nan, 16777216, -1.0, 0.0], dtype=np.float32)),
    "int8": lambda: pd.Series(np.array([-128, -1, 0, 1, 2, 127], dtype=np.int8)),
    "int64": lambda: pd.Series(np.array([2**53 + 1, -(2**63), 2**63 - 1, 0, 1, 3], dtype=np.int64)),
    "uint8": lambda: pd.Series(np.array([0, 1, 2, 255], dtype=np.uint8)),
    "uint64": lambda: pd.Series(np.array([0, 1, 2**63 + 5, 2**64 - 1], dtype=np.uint64)),
    "bool": lambda: pd.Series([True, False, True]),
    "Int64": lambda: pd.Series([1, None, 3, 0, -1], dtype="Int64"),
    "UInt8": lambda: pd.Series([1, None, 255], dtype="UInt8"),
    "Float64": lambda: pd.Series([1.0, None, 2.5, 0.0], dtype="Float64"),
    "boolean": lambda: pd.Series([True, None, False], dtype="boolean"),
    "object mixed": lambda: pd.Series(MIXED, dtype=object),
    "object numpy scalars": lambda: pd.Series([np.int64(1), np.float64(1.0), "a", None], dtype=object),
    "object strided": lambda: pd.DataFrame(np.array(MIXED[:12], dtype=object).reshape(4, 3))[1],
    "string python": lambda: pd.Series(TEXT, dtype=pd.StringDtype("python")),
    "string pyarrow": lambda: pd.Series(TEXT, dtype=pd.StringDtype("pyarrow")),
    "arrow string": lambda: pd.Series(TEXT, dtype=pd.ArrowDtype(pa.string())),
    "arrow chunks": arrow_chunks,
    "arrow int64": lambda: pd.Series([1, None, 3], dtype=pd.ArrowDtype(pa.int64())),
    "category text": lambda: pd.Series(TEXT, dtype="category"),
    "category int": lambda: pd.Series([1, 2, None, 1], dtype="category"),
    "datetime": lambda: pd.Series(pd.to_datetime(["2020-01-01", None])),
}
try:  # the "str" dtype (NaN for missing) came with pandas 2.3
    pd.StringDtype("python", na_value=np.nan)
    COLUMNS["str python"] = lambda: pd.Series(TEXT, dtype=pd.StringDtype("python", na_value=np.nan))
    COLUMNS["str pyarrow"] = lambda: pd.Series(TEXT, dtype=pd.StringDtype("pyarrow", na_value=np.nan))
except TypeError:
    pass

VALUES = ["a", "1", "", "\u00e9t\u00e9", 1, 0, -1, 1.0, 2.5, 0.1, True, False, np.nan, None, pd.NA,
          np.float64(1.0), np.int64(1), np.float32(0.1), 2**53, 2**53 + 1, 2**63 + 5, 2**70, 1e300, 255]

BOUNDS = [(0, 2), (-1, 1.5), (0.5, 3), (np.float64(0.5), 3), (np.int64(-1), np.int64(2)), (2**53, 2**64),
          (-np.inf, np.inf), (1e300, 1e301), (0.05, 0.2), (-(2**62), 0), (254, 256)]


def expected(values, value_group, value):
    """The group's rows as pandas finds them, missing as 0 (the exception type when pandas raises)."""
    try:
        mask = values == value if value_group else (values > value[0]) & (values < value[1])
        if not isinstance(mask.dtype, np.dtype):
            mask = mask.astype("boolean")  # Arrow booleans take no float na_value
        return mask.to_numpy(dtype="float64", na_value=0.0)
    except Exception as e:  # noqa: BLE001 - the registration must fail the same way
        return type(e)


def registered(values, value_group, value):
    f = Fairness(None, [], "t", {"c": {"type": "categorical" if value_group else "numerical"}})
    f.df = pd.DataFrame({"c": values})
    f.add_reference("c", value)
    return f.df.iloc[:, -1]


def check(values, value_group, value):
    want = expected(values, value_group, value)
    if isinstance(want, type):
        with pytest.raises(want):
            registered(values, value_group, value)
        return
    # a group without a row registers all the same, with a warning; one with rows registers silently
    with registering(empty=not (want == 1).any()):
        got = registered(values, value_group, value)
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got.to_numpy(), want, err_msg=f"{values.dtype} {value!r}")


@pytest.mark.parametrize("value", VALUES, ids=repr)
@pytest.mark.parametrize("column", COLUMNS)
def test_value_group_rows_match_pandas(column, value):
    check(COLUMNS[column](), True, value)


@pytest.mark.parametrize("bounds", BOUNDS, ids=repr)
@pytest.mark.parametrize("column", [c for c in COLUMNS if "string" not in c and "str " not in c
                                    and "category" not in c and c != "arrow chunks"])
def test_range_group_rows_match_pandas(column, bounds):
    check(COLUMNS[column](), False, bounds)


NUMERIC = ["float64", "float32", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
           "bool", "Int64", "Float64", "boolean", "object"]
scalars = st.one_of(st.integers(-(2**64), 2**64), st.floats(allow_nan=True, width=64),
                    st.floats(width=32).map(np.float32), st.booleans(),
                    st.integers(-(2**63), 2**63 - 1).map(np.int64), st.floats().map(np.float64))


@settings(max_examples=300, deadline=None, derandomize=True)
@given(dtype=st.sampled_from(NUMERIC), entries=st.lists(st.integers(-300, 300) | st.floats(-1e3, 1e3), max_size=8),
       value=scalars, low=scalars, high=scalars)
def test_numbers_match_pandas(dtype, entries, value, low, high):
    try:
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("error", DeprecationWarning)  # numpy 1 warns where numpy 2 raises
            values = pd.Series(entries, dtype=object).astype(dtype)
    except (TypeError, ValueError, OverflowError, DeprecationWarning):
        return  # entries this dtype cannot hold
    check(values, True, value)
    try:  # bounds the group name can be written with
        with np.errstate(all="raise"):
            [np.round(b, 2) for b in (low, high) if not b > 100]
            ordered = bool(low < high)
    except (TypeError, OverflowError, FloatingPointError):
        return
    if ordered:  # other bounds are refused before any weight is computed
        check(values, False, (low, high))


def test_text_values_in_both_storages(text_dtype):
    values = pd.Series(TEXT * 3, dtype=text_dtype)
    for value in ["a", "", "\u00e9t\u00e9", "z", 1]:
        check(values, True, value)


# Text is compared eight bytes at a time: values around that width, prefixes shared past it, and entries
# whose bytes end the data buffer (no whole word can be read there).
WIDE = ["abcdefgh", "abcdefg", "abcdefghi", "abcdefghij", "abcdefgh" * 3, "abcdefgh" * 3 + "x", None,
        "\u00e9t\u00e9\u00e9t\u00e9", "x", "abcdefgX", "abcdefgh"]


@pytest.mark.parametrize("entries", [WIDE, WIDE[::-1], ["a"], ["ab", "a"], ["", "a", ""]], ids=repr)
@pytest.mark.parametrize("value", ["abcdefgh", "abcdefg", "abcdefghi", "abcdefgh" * 3, "x", "a", "",
                                   "\u00e9t\u00e9\u00e9t\u00e9"], ids=repr)
def test_text_around_the_word_width(text_dtype, entries, value):
    check(pd.Series(entries, dtype=text_dtype), True, value)


def test_arrow_text_slices_with_nulls_across_bitmap_bytes():
    labels = ["W", None, "B", "W", "", None, "W", "B", "W", "W", "", "B", None, "W", "W", "B", "W"] * 3
    whole = pa.array(labels, type=pa.string())
    for start in [0, 1, 3, 7, 8, 9]:
        values = pd.Series(pd.arrays.ArrowStringArray(pa.chunked_array([whole.slice(start), whole.slice(2, 5)])))
        for value in ["W", "B", ""]:
            check(values, True, value)


INT64 = np.iinfo(np.int64)


@pytest.mark.parametrize("dtype", ["int64", "int32", "uint32", "int8"])
@pytest.mark.parametrize("bounds", [(INT64.min, INT64.max), (INT64.max - 2, INT64.max), (INT64.min, INT64.min + 2),
                                    (-1, 0), (-1, 1), (-(2**40), 2**40)], ids=repr)
def test_integer_ranges_at_the_ends_of_the_type(dtype, bounds):
    info = np.iinfo(dtype)
    entries = np.array([info.min, info.min + 1, -1, 0, 1, info.max - 1, info.max], dtype=object)
    entries = entries[(entries >= info.min) & (entries <= info.max)]
    check(pd.Series(entries.astype(dtype)), False, bounds)


def test_registration_adds_one_column_without_copying_the_others(string_storage):
    n = 1000
    df = pd.DataFrame({"race": np.array(["W", "B", "A"] * n)[:n], "x": np.arange(n) * 0.5,
                       "Prediction": np.linspace(0, 1, n)})
    f = Fairness(None, [], "t", {"race": {"type": "categorical"}, "x": {"type": "numerical"}})
    f.df, f.sample_weight = df, None
    f.add_reference("race", "W")
    f.add_protected("race", "B")
    f.add_reference("x", (0, 10))
    assert list(f.df.columns) == ["race", "x", "Prediction", "race:W", "race:B", "0<=x<10"]
    for name in ["x", "Prediction"]:
        assert np.shares_memory(f.df[name].to_numpy(), df[name].to_numpy())
    assert f.df["race:W"].sum() == 334 and f.df["0<=x<10"].sum() == 19


def test_fit_with_ori_x_shares_its_columns_yet_is_not_changed_by_edits_of_it(classifier, class_data):
    x, y = class_data
    ori = pd.DataFrame({"a": x[:, 0].copy(), "target": y})
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, ori_x=ori)
    copy_on_write = int(pd.__version__.split(".")[0]) >= 3
    # with copy-on-write no column is copied; without it one copy keeps df apart from the caller's frame
    assert np.shares_memory(f.df["a"].to_numpy(), ori["a"].to_numpy()) == copy_on_write
    first = f.df.loc[0, "a"]
    ori.loc[0, "a"] = first + 99.0
    assert f.df.loc[0, "a"] == first


@pytest.fixture
def refitted(classifier, class_data):
    """Groups registered, then a second fit: the registry stays, df loses the weight columns."""
    x, y = class_data
    ori = pd.DataFrame({"g": (["u", "v"] * len(y))[:len(y)], "target": y})
    f = Fairness(classifier, ["a", "b", "c"], "target", {"g": {"type": "categorical"}})
    f.fit(x, y, ori_x=ori)
    f.add_reference("g", "u")
    f.add_protected("g", "v")
    f.fit(x, y, ori_x=ori)
    return f


@pytest.mark.parametrize("segmented", [False, True])
def test_metrics_after_a_second_fit_name_the_lost_group(refitted, segmented):
    n = len(refitted.df)
    segment = pd.DataFrame({"Segment Index": np.arange(n) % 2, "Segment": np.arange(n) % 2}) if segmented else None
    with pytest.raises(KeyError, match=r"'g:u'.*fit replaced the data.*new Fairness.*remove_pair"):
        refitted.metrics_calculation("adverse_impact_ratio", segment=segment)


def test_registering_again_after_a_second_fit(refitted):
    refitted.remove_pair(remove_id=0)
    refitted.add_reference("g", "u")
    refitted.add_protected("g", "v")
    [value] = refitted.metrics_calculation("adverse_impact_ratio")
    assert np.isfinite(value)

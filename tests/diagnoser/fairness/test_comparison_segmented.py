"""FairnessComp.segmented: the segment frame each model gets, the results, sort_method and refusals."""

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.linear_model import LogisticRegression

from zelqa.diagnoser.fairness import Fairness, FairnessComp
from registry_snapshot import registries

META = {"sex": {"type": "categorical"}, "grade": {"type": "categorical"}, "age": {"type": "numerical"},
        "x": {"type": "numerical"}, "notype": {}}


class Constant(ClassifierMixin, BaseEstimator):
    """A fitted classifier that scores every row 0.7."""

    classes_ = np.array([0, 1])

    def predict_proba(self, x):
        return np.tile([0.3, 0.7], (len(x), 1))


def one_model(columns, meta=None):
    """A FairnessComp of one constant model fitted on `columns` (a dict) plus a target."""
    ori = pd.DataFrame(columns)
    ori["t"] = np.arange(len(ori)) % 2
    names = [c for c in ori.columns if c != "t"]
    comp = FairnessComp({"m": Constant()}, {"m": names}, {"m": "t"}, meta or {c: {"type": "numerical"} for c in names})
    comp.fit({"m": ori[names]}, {"m": ori["t"]}, ori_x=ori)
    return comp


def frames_of(comp, **kw):
    """The segment frame every model's metrics_calculation receives."""
    seen = {}
    for m, f in comp.fairness_dict.items():
        f.metrics_calculation = lambda _m=m, **k: seen.setdefault(_m, k) and []
    comp.segmented(**kw)
    for f in comp.fairness_dict.values():
        del f.metrics_calculation
    return {m: k["segment"] for m, k in seen.items()}


def frame(values, bins, name="age", meta=None):
    return frames_of(one_model({name: values}, meta), segmented_feature=name, bins=bins)["m"]


def runs(frame):
    return frame["Segment Index"].value_counts(sort=False).sort_index(key=lambda s: s.astype(int)).tolist()


# ---- equal-count bins -------------------------------------------------------------------------

@pytest.mark.parametrize("values, bins, sizes, labels", [
    (np.arange(1, 11), 3, [4, 3, 3], ["1<=age<4", "5<=age<7", "8<=age<=10"]),
    (np.arange(1, 11).astype(float), 3, [4, 3, 3], ["1.0<=age<4.0", "5.0<=age<7.0", "8.0<=age<=10.0"]),
    (np.arange(10), 4, [3, 3, 2, 2], ["0<=age<2", "3<=age<5", "6<=age<7", "8<=age<=9"]),
    ([3, 1, 2], 3, [1, 1, 1], ["1<=age<1", "2<=age<2", "3<=age<=3"]),
    ([1, 1, 1, 1, 2, 2], 2, [3, 3], ["1<=age<1", "1<=age<=2"]),
    ([5.0, np.nan, 1.0, np.nan], 2, [2, 2], ["1.0<=age<5.0", "nan<=age<=nan"]),
    ([5.0, np.nan, 1.0, 3.0], 2, [2, 2], ["1.0<=age<3.0", "5.0<=age<=nan"]),
    ([0.125, 2.675, 1.005, 1234.5678], 1, [4], ["0.12<=age<=1234.57"]),
    ([2.675, 1.005], 2, [1, 1], ["1.0<=age<1.0", "2.68<=age<=2.68"]),
    ([-0.004, 1e16, 2.5e17], 1, [3], ["-0.0<=age<=2.5e+17"]),
    ([7, 7, 7], 1, [3], ["7<=age<=7"]),
])
def test_runs_and_labels(values, bins, sizes, labels):
    got = frame(values, bins)
    assert list(got.columns) == ["Segment Index", "Segment"]
    assert got.index.equals(pd.RangeIndex(len(values)))
    assert runs(got) == sizes
    per_bin = got.drop_duplicates().sort_values("Segment Index", key=lambda s: s.astype(int))
    assert per_bin["Segment Index"].tolist() == [str(i) for i in range(bins)]
    assert per_bin["Segment"].tolist() == labels


def test_rows_keep_their_order_and_ties_split_by_row_position():
    got = frame([2, 1, 2, 1, 1, 1], 2)
    # sorted: rows 1, 3, 4 | 5, 0, 2 -- row 5 holds 1 but falls into the second bin
    assert got["Segment Index"].tolist() == ["1", "0", "1", "0", "0", "1"]
    assert got["Segment"].tolist()[5] == "1<=age<=2"


def test_cells_are_text_kept_as_python_objects():
    got = frame(np.arange(20.0), 12)
    assert got.dtypes.tolist() == [np.dtype(object)] * 2
    assert all(type(v) is str for v in got["Segment Index"]) and all(type(v) is str for v in got["Segment"])
    assert sorted(set(got["Segment Index"]))[:3] == ["0", "1", "10"]


@pytest.mark.parametrize("values, labels", [
    (pd.array([3, None, 1, 2], dtype="Int64"), ["1.0<=age<2.0", "3.0<=age<=nan"]),
    (pd.array([3, 4, 1, 2], dtype="Int64"), ["1<=age<2", "3<=age<=4"]),
    (np.array([2**62 + 1, 3, 2**62 + 3, 4]), ["3<=age<4", f"{2**62 + 1}<=age<={2**62 + 3}"]),
    (np.array([2**64 - 1, 0, 5, 2**64 - 2], dtype=np.uint64), ["0<=age<5", f"{2**64 - 2}<=age<={2**64 - 1}"]),
    (np.array([1.5, 2.25, 0.5, 3.0], dtype=np.float32), ["0.5<=age<1.5", "2.25<=age<=3.0"]),
    (np.array([True, False, True, False]), ["0<=age<0", "1<=age<=1"]),
    (pd.Series([2.0, 1.0, 4.0, 3.0], dtype=object), ["1.0<=age<2.0", "3.0<=age<=4.0"]),
])
def test_column_types(values, labels):
    got = frame(values, 2)
    assert got.drop_duplicates()["Segment"].sort_values().tolist() == sorted(labels)


def test_categorical_segments_are_ordinal_codes_and_the_values():
    for storage in ("python", "pyarrow"):
        got = frame(pd.Series(["b", "a", "c", "a"], dtype=pd.StringDtype(storage)), 99, name="sex", meta=META)
        assert got["Segment Index"].tolist() == [1.0, 0.0, 2.0, 0.0]
        assert got["Segment Index"].dtype == np.float64
        assert got["Segment"].tolist() == ["b", "a", "c", "a"] and got["Segment"].dtype == "string"
    got = frame(np.array([3.0, 1.0, 3.0]), 0, name="grade", meta=META)  # bins is ignored
    assert got["Segment Index"].tolist() == [1.0, 0.0, 1.0]


# ---- results ----------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def fitted_models():
    rng = np.random.default_rng(3)
    n = 80
    x = np.column_stack([np.arange(n) % 2, rng.integers(18, 70, n), rng.normal(size=n)]).astype(float)
    y = (x[:, 2] + 0.02 * x[:, 1] + 0.5 * rng.normal(size=n) > 0.6).astype(float)
    ori = pd.DataFrame(x, columns=["sex", "age", "x"]).assign(t=y, grade=np.arange(n) % 3)
    ori["age"] = ori["age"].astype(int)
    models = {"lr": LogisticRegression().fit(x, y), "lr_strong": LogisticRegression(C=0.01).fit(x, y)}
    return models, x, y, ori


@pytest.fixture
def comp(fitted_models):
    models, x, y, ori = fitted_models
    c = FairnessComp(models, {m: ["sex", "age", "x"] for m in models}, {m: "t" for m in models}, META)
    c.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori)
    return c


def test_numeric_results_match_metrics_calculation_with_the_same_frame(comp):
    frames = frames_of(comp, segmented_feature="age", bins=4)
    got = comp.segmented(["sex"], [0.0], [1.0], segmented_feature="age", bins=4, metric="recall_ratio")
    assert list(got) == ["lr", "lr_strong"] and comp.sort_method == "sort"
    for m, f in comp.fairness_dict.items():
        want = f.metrics_calculation("recall_ratio", segment=frames[m])
        assert len(got[m]) == 1
        np.testing.assert_array_equal(got[m][0], want[0])
        assert got[m][0][:, 0].tolist() == ["0", "1", "2", "3"]
        assert all("<=age<" in label for label in got[m][0][:, 1])


@pytest.mark.parametrize("metric", ["adverse_impact_ratio", "recall_ratio", "precision_ratio",
                                    "false_negative_rate_ratio"])
@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_many_bins_match_the_frame_read_back_from_its_text(comp, metric):
    """With more than ten bins the indices order as text; the frame's own reading is the reference."""
    frames = frames_of(comp, segmented_feature="x", bins=12)
    got = comp.segmented(["sex"], [0.0], [1.0], segmented_feature="x", bins=12, metric=metric)
    for m, f in comp.fairness_dict.items():
        want = f.metrics_calculation(metric, segment=frames[m].copy())
        assert len(got[m]) == len(want) == 1
        np.testing.assert_array_equal(got[m][0], want[0])
        index = got[m][0][:, 0].tolist()
        assert index == sorted(index) and index.index("10") < index.index("2")


def merge_bins_1_into_0(segment):
    """Rewrites the frame in place: the rows of bin "1" join bin "0"."""
    rows = segment["Segment Index"] == "1"
    segment.loc[rows, "Segment"] = segment.loc[segment["Segment Index"] == "0", "Segment"].iloc[0]
    segment.loc[rows, "Segment Index"] = "0"


@pytest.mark.parametrize("replaced", ["metrics_calculation", "adverse_impact_ratio_cal"])
def test_replaced_methods_see_the_frame_as_they_change_it(comp, replaced):
    """A user's method that rewrites the segment frame before calling the original is computed on the
    rewritten frame."""
    for f in comp.fairness_dict.values():
        original = getattr(Fairness, replaced)

        def rewrite(*args, _f=f, _original=original, **kw):
            segment = kw["segment"] if "segment" in kw else args[-1]
            merge_bins_1_into_0(segment)
            return _original(_f, *args, **kw)

        setattr(f, replaced, rewrite)
    got = comp.segmented(["sex"], [0.0], [1.0], segmented_feature="x", bins=4)
    for f in comp.fairness_dict.values():
        delattr(f, replaced)
    assert {m: r[0][:, 0].tolist() for m, r in got.items()} == {m: ["0", "2", "3"] for m in got}


def test_categorical_results_and_sort_method(comp):
    got = comp.segmented(["sex"], [0.0], [1.0], segmented_feature="grade")
    assert comp.sort_method == "natsort"
    for m in got:
        assert got[m][0][:, 0].tolist() == [0.0, 1.0, 2.0] and got[m][0][:, 1].tolist() == [0, 1, 2]
    comp.segmented(segmented_feature="x", bins=3)
    assert comp.sort_method == "sort"


def test_models_fitted_on_the_same_data_get_equal_frames(comp):
    frames = frames_of(comp, segmented_feature="x", bins=7)
    a, b = frames.values()
    assert a is not b
    pd.testing.assert_frame_equal(a, b)
    # and models whose data differ get their own bins
    comp.fairness_dict["lr_strong"].df["x"] = comp.fairness_dict["lr_strong"].df["x"] * -1
    a, b = frames_of(comp, segmented_feature="x", bins=7).values()
    assert a["Segment"].tolist() != b["Segment"].tolist()


def test_without_pairs_each_model_gets_an_empty_list(comp):
    assert comp.segmented(segmented_feature="age") == {"lr": [], "lr_strong": []}
    assert FairnessComp({}, {}, {}, META).segmented(segmented_feature="age") == {}


def test_original_scale_changes_nothing(comp):
    args = (["sex"], [0.0], [1.0], "age")
    first = comp.segmented(*args, original_scale=False)
    second = comp.segmented(*args, original_scale="anything")
    for m in first:
        np.testing.assert_array_equal(first[m][0], second[m][0])


def test_a_message_stops_the_call_and_sort_method_keeps_its_value(comp):
    comp.segmented(segmented_feature="grade")
    assert comp.segmented(["sex"], [0.0], [1.0], segmented_feature="age",
                          metric="standardized_mean_difference") == "Not support for classification"
    assert comp.sort_method == "natsort"
    snaps = list(registries(comp).values())
    assert snaps[0] == snaps[1]


@pytest.mark.parametrize("kw, error, match", [
    ({"segmented_feature": "age", "bins": 0}, ValueError, "bins must be a positive integer"),
    ({"segmented_feature": "age", "bins": -2}, ValueError, "bins must be a positive integer"),
    ({"segmented_feature": "age", "bins": 2.0}, ValueError, "bins must be a positive integer"),
    ({"segmented_feature": "age", "bins": True}, ValueError, "bins must be a positive integer"),
    ({"segmented_feature": "age", "bins": 81}, ValueError, r"at most the number of rows \(80 for model 'lr'\)"),
    ({"segmented_feature": None}, ValueError, "segmented_feature names the column"),
    ({"segmented_feature": "missing"}, ValueError, "no record for the segmented_feature 'missing'"),
    ({"segmented_feature": "notype"}, ValueError, "has no \"type\" entry"),
    ({"segmented_feature": "t"}, ValueError, "no record"),
    ({"segmented_feature": "age", "weighted": [3]}, ValueError, "pair position 3"),
    ({"segmented_feature": "age", "metric": "nope"}, ValueError, "Unknown metric"),
    ({"segmented_feature": "age", "favorable_class": -1}, ValueError,
     r"FairnessComp.segmented: favorable_class must be 0 or 1.*got -1"),
    ({"segmented_feature": "age", "favorable_class": "1"}, ValueError, "favorable_class must be 0 or 1.*got '1'"),
    ({"segmented_feature": "age", "favorable_threshold": "0.5"}, TypeError,
     r"FairnessComp.segmented: favorable_threshold must be a real number or None.*got '0.5'"),
])
def test_refused_before_any_model_is_touched(comp, capsys, kw, error, match):
    before = registries(comp)
    with pytest.raises(error, match=match):
        comp.segmented(["sex"], [0.0], [1.0], **kw)
    assert registries(comp) == before
    assert capsys.readouterr().out == ""
    assert not hasattr(comp, "sort_method")


def test_features_that_cannot_be_binned(comp):
    META["when"] = {"type": "numerical"}
    try:
        for m, f in comp.fairness_dict.items():
            f.df["when"] = pd.Timestamp("2024-01-01")
        before = registries(comp)
        with pytest.raises(TypeError, match="'when' is not categorical.*datetime64"):
            comp.segmented(["sex"], [0.0], [1.0], segmented_feature="when")
        assert registries(comp) == before
        for f in comp.fairness_dict.values():
            f.df["when"] = "text"
        with pytest.raises(TypeError, match="holds values that are not numbers|does not hold numbers"):
            comp.segmented(["sex"], [0.0], [1.0], segmented_feature="when")
        assert registries(comp) == before
    finally:
        del META["when"]


@pytest.mark.parametrize("type_", ["Categorical", " categorical ", "numerical"])
def test_a_text_feature_whose_type_is_not_exactly_categorical(comp, type_):
    # only the exact text marks a categorical column; a near miss is quoted, a plain numeric type is not
    META["when"] = {"type": type_}
    try:
        for f in comp.fairness_dict.values():
            f.df["when"] = "text"
        before = registries(comp)
        with pytest.raises(TypeError, match="'when' is not categorical in feature_types") as info:
            comp.segmented(["sex"], [0.0], [1.0], segmented_feature="when")
        assert registries(comp) == before
        near_miss = f"its \"type\" {type_!r} is not \"categorical\""
        assert (near_miss in str(info.value)) == (type_ != "numerical")
    finally:
        del META["when"]


def test_a_feature_missing_from_one_models_data(comp):
    comp.fairness_dict["lr_strong"].df = comp.fairness_dict["lr_strong"].df.drop(columns="x")
    with pytest.raises(ValueError, match="'x' is not a column of the data of model 'lr_strong'"):
        comp.segmented(["sex"], [0.0], [1.0], segmented_feature="x")
    assert comp.fairness_dict["lr"].reference_groups == []


def test_a_fitted_fairness_in_the_dict_behaves_like_one_from_fit(comp, fitted_models):
    models, x, y, ori = fitted_models
    f = Fairness(models["lr"], ["sex", "age", "x"], "t", META)
    f.fit(x, y, ori_x=ori)
    comp.fairness_dict["extra"] = f
    got = comp.segmented(["sex"], [0.0], [1.0], segmented_feature="age", bins=2)
    np.testing.assert_array_equal(got["extra"][0], got["lr"][0])


RECORDS = "{'type': 'categorical'} or {'type': 'numerical'}"


@pytest.mark.parametrize("with_meta, feature, message", [
    (True, None, "segmented_feature names the column to segment; got None"),
    (False, None, "segmented_feature names the column to segment; got None"),
    (True, "missing", f"feature_types has no record for the segmented_feature 'missing'; expected "
                      f"feature_types['missing'] = {RECORDS}"),
    (True, "notype", f"the feature_types record of the segmented_feature 'notype' has no \"type\" entry: expected "
                     f"{RECORDS}, got {{}}"),
    (False, "age", f"FairnessComp was created without feature_types: segmenting by the segmented_feature 'age' "
                   f"needs its record, feature_types['age'] = {RECORDS}"),
])
def test_feature_type_refusals_word_for_word(fitted_models, with_meta, feature, message):
    models, x, y, ori = fitted_models
    comp = FairnessComp(models, {m: ["sex", "age", "x"] for m in models}, {m: "t" for m in models},
                        META if with_meta else None)
    comp.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori)
    with pytest.raises(ValueError) as info:
        comp.segmented(segmented_feature=feature)
    assert str(info.value) == "FairnessComp.segmented: " + message

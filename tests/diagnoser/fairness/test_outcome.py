"""get_outcome: the per-row decision (or score) the metrics compare."""
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from zelqa.diagnoser.fairness import Fairness, FairnessComp

PRED = [0.2, 0.49, 0.5, 0.9, np.nan]
TARGET = [1.0, 2.0, 3.0, 4.0, 4.0]  # median 3.0


def make(kind):
    """An object whose df is set by hand: rows labelled 10.. so a lost label shows."""
    estimator = LinearRegression() if kind == "reg" else LogisticRegression()
    f = Fairness(estimator, ["a"], "t")
    f.df = pd.DataFrame({"t": TARGET, "Prediction": PRED}, index=range(10, 15))
    return f


@pytest.mark.parametrize("kind, kwargs, expected", [
    ("clf", {"class_result": True}, [0, 0, 1, 1, 0]),
    ("clf", {"class_result": True, "target_favorable": 0}, [1, 1, 0, 0, 0]),
    ("clf", {"class_result": True, "target_favorable": False}, [1, 1, 0, 0, 0]),
    ("clf", {"class_result": True, "target_favorable": 1.0}, [0, 0, 1, 1, 0]),
    ("clf", {"class_result": True, "target_threshold": 0.2}, [1, 1, 1, 1, 0]),
    ("reg", {"class_result": True}, [0, 0, 0, 0, 0]),
    ("reg", {"class_result": True, "target_threshold": 0.49}, [0, 1, 1, 1, 0]),
    ("reg", {"class_result": True, "target_favorable": 0, "target_threshold": 0.5}, [1, 1, 0, 0, 0]),
])
def test_decision(kind, kwargs, expected):
    out = make(kind).get_outcome(**kwargs)
    assert out.dtype == np.int64
    assert out.index.tolist() == list(range(10, 15))
    assert out.tolist() == expected


def test_regressor_threshold_is_the_median_of_the_target():
    f = make("reg")
    f.df["Prediction"] = [2.9, 3.0, 3.1, 1.0, 5.0]
    assert f.get_outcome(class_result=True).tolist() == [0, 1, 1, 0, 1]
    f.df["t"] = [1.0, 2.0, 3.0, 4.0, np.inf]
    f.df = f.df.iloc[:4]
    assert f.get_outcome(class_result=True).tolist() == [1, 1, 1, 0]  # median 2.5


@pytest.mark.parametrize("favorable", [None, 1, 0, 7, "x"])
def test_regressor_score_is_the_prediction_itself(favorable):
    f = make("reg")
    out = f.get_outcome(target_favorable=favorable)
    pd.testing.assert_series_equal(out, f.df["Prediction"])


def test_classifier_score():
    f = make("clf")
    pd.testing.assert_series_equal(f.get_outcome(), f.df["Prediction"])
    out = f.get_outcome(target_favorable=True)
    pd.testing.assert_series_equal(out, f.df["Prediction"])
    out = f.get_outcome(target_favorable=0)
    np.testing.assert_allclose(out, 1 - np.array(PRED))
    assert out.index.tolist() == list(range(10, 15))


@pytest.mark.parametrize("kind, class_result", [("clf", True), ("clf", False), ("reg", True)])
@pytest.mark.parametrize("favorable", [7, 0.5, "1", -1])
def test_other_favourable_values_are_refused(kind, class_result, favorable):
    f = make(kind)
    with pytest.raises(ValueError, match="1 or 0"):
        f.get_outcome(target_favorable=favorable, class_result=class_result)


@pytest.mark.parametrize("threshold", [
    "0.5", [0.5], pd.NA, np.array([0.5]), b"0.5", np.array("0.5"), np.array(0.5, dtype=object), 1 + 0j,
    np.complex128(1), np.timedelta64(1, "D"), np.datetime64("2020-01-01"),
], ids=repr)
@pytest.mark.parametrize("kind, class_result", [("clf", True), ("clf", False), ("reg", True), ("reg", False)])
def test_a_threshold_that_is_no_number_is_refused(kind, class_result, threshold):
    message = 'get_outcome: target_threshold must be a real number or None (the threshold on "Prediction"), got '
    with pytest.raises(TypeError, match=re.escape(message + repr(threshold))):
        make(kind).get_outcome(target_threshold=threshold, class_result=class_result)


@pytest.mark.parametrize("threshold, plain", [
    (1, 1.0), (True, 1.0), (np.int64(0), 0.0), (np.float32(0.5), 0.5), (np.float64(0.2), 0.2),
    (np.array(0.5), 0.5), (np.array(1), 1.0), (np.array(True), 1.0), (np.bool_(True), 1.0), (np.bool_(False), 0.0),
    # a Decimal compares as its float: exactly, 0.49 as a double lies below Decimal("0.49")
    (Decimal("0.49"), 0.49), (Fraction(1, 2), 0.5),
], ids=repr)
@pytest.mark.parametrize("kind", ["clf", "reg"])
def test_any_real_number_is_a_threshold(kind, threshold, plain):
    f = make(kind)
    got = f.get_outcome(target_threshold=threshold, class_result=True)
    pd.testing.assert_series_equal(got, f.get_outcome(target_threshold=plain, class_result=True))


@pytest.mark.parametrize("threshold", [np.array(0.45), Decimal("0.45"), np.bool_(False)], ids=repr)
def test_the_metric_calls_take_any_real_threshold(classifier, class_data, threshold):
    x, y = class_data
    data = pd.DataFrame(x, columns=["a", "b", "c"]).assign(g=np.arange(len(y)) % 2 * 1.0, t=y)
    meta = {"g": {"type": "categorical"}}
    f = Fairness(classifier, ["a", "b", "c"], "t", meta)
    f.fit(x, y, ori_x=data)
    f.add_reference(column="g", reference=0.0)
    f.add_protected(column="g", protected=1.0)
    plain = float(threshold)
    assert f.metrics_calculation("recall_ratio", target_threshold=threshold) == f.metrics_calculation(
        "recall_ratio", target_threshold=plain)
    comp = FairnessComp({"m": classifier}, {"m": ["a", "b", "c"]}, {"m": "t"}, meta)
    comp.fit({"m": x}, {"m": y}, ori_x=data)
    got = comp.metrics(["g"], [0.0], [1.0], metric="recall_ratio", favorable_threshold=threshold)
    assert got == comp.metrics(["g"], [0.0], [1.0], metric="recall_ratio", favorable_threshold=plain)


def test_needs_df_and_for_the_median_the_target():
    with pytest.raises(AttributeError):
        Fairness(LogisticRegression(), ["a"], "t").get_outcome()
    f = make("reg")
    f.target_name = "absent"
    with pytest.raises(KeyError):
        f.get_outcome(class_result=True)
    assert f.get_outcome(class_result=True, target_threshold=0.5).tolist() == [0, 0, 1, 1, 0]


def test_fitted_classifier_end_to_end(classifier, class_data):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "t")
    f.fit(x, y)
    expected = (classifier.predict_proba(x)[:, 1] >= 0.5).astype(int)
    np.testing.assert_array_equal(f.get_outcome(class_result=True), expected)

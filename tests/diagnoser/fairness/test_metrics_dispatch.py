"""metrics_calculation: metric against estimator kind, one outcome per call, one result per pair."""
import re
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer

from zelqa.diagnoser.fairness import Fairness

META = {"g": {"type": "categorical"}, "a": {"type": "numerical"}, "b": {"type": "numerical"}}


@pytest.fixture
def clf_fair(class_data):
    x, y = class_data
    x = np.column_stack([np.arange(len(y)) % 3, x[:, :2]]).astype(float)
    f = Fairness(LogisticRegression().fit(x, y), ["g", "a", "b"], "t", META)
    f.fit(x, y)
    return f


@pytest.fixture
def reg_fair(reg_data):
    x, y = reg_data
    x = np.column_stack([np.arange(len(y)) % 3, x]).astype(float)
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([("id", FunctionTransformer())]))]))])
    chain.fit(y.reshape(-1, 1))
    f = Fairness(LinearRegression().fit(x, y), ["g", "a", "b"], "t", META, SimpleNamespace(transformer_=chain))
    f.fit(x, y)
    return f


@pytest.mark.parametrize("fixture, metric, message", [
    ("reg_fair", "adverse_impact_ratio", "Not support for regression"),
    ("reg_fair", "AIR", "Not support for regression"),
    ("reg_fair", "Standardized_mean_difference", "Not support for regression"),
    ("clf_fair", "standardized_mean_difference", "Not support for classification"),
])
def test_metric_not_for_this_estimator_returns_the_message(request, fixture, metric, message):
    assert request.getfixturevalue(fixture).metrics_calculation(metric) == message


@pytest.mark.parametrize("register", [False, True])
def test_unknown_metric_for_a_classifier_names_the_accepted_ones(clf_fair, register):
    if register:
        clf_fair.add_reference(column="g", reference=0.0)
        clf_fair.add_protected(column="g", protected=1.0)
    with pytest.raises(ValueError, match="'recall_ratio'.*standardized_mean_difference"):
        clf_fair.metrics_calculation("AIR")


@pytest.mark.parametrize("argument, value, error, message", [
    *[("favorable_class", v, ValueError,
       "metrics_calculation: favorable_class must be 0 or 1 (the outcome counted as favourable), got ")
      for v in ["yes", 2, -1, 0.5, "1", None, pd.NA, np.array([1, 0])]],
    *[("target_threshold", v, TypeError,
       'metrics_calculation: target_threshold must be a real number or None (the threshold on "Prediction"), got ')
      for v in ["0.5", [0.5]]],
], ids=repr)
@pytest.mark.parametrize("fixture, metric", [
    ("clf_fair", "adverse_impact_ratio"), ("clf_fair", "recall_ratio"), ("reg_fair", "standardized_mean_difference"),
])
def test_a_favorable_class_or_threshold_out_of_range_is_refused_before_anything_runs(
        request, monkeypatch, fixture, metric, argument, value, error, message):
    f = request.getfixturevalue(fixture)
    f.add_reference(column="g", reference=0.0)
    f.add_protected(column="g", protected=1.0)
    calls = []
    monkeypatch.setattr(f, "get_outcome", lambda **kw: calls.append(kw))
    with pytest.raises(error, match=re.escape(message + repr(value))):
        f.metrics_calculation(metric, **{argument: value})
    assert calls == []


@pytest.mark.parametrize("favorable, plain", [
    (1.0, 1), (True, 1), (np.int64(1), 1), (np.uint8(1), 1), (np.float64(1.0), 1),
    (0.0, 0), (False, 0), (np.int32(0), 0),
], ids=repr)
def test_favorable_class_equal_to_0_or_1_counts_as_that_value(clf_fair, favorable, plain):
    clf_fair.add_reference(column="g", reference=0.0)
    clf_fair.add_protected(column="g", protected=1.0)
    clf_fair.add_protected(column="g", protected=2.0)
    got = clf_fair.metrics_calculation("adverse_impact_ratio", favorable_class=favorable)
    assert got == clf_fair.metrics_calculation("adverse_impact_ratio", favorable_class=plain)
    assert got != clf_fair.metrics_calculation("adverse_impact_ratio", favorable_class=1 - plain)


def test_no_pair_gives_an_empty_list_after_asking_for_the_outcome(clf_fair, monkeypatch):
    calls = []
    monkeypatch.setattr(clf_fair, "get_outcome", lambda **kw: calls.append(kw) or pd.Series([1] * 60))
    assert clf_fair.metrics_calculation("recall_ratio", target_threshold=0.3) == []
    assert calls == [{"class_result": True, "target_threshold": 0.3}]


def test_one_entry_per_pair_in_pair_order(clf_fair):
    clf_fair.add_reference(column="g", reference=0.0)
    clf_fair.add_protected(column="g", protected=1.0)
    clf_fair.add_protected(column="g", protected=2.0)
    clf_fair.add_reference(column="a", reference=(-5, 0))
    clf_fair.add_protected(column="a", protected=(0, 5))
    got = clf_fair.metrics_calculation("adverse_impact_ratio", target_threshold=0.4)
    df = clf_fair.df
    outcome = (df["Prediction"] >= 0.4).astype(int)
    want = [clf_fair.adverse_impact_ratio_cal(outcome, df[r].values, df[p].values)
            for r, p in zip(clf_fair.reference_groups, clf_fair.protected_groups)]
    assert len(got) == 3 and got == want


def replace_on_instance(f, monkeypatch, calc):
    monkeypatch.setattr(f, "precision_ratio_cal", calc)
    return f


def replace_on_class(f, monkeypatch, calc):
    monkeypatch.setattr(Fairness, "precision_ratio_cal", lambda self, *args: calc(*args))
    return f


def replace_in_subclass(f, monkeypatch, calc):
    sub = object.__new__(type("Sub", (Fairness,), {"precision_ratio_cal": lambda self, *args: calc(*args)}))
    vars(sub).update(vars(f))
    return sub


@pytest.mark.parametrize("replace", [replace_on_instance, replace_on_class, replace_in_subclass])
def test_a_replaced_calculator_is_called_once_per_pair(clf_fair, monkeypatch, replace):
    clf_fair.add_reference(column="g", reference=0.0)
    clf_fair.add_protected(column="g", protected=1.0)
    clf_fair.add_protected(column="g", protected=2.0)
    seen = []
    f = replace(clf_fair, monkeypatch, lambda *args: seen.append(args) or len(seen))
    segment, favourable = object(), np.int64(0)
    assert f.metrics_calculation("precision_ratio", favourable, None, segment) == [1, 2]
    outcome, ref, pro, label, fav, seg = seen[1]
    assert (ref == clf_fair.df["g:0.0"].values).all() and (pro == clf_fair.df["g:2.0"].values).all()
    assert label is not None and fav is favourable and seg is segment


def test_another_native_calculator_in_its_place_is_the_one_called(clf_fair, monkeypatch):
    clf_fair.add_reference(column="g", reference=0.0)
    clf_fair.add_protected(column="g", protected=1.0)
    recall = clf_fair.metrics_calculation("recall_ratio")
    assert clf_fair.metrics_calculation("precision_ratio") != recall
    monkeypatch.setattr(Fairness, "precision_ratio_cal", Fairness.recall_ratio_cal)
    assert clf_fair.metrics_calculation("precision_ratio") == recall


def test_the_own_calculators_take_the_shared_pass(clf_fair, monkeypatch):
    # the one-pass route never looks the calculator up as an attribute of the instance
    clf_fair.add_reference(column="g", reference=0.0)
    clf_fair.add_protected(column="g", protected=1.0)
    looked_up = []
    real = Fairness.__getattribute__

    def spy(self, name):
        looked_up.append(name)
        return real(self, name)

    monkeypatch.setattr(Fairness, "__getattribute__", spy)
    clf_fair.metrics_calculation("precision_ratio")
    assert "precision_ratio_cal" not in looked_up


def test_an_object_whose_dict_attribute_is_no_dict_still_gets_its_metrics(clf_fair):
    clf_fair.add_reference(column="g", reference=0.0)
    clf_fair.add_protected(column="g", protected=1.0)
    odd = object.__new__(type("Odd", (Fairness,), {"__dict__": property(lambda self: 5)}))
    for name, value in vars(clf_fair).items():
        setattr(odd, name, value)
    assert odd.metrics_calculation("adverse_impact_ratio") == clf_fair.metrics_calculation("adverse_impact_ratio")


def test_segment_frame_gives_segment_arrays(reg_fair):
    reg_fair.add_reference(column="g", reference=0.0)
    reg_fair.add_protected(column="g", protected=1.0)
    codes = (reg_fair.df["a"] > 0).astype(float)
    segment = pd.DataFrame({"Segment Index": codes, "Segment": codes.map({0.0: "low", 1.0: "high"})})
    (got,) = reg_fair.metrics_calculation("standardized_mean_difference", segment=segment)
    df = reg_fair.df
    direct = reg_fair.standardized_mean_difference_cal(df["Prediction"], df["g:0.0"].values, df["g:1.0"].values,
                                                       segment=segment)
    assert got.shape == (2, 3) and got[:, 1].tolist() == ["low", "high"]
    assert (got == direct).all()


def test_missing_weight_column_raises(clf_fair):
    clf_fair.reference_groups.append("nope")
    clf_fair.protected_groups.append("nope either")
    with pytest.raises(KeyError):
        clf_fair.metrics_calculation("recall_ratio")

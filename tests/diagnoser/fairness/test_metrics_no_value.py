"""metrics_calculation warns where the zero rule's 0 stands for no value (an undefined ratio, a segment
without a group or without spread), and stays silent on a true 0 and on ordinary values."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from score_model import ScoreColumn
from zelqa.diagnoser.fairness import Fairness, FairnessComp

RATIO_HEAD = "metrics_calculation: {} is 0 where it has no value, which is not a ratio of 0: "


def classifier(rows):
    """A classifier object on rows (group, decision, label): "Prediction" 0.9 for a decision of 1, else
    0.1; the groups "ref" and "pro" of column g registered as pair 0."""
    g, decision, label = zip(*rows)
    f = Fairness(LogisticRegression(), ["g"], "t", {"g": {"type": "categorical"}})
    f.df = pd.DataFrame({"g": g, "t": np.array(label, dtype=float), "Prediction": np.where(decision, 0.9, 0.1)})
    f.sample_weight = None
    f.add_reference(column="g", reference="ref")
    f.add_protected(column="g", protected="pro")
    return f


def rows(group, *decision_label):
    return [(group, d, t) for d, t in decision_label]


@pytest.mark.parametrize("metric, reference, protected, value, reason", [
    # the protected group's rate is 0, the reference group's is not: a true 0
    ("adverse_impact_ratio", [(1, 0), (0, 0)], [(0, 0), (0, 1)], 0, None),
    ("recall_ratio", [(1, 1), (0, 1)], [(0, 1), (0, 1), (1, 0)], 0, None),
    ("recall_ratio", [(1, 1), (0, 1)], [(1, 1), (0, 1)], 1.0, None),
    # no value
    ("adverse_impact_ratio", [(0, 0), (0, 1)], [(1, 0), (0, 0), (0, 1)], 0,
     "the reference group's rate of favourable outcomes is 0"),
    ("recall_ratio", [(1, 1), (0, 1)], [(1, 0), (0, 0)], 0, "the protected group has no actual positive row"),
    ("recall_ratio", [(1, 0), (0, 0)], [(1, 1), (0, 1)], 0, "the reference group has no actual positive row"),
    ("precision_ratio", [(1, 0), (0, 1)], [(1, 1)], 0, "the reference group's precision is 0"),
    ("negative_predictive_value_ratio", [(0, 0)], [(1, 0), (1, 1)], 0,
     "the protected group has no predicted negative row"),
    ("true_negative_rate_ratio", [(1, 1)], [(0, 0)], 0, "the reference group has no actual negative row"),
    ("false_positive_rate_ratio", [(0, 0), (1, 0)], [(1, 1), (1, 0)], 2.0, None),
    ("false_negative_rate_ratio", [(1, 1)], [(0, 1)], 0, "the reference group's false negative rate is 0"),
])
def test_whole_data_zero_of_no_value_warns_with_its_reason(metric, reference, protected, value, reason):
    f = classifier(rows("ref", *reference) + rows("pro", *protected) + rows("other", (1, 1), (0, 0)))
    if reason is None:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            got = f.metrics_calculation(metric)
    else:
        message = RATIO_HEAD.format(metric) + "pair 0 ('g:pro' against 'g:ref'): " + reason
        with pytest.warns(UserWarning, match="^" + re.escape(message) + "$"):
            got = f.metrics_calculation(metric)
    assert got == [value] and type(got[0]) is (int if value == 0 else np.float64)


def recidivism_like():
    """The reference race selected nobody, the protected ones 8 of 27 (29.6%) and 0 of 5; the sexes have
    ordinary rates."""
    n_ref, n_pro, n_other = 20, 27, 5
    race = ["ref"] * n_ref + ["pro"] * n_pro + ["other"] * n_other
    decision = [0] * n_ref + [1] * 8 + [0] * (n_pro - 8) + [0] * n_other
    sex = (["M", "F"] * 26)[: len(race)]
    f = Fairness(LogisticRegression(), ["race", "sex"], "t", {c: {"type": "categorical"} for c in ["race", "sex"]})
    f.df = pd.DataFrame({"race": race, "sex": sex, "t": np.ones(len(race)),
                         "Prediction": np.where(decision, 0.9, 0.1)})
    f.sample_weight = None
    f.add_reference(column="race", reference="ref")
    f.add_protected(column="race", protected="pro")
    f.add_protected(column="race", protected="other")
    f.add_reference(column="sex", reference="M")
    f.add_protected(column="sex", protected="F")
    return f


def test_one_warning_lists_every_pair_without_a_value():
    f = recidivism_like()
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        got = f.metrics_calculation("adverse_impact_ratio")
    assert got[:2] == [0, 0] and got[2] == pytest.approx((4 / 26) / (4 / 26))
    assert [str(w.message) for w in record] == [
        RATIO_HEAD.format("adverse_impact_ratio")
        + "pair 0 ('race:pro' against 'race:ref'): the reference group's rate of favourable outcomes is 0; "
        "pair 1 ('race:other' against 'race:ref'): the reference group's rate of favourable outcomes is 0"]
    assert record[0].category is UserWarning and record[0].filename == __file__


def test_the_calculators_called_directly_say_nothing():
    f = recidivism_like()
    df = f.df
    outcome = (df["Prediction"] >= 0.5).astype(int)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert f.adverse_impact_ratio_cal(outcome, df["race:ref"].values, df["race:pro"].values) == 0


SEGMENTED = [
    # segment 0 ordinary, 1 without a reference row, 2 with a reference rate of 0, 3 a true 0
    *rows("ref", (1, 1), (0, 1)), *rows("pro", (1, 1), (1, 0)),
    *rows("pro", (1, 1)),
    *rows("ref", (0, 1)), *rows("pro", (1, 1)),
    *rows("ref", (1, 1)), *rows("pro", (0, 1)),
]
SEGMENT_CODES = [0.0] * 4 + [1.0] + [2.0] * 2 + [3.0] * 2


@pytest.mark.parametrize("labels", ["text", "float"])
def test_per_segment_the_warning_counts_the_segments_of_each_reason(labels):
    f = classifier(SEGMENTED)
    codes = pd.Series(SEGMENT_CODES)
    segment = pd.DataFrame({"Segment Index": codes, "Segment": codes.map("s{:.0f}".format) if labels == "text"
                            else codes * 10})
    message = (RATIO_HEAD.format("adverse_impact_ratio") + "pair 0 ('g:pro' against 'g:ref'): 2 of 4 segments "
               "(the reference group has no row in 1, the reference group's rate of favourable outcomes is 0 in 1)")
    with pytest.warns(UserWarning, match="^" + re.escape(message) + "$"):
        (got,) = f.metrics_calculation("adverse_impact_ratio", segment=segment)
    assert got[:, 2].tolist() == [2.0, 0.0, 0.0, 0.0]


def test_per_segment_a_true_0_alone_is_silent():
    f = classifier(SEGMENTED[:4] + SEGMENTED[7:])
    codes = pd.Series([0.0] * 4 + [3.0] * 2)
    segment = pd.DataFrame({"Segment Index": codes, "Segment": codes})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        (got,) = f.metrics_calculation("adverse_impact_ratio", segment=segment)
    assert got[:, 2].tolist() == [2.0, 0.0]


def regressor(prediction, groups, codes):
    f = Fairness(LinearRegression(), ["g"], "t", {"g": {"type": "categorical"}})
    f.df = pd.DataFrame({"g": groups, "t": prediction, "Prediction": prediction})
    f.sample_weight = None
    f.add_reference(column="g", reference="ref")
    f.add_protected(column="g", protected="pro")
    codes = pd.Series(codes)
    return f, pd.DataFrame({"Segment Index": codes, "Segment": codes.map("s{:.0f}".format)})


def test_smd_per_segment_warns_where_a_group_or_the_spread_is_missing():
    # segment 0 ordinary, 1 one row, 2 equal predictions, 3 no protected row
    f, segment = regressor([1.0, 2.0, 4.0, 7.0, 3.0, 5.0, 5.0, 1.0, 2.0],
                           ["ref", "pro", "ref", "pro", "pro", "ref", "pro", "ref", "ref"],
                           [0.0] * 4 + [1.0] + [2.0] * 2 + [3.0] * 2)
    message = ("metrics_calculation: standardized_mean_difference is 0 where it has no value, which is not a "
               "difference of 0: pair 0 ('g:pro' against 'g:ref'): 3 of 4 segments (the protected group has no "
               "row in 1, the reference group has no row in 1, the predictions do not vary in 1)")
    with pytest.warns(UserWarning, match="^" + re.escape(message) + "$"):
        (got,) = f.metrics_calculation("standardized_mean_difference", segment=segment)
    assert got[1:, 2].tolist() == [0.0, 0.0, 0.0] and got[0, 2] != 0
    with warnings.catch_warnings():  # the whole data has no zero rule
        warnings.simplefilter("error")
        f.metrics_calculation("standardized_mean_difference")
        f.metrics_calculation("standardized_mean_difference",
                              segment=pd.DataFrame({"Segment Index": [0.0] * 9, "Segment": ["all"] * 9}))


@pytest.fixture
def comp():
    """Two models; the reference group (g 0) selected nobody, the protected one (g 1) half its rows."""
    n = 12
    g = np.arange(n) % 2
    score = np.where((g == 1) & (np.arange(n) % 4 == 1), 0.9, 0.1)
    s = np.where(np.arange(n) < 6, 1.0, 2.0)
    x = pd.DataFrame({"g": g.astype(float), "score": score, "s": s})
    meta = {"g": {"type": "categorical"}, "score": {"type": "numerical"}, "s": {"type": "categorical"}}
    names = ["g", "score", "s"]
    c = FairnessComp({"m1": ScoreColumn(), "m2": ScoreColumn()}, {"m1": names, "m2": names}, {"m1": "t", "m2": "t"},
                     meta)
    y = pd.Series(np.arange(n) % 3 == 0, dtype=float)
    c.fit({"m1": x, "m2": x}, {"m1": y, "m2": y})
    return c


@pytest.mark.parametrize("method, detail", [
    ("metrics", "the reference group's rate of favourable outcomes is 0"),
    ("segmented", "2 of 2 segments (the reference group's rate of favourable outcomes is 0 in 2)"),
])
def test_fairness_comp_names_each_model(comp, method, detail):
    kw = {"segmented_feature": "s"} if method == "segmented" else {}
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        getattr(comp, method)(["g"], [0.0], [1.0], **kw)
    assert [str(w.message) for w in record] == [
        f"metrics_calculation of model '{m}': adverse_impact_ratio is 0 where it has no value, which is not a "
        f"ratio of 0: pair 0 ('g:1.0' against 'g:0.0'): {detail}" for m in ["m1", "m2"]]


def test_fairness_comp_calls_a_replaced_metrics_calculation_as_it_is(comp):
    f = comp.fairness_dict["m1"]
    calls = []
    f.metrics_calculation = lambda **kw: calls.append(kw) or Fairness.metrics_calculation(f, **kw)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        comp.metrics(["g"], [0.0], [1.0])
    assert len(calls) == 1
    heads = [str(w.message).split(" is 0 ")[0] for w in record]
    assert heads == ["metrics_calculation: adverse_impact_ratio",
                     "metrics_calculation of model 'm2': adverse_impact_ratio"]


def test_fairness_comp_ordinary_pairs_are_silent(comp):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        comp.metrics(["score"], [(0, 0.5)], [(0.5, 1)], metric="recall_ratio", favorable_threshold=0.05)

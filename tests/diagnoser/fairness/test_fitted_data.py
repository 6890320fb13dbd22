"""Operations that read the data fit binds: refused with a clear message before fit, and when the
data they need (the target column, a group's weight column) is not in df."""
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer

from zelqa.diagnoser.fairness import Fairness

META = {"g": {"type": "categorical"}, "x": {"type": "numerical"}}

NEEDS_FIT = [
    ("add_reference", lambda f: f.add_reference("g", "a")),
    ("add_protected", lambda f: f.add_protected("g", "b")),
    ("add_weighted_pair", lambda f: f.add_weighted_pair("w_ref", "w_prot")),
    ("remove_pair", lambda f: f.remove_pair(remove_id=0)),
    ("remove_pair", lambda f: f.remove_pair()),
    ("get_outcome", lambda f: f.get_outcome()),
    ("metrics_calculation", lambda f: f.metrics_calculation("adverse_impact_ratio")),
    ("metrics_calculation", lambda f: f.metrics_calculation("standardized_mean_difference")),
]


@pytest.mark.parametrize("name, call", NEEDS_FIT)
def test_operations_before_fit_say_fit_comes_first(classifier, capsys, name, call):
    f = Fairness(classifier, ["a", "b", "c"], "t", META)
    before = dict(vars(f))
    with pytest.raises(NotFittedError, match=rf"^{name} needs .*call fit\(x, y\) first"):
        call(f)
    assert vars(f) == before and capsys.readouterr().out == ""


def test_what_needs_no_data_works_before_fit(classifier):
    f = Fairness(classifier, ["a", "b", "c"], "t", META)
    assert len(f.get_group_df()) == 0
    # the calculators work on the arrays they are given
    ones = np.ones(4)
    assert f.adverse_impact_ratio_cal(np.array([1, 0, 1, 0]), ones, ones) == 1.0
    assert f.recall_ratio_cal(np.array([1, 0, 1, 1]), np.array([1, 1, 0, 0]), np.array([0, 0, 1, 1]),
                              np.array([1, 1, 1, 1])) == 2.0


@pytest.fixture
def fitted(classifier, class_data):
    x, y = class_data
    ori = pd.DataFrame({"g": np.where(np.arange(len(y)) % 2, "a", "b"), "t": y})
    f = Fairness(classifier, ["a", "b", "c"], "t", META)
    f.fit(x, y, ori_x=ori)
    return f, x, y


def test_ori_x_without_the_target_column(fitted, reg_data):
    f, x, y = fitted
    f.fit(x, y, ori_x=pd.DataFrame({"g": ["a"] * len(y)}))
    with pytest.raises(KeyError, match=r"metrics_calculation: the fitted data \(df\) has no target column 't'"):
        f.metrics_calculation("recall_ratio")
    # a regressor's default threshold is the median of the target
    xr, yr = reg_data
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([("id", FunctionTransformer())]))]))])
    r = Fairness(LinearRegression().fit(xr, yr), ["u", "v"], "t", None,
                 SimpleNamespace(transformer_=chain.fit(yr.reshape(-1, 1))))
    r.fit(xr, yr, ori_x=pd.DataFrame({"u": xr[:, 0]}))
    with pytest.raises(KeyError, match=r"get_outcome: the fitted data \(df\) has no target column 't'"):
        r.get_outcome(class_result=True)
    assert r.get_outcome(target_threshold=1.0, class_result=True).isin([0, 1]).all()


def test_group_columns_dropped_by_a_later_fit(fitted):
    f, x, y = fitted
    f.add_reference("g", "a")
    f.add_protected("g", "b")
    f.fit(x, y, ori_x=pd.DataFrame({"g": ["a"] * len(y), "t": y}))
    with pytest.raises(KeyError, match="no weight column for the group 'g:a'.*fit replaced the data.*remove_pair"):
        f.metrics_calculation("adverse_impact_ratio")

"""Fairness construction and fit: the working frame and what fit leaves behind."""
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer, StandardScaler

from zelqa.diagnoser.fairness import Fairness


def y_transformer(y, with_scaling):
    """The chain a regressor's target transformer offers: transformer_ -> union -> ntransformer."""
    step = ("scaling", StandardScaler()) if with_scaling else ("identity", FunctionTransformer())
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([step]))]))])
    chain.fit(np.asarray(y).reshape(-1, 1))
    return SimpleNamespace(transformer_=chain)


def test_constructor_stores_arguments_and_an_empty_registry():
    meta = {"a": {"type": "categorical"}}
    names = ("a", "b")
    f = Fairness("est", names, "t", meta, "yt")
    assert list(vars(f)) == [
        "estimator", "feature_names", "target_name", "meta_info", "y_transformer",
        "protected_groups", "reference_groups", "group_categories", "reference_dict",
        "reference_value_dict", "initial_value_dict", "weighted_group",
    ]
    assert f.feature_names is names and f.meta_info is meta and f.y_transformer == "yt"
    assert not hasattr(f, "feature_types") and not hasattr(f, "df")
    assert f.protected_groups == [] and f.reference_dict == {} and f.weighted_group == []
    assert f.protected_groups is not f.reference_groups


def test_classifier_frame(classifier, class_data):
    x, y = class_data
    names = ["a", "b", "c"]
    f = Fairness(classifier, names, "target")
    assert f.fit(x, y) is None
    assert names == ["a", "b", "c"]  # the caller's list is left alone
    assert list(f.df.columns) == ["a", "b", "c", "target", "Prediction"]
    assert isinstance(f.df.index, pd.RangeIndex) and len(f.df) == len(y)
    np.testing.assert_array_equal(f.df["Prediction"], classifier.predict_proba(x)[:, -1])
    np.testing.assert_array_equal(f.df[["a", "b", "c"]].to_numpy(), x)
    np.testing.assert_array_equal(f.df["target"], y)


def test_integer_data_becomes_float_with_the_predictions():
    x = np.array([[0, 1], [1, 0], [1, 1], [0, 0]])
    y = np.array([0, 1, 1, 0])
    f = Fairness(LogisticRegression().fit(x, y), ["a", "b"], "t")
    f.fit(x, y)
    assert (f.df.dtypes == np.float64).all()


@pytest.mark.parametrize("with_scaling", [True, False])
def test_regressor_predictions_in_original_scale(reg_data, with_scaling):
    x, y = reg_data
    yt = y_transformer(y, with_scaling)
    y_model = yt.transformer_.transform(y.reshape(-1, 1)).ravel()
    model = LinearRegression().fit(x, y_model)
    f = Fairness(model, ["u", "v"], "y", None, yt)
    f.fit(x, y)
    expected = model.predict(x)
    if with_scaling:
        expected = expected * y.std() + y.mean()
    np.testing.assert_allclose(f.df["Prediction"], expected, rtol=1e-12)


def test_ori_x_replaces_features_and_target(classifier, class_data):
    x, y = class_data
    ori = pd.DataFrame({"gender": ["F", "M"] * 30, "age": np.arange(60), "target": y})
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, ori_x=ori)
    assert list(f.df.columns) == ["gender", "age", "target", "Prediction"]
    assert f.df["gender"].tolist() == ori["gender"].tolist()
    assert f.df["age"].dtype == ori["age"].dtype
    np.testing.assert_array_equal(f.df["Prediction"], classifier.predict_proba(x)[:, -1])


def test_ori_x_rows_are_matched_by_label(classifier, class_data):
    x, y = class_data
    ori = pd.DataFrame({"g": np.arange(60)}, index=np.arange(60) + 10)
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, ori_x=ori)
    assert len(f.df) == 70
    assert f.df["g"].isna().sum() == 10 and f.df["Prediction"].isna().sum() == 10


def test_reused_arguments_point_at_live_objects(classifier, class_data):
    x, y = class_data
    w = np.ones(len(y))
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, w)
    assert f.sample_weight is w
    r = f.reused_arguments
    assert list(r) == ["group_data", "protected_groups", "reference_groups", "group_categories", "sample_weight"]
    assert r["group_data"] is f.df and r["sample_weight"] is w
    assert r["protected_groups"] is f.protected_groups
    assert r["reference_groups"] is f.reference_groups
    assert r["group_categories"] is f.group_categories
    f.fit(x, y)
    assert f.reused_arguments is not r and f.reused_arguments["group_data"] is f.df
    assert f.sample_weight is None


@pytest.mark.parametrize(
    "make, args, error",
    [
        # a regressor always walks the target-transformer chain
        (lambda x, y: Fairness(LinearRegression().fit(x, y), ["u", "v"], "y"), {}, AttributeError),
        (lambda x, y: Fairness(LinearRegression().fit(x, y), ["u", "v"], "y", None,
                               SimpleNamespace(transformer_=Pipeline([("other", StandardScaler())]))),
         {}, KeyError),
        (lambda x, y: Fairness(LinearRegression().fit(x, y), ["u", "v"], "y", None,
                               y_transformer(y, True)), {"cut_y": True}, ValueError),
        (lambda x, y: Fairness(LinearRegression().fit(x, y), ["u"], "y", None,
                               y_transformer(y, False)), {}, ValueError),
        (lambda x, y: Fairness(LinearRegression().fit(x, y), ["u", "v"], "y", None,
                               y_transformer(y, False)), {"y_list": True}, AttributeError),
    ],
)
def test_failed_fit_changes_nothing(reg_data, make, args, error):
    x, y = reg_data
    f = make(x, y)
    before = dict(vars(f))
    y_in = y[:-1] if args.get("cut_y") else (list(y) if args.get("y_list") else y)
    with pytest.raises(error):
        f.fit(x, y_in)
    assert vars(f) == before

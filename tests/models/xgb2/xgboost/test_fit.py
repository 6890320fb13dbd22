import pathlib
import warnings

import numpy as np
import pandas as pd
import pytest
import sklearn.utils.validation
import xgboost
from sklearn.exceptions import NotFittedError

from zelqa.models.xgb2.xgboost import XGB2Base, XGB2Classifier, XGB2Regressor

MODELS = [XGB2Regressor, XGB2Classifier]


def small(cls, **kw):
    return cls(n_estimators=kw.pop("n_estimators", 5), **kw)


@pytest.mark.parametrize(
    ("weights", "kept_rows", "expected"),
    [
        (None, [0, 1, 2], [1.0, 1.0, 1.0]),
        ([0, 2, 2], [1, 2], [1.0, 1.0]),
        ([-1, 2, 2], [1, 2], [1.0, 1.0]),
        ([1, 3, 0], [0, 1], [0.5, 1.5]),
        ([[1], [3], [0]], [0, 1], [0.5, 1.5]),
        ([2.0, 2.0, 4.0], [0, 1, 2], [0.75, 0.75, 1.5]),
        # row count times weight would wrap in int64, overflow in float16 or float64
        (np.array([2**62, 2**62, 0]), [0, 1], [1.0, 1.0]),
        (np.array([30000, 30000, 30000], dtype=np.float16), [0, 1, 2], [1.0, 1.0, 1.0]),
        ([np.finfo(float).max, np.finfo(float).max / 2, 0.0], [0, 1], [4 / 3, 2 / 3]),
    ],
)
def test_rows_of_non_positive_weight_are_dropped_and_weights_rescaled(weights, kept_rows, expected):
    x = np.array([[0.0, 1.0], [1.0, 2.0], [2.0, 0.0]])
    y = np.array([1.0, 2.0, 3.0])
    vx, vy, vw = XGB2Regressor()._validate_input(x, y, weights)
    np.testing.assert_array_equal(vx, x[kept_rows])
    np.testing.assert_array_equal(vy, y[kept_rows])
    np.testing.assert_allclose(vw, expected, rtol=1e-15)
    assert vy.ndim == vw.ndim == 1


@pytest.mark.parametrize("cls", MODELS)
@pytest.mark.parametrize(
    ("n_rows", "weights", "message"),
    [
        (4, [0, 0, 1], "^sample_weight shape mismatches the input$"),
        (4, np.ones((4, 2)), "^sample_weight shape mismatches the input$"),
        (4, 1.0, "^sample_weight shape mismatches the input$"),
        (2, [1, 0], "^n_samples=1$"),
        (1, None, "^n_samples=1$"),
        (4, [0, -1, 0, 0], "no sample has a positive weight"),
        (4, [1, np.nan, 1, 1], "finite"),
        (4, [1, np.inf, 1, 1], "finite"),
        (4, np.array([1, None, 1, 1], dtype=object), "finite"),
    ],
)
def test_weight_and_row_count_errors(cls, n_rows, weights, message):
    x = np.arange(n_rows * 2, dtype=float).reshape(n_rows, 2)
    y = np.arange(n_rows) % 2
    with pytest.raises(ValueError, match=message):
        small(cls).fit(x, y, sample_weight=weights)


@pytest.mark.parametrize("cls", MODELS)
@pytest.mark.parametrize(
    "bad",
    [
        pytest.param(lambda x: np.where(x > 1.5, np.nan, x), id="nan"),
        pytest.param(lambda x: np.where(x > 1.5, np.inf, x), id="inf"),
        pytest.param(lambda x: x.astype(str), id="string-array"),
        pytest.param(lambda x: np.where(x > 1.5, "high", x.astype(object)), id="object-strings"),
        pytest.param(lambda x: "", id="empty-text"),
        pytest.param(lambda x: "train.csv", id="text"),
        pytest.param(lambda x: x[:, 0], id="1d"),
        pytest.param(lambda x: x[:0], id="empty"),
        pytest.param(lambda x: x[:-1], id="y-longer"),
    ],
)
def test_bad_training_input_raises_value_error(cls, bad, clf_xy):
    x, y = clf_xy
    with pytest.raises(ValueError):
        small(cls).fit(bad(x), y)


@pytest.mark.parametrize("cls", MODELS)
@pytest.mark.parametrize("text", ["", "data.csv", b"data.csv", pathlib.Path("data.csv")])
def test_text_given_as_x_never_reaches_xgboost(cls, text, clf_xy):
    x, y = clf_xy
    model = small(cls).fit(x, y)
    methods = ["predict"] + (["predict_proba", "decision_function"] if cls is XGB2Classifier else [])
    for method in methods:
        with pytest.raises(TypeError, match="not (text|a path)"):
            getattr(model, method)(text)


@pytest.mark.parametrize(
    ("cls", "method"),
    [(XGB2Regressor, "predict"), (XGB2Classifier, "predict"), (XGB2Classifier, "predict_proba"),
     (XGB2Classifier, "decision_function")],
)
def test_unfitted_models_refuse_to_predict(cls, method):
    with pytest.raises(NotFittedError):
        getattr(cls(), method)(np.zeros((2, 2)))


def test_regressor_rejects_non_numeric_target(reg_xy):
    x, _ = reg_xy
    with pytest.raises(ValueError):
        small(XGB2Regressor).fit(x, np.array(["a", "b"] * 150, dtype=object))


def test_base_has_no_validation_of_its_own(reg_xy):
    with pytest.raises(AttributeError, match="_validate_input"):
        XGB2Base().fit(*reg_xy)


@pytest.mark.parametrize("cls", MODELS)
def test_fit_records_names_types_boundary_and_params(cls, clf_xy):
    x, y = clf_xy
    model = small(cls)
    assert model.fit(x, y) is model
    assert model.feature_names_ == ["X0", "X1", "X2", "X3"]
    assert model.feature_types_ == ["numerical"] * 4
    assert list(model.boundary) == model.feature_names_
    for i, name in enumerate(model.feature_names_):
        assert model.boundary[name] == (x[:, i].min(), x[:, i].max())
    assert list(model.xgb_params_) == ["max_depth", "n_estimators", "eta", "gamma", "tree_method", "max_bin",
                                       "reg_lambda", "reg_alpha", "monotone_constraints", "random_state"]
    expected = xgboost.XGBClassifier if cls is XGB2Classifier else xgboost.XGBRegressor
    assert type(model.estimator_) is expected
    assert model.estimator_.get_params()["max_bin"] == 256
    assert model.is_fitted_ is True and model.n_features_in_ == 4


def test_boundary_covers_only_kept_rows_and_later_duplicate_names_win():
    x = np.array([[0.0, 5.0], [1.0, 6.0], [2.0, 7.0], [100.0, -100.0]])
    y = np.array([0.0, 1.0, 2.0, 3.0])
    model = small(XGB2Regressor, feature_names=["a", "a"]).fit(x, y, sample_weight=[1, 1, 1, 0])
    assert model.boundary == {"a": (5.0, 7.0)}


def test_names_and_types_are_private_copies(reg_xy):
    names = ["a", "b", "c", "d"]
    types = ["numerical", "categorical", "numerical", "numerical"]
    model = small(XGB2Regressor, feature_names=names, feature_types=types).fit(*reg_xy)
    names[0] = "changed"
    types.clear()
    assert model.feature_names_ == ["a", "b", "c", "d"]
    assert model.feature_types_[1] == "categorical"


@pytest.mark.parametrize(
    ("n_cols", "increasing", "decreasing", "text", "warned"),
    [
        (3, ("X0",), ["X2"], "(1, 0, -1)", 0),
        (1, ["X0"], (), "(1,)", 0),
        (2, (), (), "(0, 0)", 0),
        # "nope" matches no feature, X1 is in both lists
        (2, ("X1", "nope"), ("X1", "X0"), "(-1, 1)", 2),
    ],
)
def test_monotone_constraint_text(n_cols, increasing, decreasing, text, warned):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(50, n_cols))
    model = small(XGB2Regressor, mono_increasing_list=increasing, mono_decreasing_list=decreasing)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model.fit(x, x.sum(axis=1))
    assert len(caught) == warned
    assert model.xgb_params_["monotone_constraints"] == text
    assert model.estimator_.get_params()["monotone_constraints"] == text


def test_refit_uses_current_parameters(reg_xy):
    model = small(XGB2Regressor).fit(*reg_xy)
    first = model.estimator_
    model.set_params(n_estimators=3, max_depth=1)
    model.fit(*reg_xy)
    assert model.estimator_ is not first
    assert model.xgb_params_["n_estimators"] == 3
    assert len(model.estimator_.get_booster().get_dump()) == 3


class _Rows:
    """An array-like without a shape: its column count is known only after validation."""

    def __init__(self, x):
        self.x = x

    def __array__(self, dtype=None, copy=None):
        return self.x


@pytest.mark.parametrize("cls", MODELS)
@pytest.mark.parametrize(
    "as_given",
    [np.asarray, pd.DataFrame, lambda x: x.tolist(), list],
    ids=["array", "frame", "lists", "list-of-arrays"],
)
@pytest.mark.parametrize(
    ("params", "message"),
    [
        ({"feature_names": ["a", "b", "c"]}, "^feature_names has 3 entries, but X has 4 columns; "),
        ({"feature_names": list("abcde")}, "^feature_names has 5 entries, but X has 4 columns; "),
        ({"feature_types": ["numerical"]}, "^feature_types has 1 entry, but X has 4 columns; "),
        ({"feature_names": list("abcd"), "feature_types": ["numerical"] * 5},
         "^feature_types has 5 entries, but X has 4 columns; "),
    ],
)
def test_names_and_types_need_one_entry_per_column(cls, as_given, params, message, clf_xy):
    x, y = clf_xy
    model = small(cls, **params)
    before = dict(vars(model))
    with pytest.raises(ValueError, match=message):
        model.fit(as_given(x), y)
    assert vars(model) == before


def test_refit_with_names_of_another_length_keeps_the_fitted_model(clf_xy):
    x, y = clf_xy
    model = small(XGB2Classifier).fit(x, y)
    fitted = dict(vars(model))
    model.set_params(feature_names=["a"])
    with pytest.raises(ValueError, match="feature_names has 1 entry, but X has 2 columns"):
        model.fit(x[:, :2], y)
    assert {k: v for k, v in vars(model).items() if k != "feature_names"} == {
        k: v for k, v in fitted.items() if k != "feature_names"}


def test_names_are_checked_against_the_validated_columns_when_x_has_no_shape(clf_xy):
    x, y = clf_xy
    with pytest.raises(ValueError, match="feature_names has 2 entries, but X has 4 columns"):
        small(XGB2Regressor, feature_names=["a", "b"]).fit(_Rows(x), y)
    assert small(XGB2Regressor, feature_names=list("abcd")).fit(_Rows(x), y).feature_names_ == list("abcd")


@pytest.mark.parametrize("attribute", ["feature_names", "feature_types"])
def test_names_and_types_without_length_are_a_type_error(attribute, clf_xy):
    with pytest.raises(TypeError, match=f"^{attribute} must be a list with one entry per column of X, or None; got int"):
        small(XGB2Regressor, **{attribute: 4}).fit(*clf_xy)


@pytest.mark.parametrize("cls", MODELS)
def test_model_unwrapper_needs_a_fitted_model(cls, clf_xy):
    x, y = clf_xy
    with pytest.raises(NotFittedError, match=f"This {cls.__name__} instance is not fitted yet"):
        cls().model_unwrapper(x, y)
    failed = cls()
    with pytest.raises(ValueError, match="n_samples=1"):
        failed.fit(x[:1], y[:1])
    assert hasattr(failed, "n_features_in_")  # set by the validation before the refusal
    with pytest.raises(NotFittedError, match="not fitted yet"):
        failed.model_unwrapper(x, y)


def test_deep_model_fits_but_is_not_unwrapped(reg_xy):
    model = small(XGB2Regressor, max_depth=5).fit(*reg_xy)
    assert model.model_unwrapper(*reg_xy) == "Not supoort XGB with depth more than 2"
    assert XGB2Classifier(max_depth=3).model_unwrapper(None, None) == "Not supoort XGB with depth more than 2"
    with pytest.raises(NotFittedError, match="not fitted yet"):
        XGB2Classifier().model_unwrapper(*reg_xy)


def test_older_scikit_learn_validates_through_the_estimator_method(monkeypatch, reg_xy):
    calls = []

    class OldStyle(XGB2Regressor):
        def _validate_data(self, X, y, **kw):
            calls.append(kw)
            self.n_features_in_ = X.shape[1]
            return np.asarray(X), np.asarray(y)

    monkeypatch.delattr(sklearn.utils.validation, "validate_data", raising=False)  # absent before 1.6
    OldStyle(n_estimators=2).fit(*reg_xy)
    assert calls == [{"y_numeric": True}]

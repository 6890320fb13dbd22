import numpy as np
import pandas as pd
import pytest
import sklearn.utils.validation

from zelqa.models.xgb2.xgboost import XGB2Classifier, XGB2Regressor

PREDICTIONS = [
    (XGB2Regressor, "predict"),
    (XGB2Classifier, "predict"),
    (XGB2Classifier, "predict_proba"),
    (XGB2Classifier, "decision_function"),
]
COLUMNS = ["a", "b", "c", "d"]


def prediction_id(param):
    return f"{param[0].__name__}.{param[1]}"


@pytest.fixture(params=PREDICTIONS, ids=prediction_id)
def prediction(request, clf_xy):
    """One prediction method of a model fitted on the frame, and of the same model fitted on the array."""
    cls, method = request.param
    x, y = clf_xy
    frame = pd.DataFrame(x, columns=COLUMNS)
    on_frame = getattr(cls(n_estimators=5).fit(frame, y), method)
    on_array = getattr(cls(n_estimators=5).fit(x, y), method)
    return on_frame, on_array, frame, x


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (lambda f: f[["b", "a", "c", "d"]], "Feature names must be in the same order as they were in fit"),
        (lambda f: f.rename(columns={"a": "z"}), "Feature names unseen at fit time:\n- z"),
        (lambda f: f.drop(columns="d"), "Feature names seen at fit time, yet now missing:\n- d"),
        (lambda f: f.assign(e=1.0), "Feature names unseen at fit time:\n- e"),
    ],
    ids=["reordered", "renamed", "missing", "extra"],
)
def test_frame_must_have_the_columns_fit_saw_in_order(prediction, change, message):
    on_frame, _, frame, _ = prediction
    with pytest.raises(ValueError, match=message):
        on_frame(change(frame))


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (lambda x: x[:, :3], "X has 3 features, but XGB2(Regressor|Classifier) is expecting 4 features as input"),
        (lambda x: np.hstack([x, x[:, :1]]), "X has 5 features, but XGB2(Regressor|Classifier) is expecting 4"),
        (lambda x: x[0], "Expected 2D array, got 1D array"),
        (lambda x: np.where(x > 1.5, np.inf, x), "Input X contains infinity"),
        (lambda x: x.astype(str), "dtype='numeric' is not compatible with arrays of bytes/strings"),
    ],
    ids=["fewer-columns", "more-columns", "1d", "inf", "text"],
)
def test_array_is_checked_against_what_fit_saw(prediction, change, message):
    _, on_array, _, x = prediction
    with pytest.raises(ValueError, match=message):
        on_array(change(x))


@pytest.mark.parametrize("dtype", [object, "string[python]", "string[pyarrow]"])
def test_text_columns_are_refused_before_xgboost(prediction, dtype):
    on_frame, _, frame, _ = prediction
    text = frame.assign(b=pd.array(["low", "high"] * (len(frame) // 2), dtype=dtype))
    with pytest.raises(ValueError, match="could not convert string to float: '(low|high)'"):
        on_frame(text)


def test_frame_with_the_columns_fit_saw_predicts_as_the_array(prediction):
    on_frame, on_array, frame, x = prediction
    np.testing.assert_array_equal(on_frame(frame), on_array(x))


def test_missing_values_stay_allowed_at_prediction(prediction):
    on_frame, on_array, frame, x = prediction
    holes = x.copy()
    holes[::3, 1] = np.nan
    model = on_array.__self__
    result = on_array(holes)
    # XGBoost takes NaN as missing: the same numbers as the estimator's own prediction
    if on_array.__name__ == "predict_proba":
        np.testing.assert_array_equal(result, model.estimator_.predict_proba(holes))
    elif on_array.__name__ == "predict" and isinstance(model, XGB2Regressor):
        np.testing.assert_array_equal(result, model.estimator_.predict(holes))
    assert np.isfinite(np.asarray(result, dtype=float)).all()
    np.testing.assert_array_equal(on_frame(pd.DataFrame(holes, columns=COLUMNS)), result)


def test_older_scikit_learn_checks_prediction_input_through_the_estimator_method(monkeypatch, clf_xy):
    calls = []

    class OldStyle(XGB2Classifier):
        def _validate_data(self, X, y="no_validation", **kw):
            calls.append(kw)
            if kw.get("reset", True):
                self.n_features_in_ = X.shape[1]
                return np.asarray(X), np.asarray(y)
            return np.asarray(X)

    monkeypatch.delattr(sklearn.utils.validation, "validate_data", raising=False)  # absent before 1.6
    x, y = clf_xy
    model = OldStyle(n_estimators=2).fit(x, y)
    model.predict(x)
    model.decision_function(x)
    assert calls == [{}] + [{"reset": False, "force_all_finite": "allow-nan"}] * 2

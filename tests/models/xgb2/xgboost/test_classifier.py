import numpy as np
import pytest
from sklearn.base import BaseEstimator

from zelqa.models.xgb2.xgboost import XGB2Classifier, XGB2Regressor


def test_string_labels_are_encoded_and_predicted_back(clf_xy):
    x, y = clf_xy
    labels = np.where(y == 1, "b", "a")
    model = XGB2Classifier(n_estimators=10).fit(x, labels)
    np.testing.assert_array_equal(model.classes_, ["a", "b"])
    _, encoded, _ = model._validate_input(x[:3], ["b", "a", "b"], None)
    np.testing.assert_array_equal(encoded, [1.0, 0.0, 1.0])
    assert encoded.dtype == np.float64
    predicted = model.predict(x)
    assert set(predicted) == {"a", "b"}
    proba = model.predict_proba(x)[:, 1]
    np.testing.assert_array_equal(predicted, np.where(proba > 0.5, "b", "a"))
    assert (predicted == labels).mean() > 0.8


@pytest.mark.parametrize(
    ("y", "weights", "message"),
    [
        ([0, 1, 2, 1], None, "^multi-classification not supported$"),
        ([0, 0, 1, 0], [1, 1, 0, 1], r"^Classifier can't train when only one class is present\.$"),
        ([1, 1, 1, 1], None, r"^Classifier can't train when only one class is present\.$"),
        ([0, 1, 1, 0], [0, 0, 1, 0], "^n_samples=1$"),
        ([0, 1, 2], [1, 1], "^sample_weight shape mismatches the input$"),
    ],
)
def test_label_errors_in_order(y, weights, message):
    x = np.arange(len(y) * 2, dtype=float).reshape(len(y), 2)
    with pytest.raises(ValueError, match=message):
        XGB2Classifier(n_estimators=2).fit(x, y, sample_weight=weights)


def test_failed_label_check_keeps_new_labels_and_old_model(clf_xy):
    x, y = clf_xy
    model = XGB2Classifier(n_estimators=2).fit(x, y)
    estimator = model.estimator_
    with pytest.raises(ValueError, match="multi-classification"):
        model.fit(x, y + np.arange(len(y)) % 2 * (y == 1))
    assert list(model.classes_) == [0, 1, 2]
    assert model.estimator_ is estimator


class _FixedProba:
    """Stands in for the trained XGBoost estimator with given positive-class probabilities."""

    def __init__(self, p):
        self.p = np.asarray(p, dtype=np.float32)

    def predict_proba(self, X):
        return np.column_stack([1 - self.p, self.p])


def test_decision_function_clips_and_predict_uses_a_strict_threshold(clf_xy):
    model = XGB2Classifier(n_estimators=2).fit(*clf_xy)
    model.estimator_ = _FixedProba([0.5, 1.0, 0.0, 0.75, 0.5000001])
    x = np.zeros((5, 4))
    bound = np.log((1 - 1e-5) / 1e-5)  # about 11.5; float32 probabilities give it to ~1e-4
    np.testing.assert_allclose(model.decision_function(x), [0.0, bound, -bound, np.log(3.0), 4e-7],
                               rtol=2e-4, atol=1e-6)
    np.testing.assert_array_equal(model.predict(x), [0, 1, 0, 1, 1])


def test_predict_goes_through_the_models_own_predict_proba(clf_xy):
    class Flipped(XGB2Classifier):
        def predict_proba(self, X):
            return super().predict_proba(X)[:, ::-1]

    x, y = clf_xy
    plain = XGB2Classifier(n_estimators=5).fit(x, y)
    flipped = Flipped(n_estimators=5).fit(x, y)
    np.testing.assert_array_equal(flipped.predict(x), 1 - plain.predict(x))


def test_decision_function_is_the_log_odds_of_predict_proba(clf_xy):
    x, y = clf_xy
    model = XGB2Classifier(n_estimators=10).fit(x, y)
    p = model.predict_proba(x)[:, 1]
    np.testing.assert_allclose(model.decision_function(x), np.log(p / (1 - p)), rtol=1e-5)
    np.testing.assert_allclose(model.predict_proba(x), model.estimator_.predict_proba(x))


@pytest.mark.parametrize(
    ("cls", "tags"),
    [
        (XGB2Regressor, {"_xfail_checks": {
            "check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}}),
        (XGB2Classifier, {"binary_only": True, "_xfail_checks": {
            "check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}}),
    ],
)
def test_tags(cls, tags):
    model = cls()
    got = model._more_tags()
    assert got == tags and list(got) == list(tags)
    assert model._more_tags() is not got
    if not hasattr(BaseEstimator, "__sklearn_tags__"):  # scikit-learn < 1.6 merges the _more_tags dicts
        merged = model._get_tags()
        assert merged["binary_only"] is (cls is XGB2Classifier)
        assert merged["_xfail_checks"] == tags["_xfail_checks"]
        assert model._estimator_type == ("classifier" if cls is XGB2Classifier else "regressor")
    else:
        sk_tags = model.__sklearn_tags__()
        assert sk_tags.estimator_type == ("classifier" if cls is XGB2Classifier else "regressor")
        if cls is XGB2Classifier:
            assert sk_tags.classifier_tags.multi_class is False

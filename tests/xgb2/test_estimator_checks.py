import pytest
from sklearn.utils.estimator_checks import check_estimator

from zelqa.models.xgb2.xgboost import XGB2Classifier, XGB2Regressor

# scikit-learn 1.6 replaced the check that the models' "_xfail_checks" tag names
RENAMED = {"check_sample_weights_invariance": "check_sample_weight_equivalence_on_dense_data"}

# Checks that fail because of behaviour the models keep on purpose.
KEPT_BEHAVIOUR = {
    "check_dont_overwrite_parameters": "fit sets the public attribute boundary",
    "check_n_features_in_after_fitting": "predict hands X to XGBoost unvalidated",
    "check_fit2d_predict1d": "predict hands X to XGBoost unvalidated",
    "check_estimators_nan_inf": "predict hands X to XGBoost unvalidated (NaN is a missing value there)",
}
CLASSIFIER_ONLY = {
    "check_classifier_not_supporting_multiclass": 'the message is "multi-classification not supported"',
}


def expected_failures(model):
    reasons = dict(KEPT_BEHAVIOUR)
    if isinstance(model, XGB2Classifier):
        reasons.update(CLASSIFIER_ONLY)
    for name, reason in model._more_tags()["_xfail_checks"].items():
        reasons[RENAMED.get(name, name)] = reason
    return reasons


@pytest.mark.parametrize("model", [XGB2Regressor(n_estimators=10), XGB2Classifier(n_estimators=10)], ids=repr)
def test_scikit_learn_estimator_checks(model):
    expected = expected_failures(model)
    results = check_estimator(model, expected_failed_checks=expected, on_skip=None)
    status = {r["check_name"]: r["status"] for r in results}
    assert {name: status.get(name) for name in expected} == dict.fromkeys(expected, "xfail")
    assert set(status.values()) <= {"passed", "xfail", "skipped"}

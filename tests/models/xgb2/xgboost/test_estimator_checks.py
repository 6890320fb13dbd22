import functools
import inspect
import unittest

import pytest
from sklearn.utils.estimator_checks import check_estimator

from zelqa.models.xgb2.xgboost import XGB2Classifier, XGB2Regressor

# scikit-learn 1.6 replaced the check that the models' "_xfail_checks" tag names
RENAMED = {"check_sample_weights_invariance": "check_sample_weight_equivalence_on_dense_data"}

# Checks that fail because of behaviour the models keep on purpose.
KEPT_BEHAVIOUR = {
    "check_dont_overwrite_parameters": "fit sets the public attribute boundary",
    "check_estimators_nan_inf": "prediction allows NaN, a missing value for XGBoost (infinity is refused)",
}
CLASSIFIER_ONLY = {
    "check_classifier_not_supporting_multiclass": 'the message is "multi-classification not supported"',
}


# scikit-learn < 1.6 has no expected_failed_checks: it skips the checks the _xfail_checks tag names
EXPECTED_FAILED_CHECKS = "expected_failed_checks" in inspect.signature(check_estimator).parameters


def expected_failures(model):
    reasons = dict(KEPT_BEHAVIOUR)
    if isinstance(model, XGB2Classifier):
        reasons.update(CLASSIFIER_ONLY)
    for name, reason in model._more_tags()["_xfail_checks"].items():
        reasons[RENAMED.get(name, name) if EXPECTED_FAILED_CHECKS else name] = reason
    return reasons


def check_name(check):
    while not hasattr(check, "__name__") or hasattr(check, "__wrapped__"):
        check = check.func if isinstance(check, functools.partial) else check.__wrapped__
    return check.__name__


def older_check_statuses(model, expected):
    status = {}
    for estimator, check in check_estimator(model, generate_only=True):
        name = check_name(check)
        try:
            check(estimator)
        except unittest.SkipTest:
            status[name] = "skipped"
        except Exception:
            status[name] = "xfail" if name in expected else "failed"
        else:
            status[name] = "xpass" if name in expected else "passed"
    return status


@pytest.mark.parametrize("model", [XGB2Regressor(n_estimators=10), XGB2Classifier(n_estimators=10)], ids=repr)
def test_scikit_learn_estimator_checks(model):
    expected = expected_failures(model)
    if EXPECTED_FAILED_CHECKS:
        results = check_estimator(model, expected_failed_checks=expected, on_skip=None)
        status = {r["check_name"]: r["status"] for r in results}
        assert {name: status.get(name) for name in expected} == dict.fromkeys(expected, "xfail")
    else:
        status = older_check_statuses(model, expected)
        tagged = model._more_tags()["_xfail_checks"]
        assert {name: status.get(name) for name in tagged} == dict.fromkeys(tagged, "skipped")
        ran = [name for name in expected if name in status and name not in tagged]  # older sets lack some
        assert {name: status[name] for name in ran} == dict.fromkeys(ran, "xfail")
    assert set(status.values()) <= {"passed", "xfail", "skipped"}

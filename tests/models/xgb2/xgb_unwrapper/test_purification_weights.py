"""Purification weights count only relative to each other: huge weights give the same components."""
import numpy as np
import pytest

from zelqa.models.xgb2.xgb_unwrapper import XGBUnwrapperRegressor
from zelqa.models.xgb2.xgboost import XGB2Regressor


@pytest.fixture(scope="module")
def fitted():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(200, 3))
    y = x[:, 0] + x[:, 1] * x[:, 2]
    return x, y, XGB2Regressor(n_estimators=20).fit(x, y)


# 1e306 each: the total overflows while every cell's sum does not; 1.7e308: a cell's sum overflows too
@pytest.mark.parametrize("scale", [2.0 ** 300, 1e306, 1.7e308])
def test_huge_weights_purify_like_their_ratios(fitted, scale):
    x, y, model = fitted
    w = np.random.default_rng(2).uniform(0.5, 1.0, len(y))
    small = XGBUnwrapperRegressor(model.estimator_).fit(x, y, w)
    huge = XGBUnwrapperRegressor(model.estimator_).fit(x, y, w * scale)
    assert np.isfinite(huge.intercept_)
    np.testing.assert_allclose(huge.intercept_, small.intercept_, rtol=1e-12)
    for name, (_, values) in small.main_effects_.items():
        np.testing.assert_allclose(huge.main_effects_[name][1], values, rtol=1e-12, atol=1e-12)
    for pair, (_, _, table) in small.interactions_.items():
        np.testing.assert_allclose(huge.interactions_[pair][2], table, rtol=1e-12, atol=1e-12)

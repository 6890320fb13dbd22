import inspect
import pickle

import numpy as np
import pandas as pd
import pytest
import xgboost
from sklearn.exceptions import NotFittedError

import zelqa.models.xgb2.xgboost as xgbmod
from zelqa.models.xgb2.xgb_unwrapper import XGBUnwrapperClassifier, XGBUnwrapperRegressor
from zelqa.models.xgb2.xgboost import XGB2Classifier, XGB2Regressor

# XGBoost adds its trees up in float32; the decomposition is exact in float64
TOL = {"rtol": 1e-6, "atol": 1e-6}


def data(seed=11, n=400):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 4))
    x[:, 1] = 0.6 * x[:, 0] + 0.8 * x[:, 1]  # correlated pair: purification must iterate
    x[:, 3] = np.round(x[:, 3])  # ties on the split thresholds
    y = x[:, 0] + np.sin(2 * x[:, 1]) + 0.8 * x[:, 2] * x[:, 3] + 0.2 * rng.normal(size=n)
    return x, y


def new_points(model, x):
    """Fresh rows, the split thresholds themselves, values that round onto them in float32, and NaN."""
    rng = np.random.default_rng(99)
    fresh = rng.normal(size=(200, x.shape[1])) * 1.5
    splits = model._base_extract_rules()
    edge = np.tile(x[:1], (1, 1)).repeat(60, axis=0)
    for j, name in enumerate(splits):
        t = splits[name]
        if t.size:
            edge[:, j] = np.resize(np.concatenate([t, np.nextafter(t, -np.inf), np.nextafter(t, np.inf)]), 60)
    missing = fresh[:40].copy()
    missing[rng.random(missing.shape) < 0.3] = np.nan
    return np.vstack([fresh, edge, missing])


def components_sum(unwrapper, x):
    """The sum of the stored components, read back with np.digitize (NaN: the last bin)."""
    names = unwrapper.feature_names_
    col = {name: j for j, name in enumerate(names)}

    def bins(thresholds, values):
        b = np.digitize(values.astype(np.float32), thresholds.astype(np.float32), right=False)
        return np.where(np.isnan(values), len(thresholds) + 1, b)

    total = np.full(len(x), unwrapper.intercept_)
    for name, (t, v) in unwrapper.main_effects_.items():
        total += v[bins(t, x[:, col[name]])]
    for (a, b), (ta, tb, table) in unwrapper.interactions_.items():
        total += table[bins(ta, x[:, col[a]]), bins(tb, x[:, col[b]])]
    return total


@pytest.mark.parametrize("kind", ["regression", "classification"])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("purification", [False, True], ids=["raw", "purified"])
@pytest.mark.parametrize("monotone", [False, True], ids=["free", "monotone"])
def test_components_add_up_to_xgboosts_margin(kind, weighted, purification, monotone):
    x, y = data()
    mono = {"mono_increasing_list": ["X0"], "mono_decreasing_list": ["X2"]} if monotone else {}
    cls = XGB2Classifier if kind == "classification" else XGB2Regressor
    target = (y > 0.3).astype(int) if kind == "classification" else y
    weights = np.random.default_rng(5).uniform(0, 3, size=len(y)) if weighted else None
    model = cls(n_estimators=25, **mono).fit(x, target, sample_weight=weights)
    unwrapper_cls = XGBUnwrapperClassifier if kind == "classification" else XGBUnwrapperRegressor
    unwrapper = unwrapper_cls(model.estimator_, purification=purification,
                              feature_names=model.feature_names_, feature_types=model.feature_types_)
    assert unwrapper.fit(x, target, weights) is unwrapper

    for rows in (x, new_points(model, x)):
        margin = model.estimator_.predict(rows, output_margin=True)
        if kind == "classification":
            np.testing.assert_allclose(unwrapper.decision_function(rows), margin, **TOL)
            np.testing.assert_allclose(unwrapper.predict_proba(rows), model.estimator_.predict_proba(rows), **TOL)
            np.testing.assert_array_equal(unwrapper.predict(rows), model.estimator_.predict(rows))
        else:
            np.testing.assert_allclose(unwrapper.predict(rows), margin, **TOL)
            np.testing.assert_allclose(unwrapper.predict(rows), model.predict(rows), **TOL)
        np.testing.assert_allclose(components_sum(unwrapper, rows), margin, **TOL)


def weighted_bin_means(unwrapper, x, w):
    """Largest weighted marginal mean of any interaction, and of any main effect."""
    col = {name: j for j, name in enumerate(unwrapper.feature_names_)}

    def bins(t, v):
        return np.where(np.isnan(v), len(t) + 1, np.digitize(v.astype(np.float32), t.astype(np.float32)))

    worst_pair = 0.0
    for (a, b), (ta, tb, table) in unwrapper.interactions_.items():
        ba, bb = bins(ta, x[:, col[a]]), bins(tb, x[:, col[b]])
        cell = table[ba, bb]
        for keys in (ba, bb):
            sums = np.bincount(keys, weights=w * cell)
            mass = np.bincount(keys, weights=w)
            worst_pair = max(worst_pair, np.max(np.abs(sums[mass > 0] / mass[mass > 0])))
    worst_main = max(
        abs(np.average(v[bins(t, x[:, col[name]])], weights=w)) for name, (t, v) in unwrapper.main_effects_.items()
    )
    return worst_pair, worst_main


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_purified_components_have_zero_weighted_marginal_means(weighted):
    x, y = data()
    x[::9, 2] = np.nan  # missing values form their own bin of the density
    w = np.random.default_rng(2).uniform(0, 2, size=len(y)) if weighted else np.ones(len(y))
    estimator = xgboost.XGBRegressor(n_estimators=30, max_depth=2).fit(x, y)
    raw = XGBUnwrapperRegressor(estimator, purification=False).fit(x, y, w if weighted else None)
    pure = XGBUnwrapperRegressor(estimator).fit(x, y, w if weighted else None)
    assert len(pure.interactions_) >= 2
    pair, main = weighted_bin_means(pure, x, w)
    assert pair < 1e-8 and main < 1e-12
    assert weighted_bin_means(raw, x, w)[0] > 1e-3
    np.testing.assert_allclose(pure.predict(x), raw.predict(x), rtol=0, atol=1e-12)
    np.testing.assert_allclose(pure.predict(x), estimator.predict(x, output_margin=True), **TOL)


def test_model_unwrapper_hands_over_the_trained_estimator_and_the_callers_arguments(monkeypatch):
    calls = []

    class Spy:
        def __init__(self, *args, **kw):
            calls.append(("init", args, kw))

        def fit(self, *args, **kw):
            calls.append(("fit", args, kw))

    x, y = data()
    weights = np.zeros(len(y))
    weights[::2] = 1.0
    model = XGB2Regressor(n_estimators=3, feature_names=["a", "b", "c", "d"]).fit(x, y, weights)
    monkeypatch.setattr(xgbmod, "XGBUnwrapperRegressor", Spy)
    result = model.model_unwrapper(x, y, weights)
    assert isinstance(result, Spy)
    (_, init_args, init_kw), (_, fit_args, fit_kw) = calls
    assert init_args == (model.estimator_,) and list(init_kw) == ["purification", "feature_names", "feature_types"]
    assert init_kw == {"purification": True, "feature_names": model.feature_names_,
                       "feature_types": model.feature_types_}
    assert fit_args[0] is x and fit_args[1] is y and fit_args[2] is weights and fit_kw == {}
    calls.clear()
    model.model_unwrapper(x, y)
    assert calls[1][1][2] is None


@pytest.mark.parametrize("cls", [XGB2Regressor, XGB2Classifier])
def test_model_unwrapper_returns_a_fitted_exact_unwrapper(cls):
    x, y = data()
    target = (y > 0).astype(int) if cls is XGB2Classifier else y
    model = cls(n_estimators=10, feature_names=list("abcd")).fit(x, target)
    unwrapper = model.model_unwrapper(x, target)
    expected = XGBUnwrapperClassifier if cls is XGB2Classifier else XGBUnwrapperRegressor
    assert type(unwrapper) is expected and unwrapper.purification is True
    assert list(unwrapper.main_effects_) == list("abcd")
    assert all(a < b for a, b in unwrapper.interactions_)
    method = "decision_function" if cls is XGB2Classifier else "predict"
    np.testing.assert_allclose(getattr(unwrapper, method)(x), model.estimator_.predict(x, output_margin=True), **TOL)
    copied = pickle.loads(pickle.dumps(unwrapper))
    np.testing.assert_array_equal(getattr(copied, method)(x), getattr(unwrapper, method)(x))


def test_layout_of_the_components():
    x, y = data()
    estimator = xgboost.XGBRegressor(n_estimators=8, max_depth=2).fit(pd.DataFrame(x, columns=list("pqrs")), y)
    unwrapper = XGBUnwrapperRegressor(estimator, purification=False).fit(x)
    assert unwrapper.feature_names_ == list("pqrs") and unwrapper.feature_types_ == ["numerical"] * 4
    for t, v in unwrapper.main_effects_.values():
        assert np.all(np.diff(t) > 0) and v.shape == (len(t) + 2,)
    for (a, b), (ta, tb, table) in unwrapper.interactions_.items():
        assert table.shape == (len(ta) + 2, len(tb) + 2)
        np.testing.assert_array_equal(ta, unwrapper.main_effects_[a][0])
    np.testing.assert_allclose(unwrapper.predict(x), estimator.predict(pd.DataFrame(x, columns=list("pqrs"))), **TOL)


def test_early_stopped_model_uses_the_trees_predict_uses():
    x, y = data()
    estimator = xgboost.XGBRegressor(n_estimators=200, max_depth=2, early_stopping_rounds=3, eta=0.5)
    estimator.fit(x[:300], y[:300], eval_set=[(x[300:], y[300:] + 2.0 * x[300:, 2])], verbose=False)
    assert estimator.best_iteration + 1 < len(estimator.get_booster().get_dump())
    unwrapper = XGBUnwrapperRegressor(estimator).fit(x)
    np.testing.assert_allclose(unwrapper.predict(x), estimator.predict(x, output_margin=True), **TOL)


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (lambda x, y: xgboost.XGBRegressor(n_estimators=3, max_depth=3).fit(x, y), "deeper than 2"),
        (lambda x, y: xgboost.XGBClassifier(n_estimators=3, max_depth=2).fit(x, (y > 0).astype(int) + (y > 1)),
         "single output"),
        (lambda x, y: xgboost.XGBRegressor(n_estimators=3, booster="gblinear").fit(x, y), "tree boosters"),
        (lambda x, y: xgboost.XGBRegressor(n_estimators=3, max_depth=2, enable_categorical=True).fit(
            pd.DataFrame({"c": pd.Categorical(np.where(y > 0, "u", "v")), "d": x[:, 0]}), y), "categorical"),
    ],
)
def test_models_that_cannot_be_decomposed_exactly_are_refused(make, message):
    x, y = data()
    estimator = make(x, y)
    with pytest.raises(ValueError, match=message):
        XGBUnwrapperRegressor(estimator).fit(x[:, : estimator.get_booster().num_features()])


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda u, x, y: u.fit(x[:, :3]), ValueError, "X has 3 features"),
        (lambda u, x, y: u.fit(x[:0]), ValueError, "no rows"),
        (lambda u, x, y: u.fit(x[:, 0]), ValueError, "2-D"),
        (lambda u, x, y: u.fit("data.csv"), TypeError, "text"),
        (lambda u, x, y: u.fit(x.astype(str).astype(object) + "a"), ValueError, "could not convert"),
        (lambda u, x, y: u.fit(x, y[:-1]), ValueError, "y has"),
        (lambda u, x, y: u.fit(x, y, np.ones(3)), ValueError, "sample_weight must have shape"),
        (lambda u, x, y: u.fit(x, y, np.full(len(y), np.nan)), ValueError, "finite"),
        (lambda u, x, y: u.fit(x, y, -np.ones(len(y))), ValueError, "positive weight"),
        (lambda u, x, y: u.predict(x), NotFittedError, "not fitted"),
        (lambda u, x, y: XGBUnwrapperRegressor(object()).fit(x), TypeError, "trained XGBoost estimator"),
        (lambda u, x, y: XGBUnwrapperRegressor(u.estimator, feature_names=["a"]).fit(x), ValueError, "feature_names"),
        (lambda u, x, y: XGBUnwrapperRegressor(u.estimator, feature_names=list("aabc")).fit(x), ValueError,
         "distinct"),
        (lambda u, x, y: XGBUnwrapperClassifier(u.estimator).fit(x), ValueError, "binary:logistic"),
    ],
)
def test_unwrapper_input_errors(call, error, message):
    x, y = data(n=100)
    unwrapper = XGBUnwrapperRegressor(xgboost.XGBRegressor(n_estimators=3, max_depth=2).fit(x, y))
    with pytest.raises(error, match=message):
        call(unwrapper, x, y)


def test_fitted_unwrapper_refuses_wrongly_shaped_input():
    x, y = data(n=100)
    unwrapper = XGBUnwrapperRegressor(xgboost.XGBRegressor(n_estimators=3, max_depth=2).fit(x, y)).fit(x)
    with pytest.raises(ValueError, match="X has 5 features"):
        unwrapper.predict(np.zeros((2, 5)))
    assert unwrapper.predict(x[:0]).shape == (0,)


def _public_methods():
    for cls in (XGBUnwrapperRegressor, XGBUnwrapperClassifier):
        for name, fn in vars(cls).items():
            if callable(fn) and not name.startswith("_"):
                yield pytest.param(fn, id=f"{cls.__name__}.{name}")


def _section(doc, title):
    """The entries of a numpydoc section: (header line, description lines)."""
    body = doc.split(f"\n{title}\n{'-' * len(title)}\n", 1)[1].split("\n\n", 1)[0]
    entries = []
    for line in body.splitlines():
        if line.startswith("    "):
            entries[-1][1].append(line.strip())
        else:
            entries.append((line, []))
    return entries


@pytest.mark.parametrize("method", list(_public_methods()))
def test_public_methods_have_numpydoc_help(method):
    doc = method.__doc__
    summary, blank = doc.splitlines()[:2]
    assert summary.endswith(".") and blank == ""
    parameters = _section(doc, "Parameters")
    expected = [p for p in inspect.signature(method).parameters if p != "self"]
    assert [header.split(" : ")[0] for header, _ in parameters] == expected
    returns = _section(doc, "Returns")
    assert len(returns) == 1
    for header, description in parameters + returns:
        assert " : " in header and description, header


def placed_components(unwrapper, x):
    """The components summed with the grids read as the help text gives them: np.digitize of x as it is."""
    col = {name: j for j, name in enumerate(unwrapper.feature_names_)}
    total = np.full(len(x), unwrapper.intercept_)
    for name, (t, v) in unwrapper.main_effects_.items():
        total += v[np.digitize(x[:, col[name]], t)]
    for (a, b), (ta, tb, table) in unwrapper.interactions_.items():
        total += table[np.digitize(x[:, col[a]], ta), np.digitize(x[:, col[b]], tb)]
    return total


def test_values_rounded_to_float32_fall_into_xgboosts_bins():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(2000, 3))
    y = (x[:, 0] + x[:, 1] * x[:, 2] + 0.5 * rng.normal(size=len(x)) > 0).astype(int)
    model = XGB2Classifier(n_estimators=50).fit(x, y)
    unwrapper = model.model_unwrapper(x, y)
    # float64 values just below each threshold, which round up onto it in float32
    near = np.repeat(x[:1], 40, axis=0)
    for j, (t, _) in enumerate(unwrapper.main_effects_.values()):
        near[:, j] = np.resize(np.nextafter(t, -np.inf), len(near))
    rows = np.vstack([x, near])
    margin = model.estimator_.predict(rows, output_margin=True)
    assert np.max(np.abs(placed_components(unwrapper, rows) - margin)) > 0.1
    np.testing.assert_allclose(placed_components(unwrapper, rows.astype(np.float32)), margin, rtol=0, atol=1e-5)

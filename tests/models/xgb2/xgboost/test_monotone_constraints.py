import re
import warnings

import numpy as np
import pandas as pd
import pytest

from zelqa.models.xgb2.xgboost import XGB2Classifier, XGB2Regressor

NAMES = ["age", "income", "debt"]


@pytest.fixture
def frame():
    rng = np.random.default_rng(3)
    x = pd.DataFrame(rng.normal(size=(80, 3)), columns=NAMES)
    return x, (x["income"] - x["debt"] > 0).astype(int)


def fit(cls, x, y, **params):
    return cls(n_estimators=3, **params).fit(x, y)


@pytest.mark.parametrize("cls", [XGB2Regressor, XGB2Classifier])
@pytest.mark.parametrize(
    ("params", "text", "message"),
    [
        pytest.param({"feature_names": NAMES, "mono_increasing_list": ["incme", "debt"]}, "(0, 0, 1)",
                     "mono_increasing_list 'incme'. The model's feature names are ['age', 'income', 'debt'].",
                     id="typo"),
        pytest.param({"mono_increasing_list": ["income"], "mono_decreasing_list": ("debt",)}, "(0, 0, 0)",
                     "mono_increasing_list 'income'; mono_decreasing_list 'debt'. The model's feature names are "
                     "['X0', 'X1', 'X2'] (feature_names is None, so the columns are named by position; ",
                     id="frame-columns-without-feature-names"),
        pytest.param({"feature_names": NAMES, "mono_decreasing_list": ["X1", "X1", 1, "age"]}, "(-1, 0, 0)",
                     "mono_decreasing_list 'X1', 1. The model's", id="each-name-once"),
        pytest.param({"feature_names": NAMES, "mono_increasing_list": "incme"}, "(0, 0, 0)",
                     "mono_increasing_list 'incme'. ", id="text-is-one-name"),
        # a text holding a feature name constrains nothing, as the warning says
        pytest.param({"feature_names": NAMES, "mono_decreasing_list": "debts"}, "(0, 0, 0)",
                     "mono_decreasing_list 'debts'. ", id="text-holding-a-name"),
    ],
)
def test_names_that_match_no_feature_warn_and_constrain_nothing(cls, params, text, message, frame):
    prefix = "Monotone constraints on names that are no feature name have no effect: "
    with pytest.warns(UserWarning, match="^" + re.escape(prefix + message)):
        model = fit(cls, *frame, **params)
    assert model.xgb_params_["monotone_constraints"] == text


@pytest.mark.parametrize(
    ("params", "text"),
    [
        ({"feature_names": NAMES, "mono_increasing_list": ["income"], "mono_decreasing_list": ("debt",)},
         "(0, 1, -1)"),
        ({"mono_increasing_list": ("X1",), "mono_decreasing_list": ["X2"]}, "(0, 1, -1)"),
        ({"feature_names": NAMES, "mono_increasing_list": "income"}, "(0, 1, 0)"),
        ({"feature_names": NAMES, "mono_increasing_list": {"age", "debt"}}, "(1, 0, 1)"),
        ({"feature_names": NAMES, "mono_increasing_list": np.array(["age"])}, "(1, 0, 0)"),
        ({}, "(0, 0, 0)"),
    ],
)
def test_constraints_that_match_features_do_not_warn(params, text, frame):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model = fit(XGB2Regressor, *frame, **params)
    assert [str(w.message) for w in caught] == []
    assert model.xgb_params_["monotone_constraints"] == text


@pytest.mark.parametrize("cls", [XGB2Regressor, XGB2Classifier])
@pytest.mark.parametrize(
    ("params", "text"),
    [
        pytest.param({"feature_names": ["f1", "f10", "f2"], "mono_increasing_list": "f10"}, "(0, 1, 0)",
                     id="increasing"),
        pytest.param({"feature_names": ["f1", "f10", "f2"], "mono_decreasing_list": "f10"}, "(0, -1, 0)",
                     id="decreasing"),
        # "f1" is in the decreasing list alone: no name is in both
        pytest.param({"feature_names": ["f1", "f10", "f2"], "mono_increasing_list": "f10",
                      "mono_decreasing_list": ["f1"]}, "(-1, 1, 0)", id="with-a-list"),
        pytest.param({"feature_names": ["ag", "age", "e"], "mono_increasing_list": "age"}, "(0, 1, 0)",
                     id="name-inside-the-text"),
    ],
)
def test_a_text_constrains_exactly_the_feature_it_names(cls, params, text, frame):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model = fit(cls, *frame, **params)
    assert [str(w.message) for w in caught] == []
    assert model.xgb_params_["monotone_constraints"] == text
    # read as one name at fit, stored as given
    for key in ["mono_increasing_list", "mono_decreasing_list"]:
        assert model.get_params()[key] == params.get(key, ())


def test_name_in_both_lists_warns_and_is_constrained_as_increasing():
    # the data fall with x0, so only the increasing constraint keeps the model flat in it
    rng = np.random.default_rng(1)
    x = rng.uniform(-2, 2, size=(300, 2))
    y = -2 * x[:, 0] + x[:, 1]
    model = XGB2Regressor(n_estimators=20, mono_increasing_list=["X0"], mono_decreasing_list=["X0", "X1"])
    with pytest.warns(UserWarning, match=r"^'X0' is in both mono_increasing_list and mono_decreasing_list; "
                                         r"it is constrained as increasing\.$") as caught:
        model.fit(x, y)
    assert len(caught) == 1
    assert model.xgb_params_["monotone_constraints"] == "(1, -1)"
    grid = np.column_stack([np.linspace(-2, 2, 101), np.zeros(101)])
    assert np.all(np.diff(model.predict(grid)) >= 0)


def test_several_names_in_both_lists_are_named_together(frame):
    with pytest.warns(UserWarning, match=r"^'age', 'debt' are in both .*; they are constrained as increasing\.$"):
        model = fit(XGB2Regressor, *frame, feature_names=NAMES, mono_increasing_list=["debt", "age"],
                    mono_decreasing_list=["age", "debt"])
    assert model.xgb_params_["monotone_constraints"] == "(1, 0, 1)"


def test_warning_points_at_the_callers_line(frame):
    with pytest.warns(UserWarning) as caught:
        fit(XGB2Classifier, *frame, mono_increasing_list=["income"])
    assert caught[0].filename == __file__


def test_long_name_lists_are_cut_in_the_message():
    x = np.random.default_rng(0).normal(size=(40, 30))
    names = [f"f{i}" for i in range(30)]
    shown = ", ".join(repr(n) for n in names[:20])
    with pytest.warns(UserWarning, match=re.escape(f"feature names are [{shown}, ...] (30 names).")):
        fit(XGB2Regressor, x, x[:, 0], feature_names=names, mono_increasing_list=["f30"])


def test_warning_raised_as_error_leaves_the_fitted_model_as_it_was(frame):
    model = fit(XGB2Regressor, *frame, feature_names=NAMES, mono_increasing_list=["income"])
    own = ["feature_names_", "feature_types_", "boundary", "xgb_params_", "estimator_", "is_fitted_"]
    fitted = {k: getattr(model, k) for k in own}
    model.set_params(feature_names=["a", "b", "c"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="no effect"):
            model.fit(*frame)
    assert all(getattr(model, k) is v for k, v in fitted.items())



# a Series or Index is read by its values as a list is, whatever its index says
NAME_CONTAINERS = {
    "series": lambda names: pd.Series(names, index=["debt"] * len(names)),
    "series-pyarrow": lambda names: pd.Series(names, index=[2] * len(names), dtype="string[pyarrow]"),
    "series-category": lambda names: pd.Series(names, dtype="category"),
    "index": lambda names: pd.Index(names),
    "extension-array": lambda names: pd.array(names, dtype="string"),
    "array": lambda names: np.array(names),
    "array-2d": lambda names: np.array([names]),
}


@pytest.mark.parametrize("cls", [XGB2Regressor, XGB2Classifier])
@pytest.mark.parametrize(("key", "code"), [("mono_increasing_list", "1"), ("mono_decreasing_list", "-1")])
@pytest.mark.parametrize("container", NAME_CONTAINERS)
def test_names_in_a_series_index_or_array_are_read_by_value(cls, key, code, container, frame):
    names = NAME_CONTAINERS[container](["income"])
    model = fit(cls, *frame, feature_names=NAMES, **{key: names})
    assert model.xgb_params_["monotone_constraints"] == f"(0, {code}, 0)"
    assert model.get_params()[key] is names


@pytest.mark.parametrize("key", ["mono_increasing_list", "mono_decreasing_list"])
@pytest.mark.parametrize("container", NAME_CONTAINERS)
def test_unmatched_names_in_a_series_index_or_array_warn_by_value(key, container, frame):
    names = NAME_CONTAINERS[container](["incme", "age"])
    prefix = "Monotone constraints on names that are no feature name have no effect: "
    with pytest.warns(UserWarning, match="^" + re.escape(f"{prefix}{key} 'incme'. The model's")) as caught:
        model = fit(XGB2Regressor, *frame, feature_names=NAMES, **{key: names})
    assert len(caught) == 1
    code = "1" if key == "mono_increasing_list" else "-1"
    assert model.xgb_params_["monotone_constraints"] == f"({code}, 0, 0)"


def test_numbers_in_an_array_are_named_as_numbers(frame):
    with pytest.warns(UserWarning, match=re.escape("no effect: mono_increasing_list 1, 2. The model's")):
        model = fit(XGB2Regressor, *frame, feature_names=NAMES, mono_increasing_list=np.array([1, 2]))
    assert model.xgb_params_["monotone_constraints"] == "(0, 0, 0)"

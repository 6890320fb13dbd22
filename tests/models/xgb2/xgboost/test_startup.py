import copy
import inspect
import io
import os
import pickle
import subprocess
import sys

import joblib
import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone, is_classifier, is_regressor

import zelqa.models.xgb2.xgboost as xgbmod
from zelqa.models.xgb2.xgboost import XGB2Base, XGB2Classifier, XGB2Regressor

PARAMS = [
    "n_estimators", "eta", "max_depth", "tree_method", "max_bin", "reg_lambda", "reg_alpha", "gamma",
    "feature_names", "feature_types", "mono_increasing_list", "mono_decreasing_list", "random_state",
]


def test_start_up_binds_its_imports_then_the_classes_in_order():
    import copy as copy_module

    import xgboost
    from sklearn.preprocessing import LabelBinarizer
    from sklearn.utils import column_or_1d
    from sklearn.utils.validation import check_is_fitted

    from zelqa.models.xgb2 import xgb_unwrapper

    expected = [
        ("np", np), ("deepcopy", copy_module.deepcopy), ("XGBRegressor", xgboost.XGBRegressor),
        ("XGBClassifier", xgboost.XGBClassifier), ("BaseEstimator", BaseEstimator),
        ("column_or_1d", column_or_1d), ("RegressorMixin", RegressorMixin),
        ("ClassifierMixin", ClassifierMixin), ("LabelBinarizer", LabelBinarizer),
        ("check_is_fitted", check_is_fitted), ("is_classifier", is_classifier),
        ("XGBUnwrapperRegressor", xgb_unwrapper.XGBUnwrapperRegressor),
        ("XGBUnwrapperClassifier", xgb_unwrapper.XGBUnwrapperClassifier),
    ]
    bound = [name for name in vars(xgbmod) if not name.startswith("__")]
    assert bound == [name for name, _ in expected] + ["XGB2Base", "XGB2Regressor", "XGB2Classifier"]
    for name, obj in expected:
        assert getattr(xgbmod, name) is obj, name


@pytest.mark.parametrize(
    ("cls", "bases", "methods"),
    [
        (XGB2Base, (BaseEstimator,), ["__init__", "_get_predict_func", "_base_extract_rules", "_fit_xgb_raw", "fit"]),
        (XGB2Regressor, (RegressorMixin, XGB2Base),
         ["__init__", "_more_tags", "__sklearn_tags__", "_validate_input", "predict", "model_unwrapper"]),
        (XGB2Classifier, (ClassifierMixin, XGB2Base),
         ["__init__", "_more_tags", "__sklearn_tags__", "_validate_input", "decision_function", "predict_proba",
          "predict", "model_unwrapper"]),
    ],
)
def test_classes_have_their_bases_and_methods_in_order(cls, bases, methods):
    assert cls.__bases__ == bases
    assert cls.__module__ == "zelqa.models.xgb2.xgboost"
    assert [name for name in vars(cls) if callable(vars(cls)[name])] == methods


def test_estimator_kind_comes_from_the_mixin():
    assert is_regressor(XGB2Regressor()) and not is_classifier(XGB2Regressor())
    assert is_classifier(XGB2Classifier()) and not is_regressor(XGB2Classifier())
    assert XGB2Regressor.__mro__.index(RegressorMixin) < XGB2Regressor.__mro__.index(XGB2Base)


@pytest.mark.parametrize(
    ("obj", "first_line"),
    [
        (XGB2Regressor, "Depth-2 XGBoostRegressor."),
        (XGB2Classifier, "Depth-2 XGBoostClassifier."),
        (XGB2Base.fit, "Fit the model."),
        (XGB2Base._fit_xgb_raw, "Internal function for fitting the raw XGB."),
        (XGB2Base._get_predict_func, "Internal function for wrapping the main effect functions."),
        (XGB2Regressor._more_tags, "Internal function for skipping some sklearn estimator checks."),
        (XGB2Regressor._validate_input, "Internal function for validating the inputs of the fit function."),
        (XGB2Regressor.model_unwrapper, "Interpret the model using functional ANOVA."),
        (XGB2Classifier.decision_function, "Returns numpy array of raw predicted value before softmax."),
        (XGB2Classifier.predict_proba, "Returns numpy array of predicted probabilities of each class."),
        (XGB2Classifier.predict, "Returns numpy array of predicted class."),
    ],
)
def test_help_texts(obj, first_line):
    assert obj.__doc__.splitlines()[0] == first_line


def test_model_help_text_has_parameters_and_attributes():
    doc = XGB2Classifier.__doc__
    for name in PARAMS + ["n_features_in_", "is_fitted_", "feature_names_", "feature_types_", "n_splits_raw_",
                          "xgb_params_"]:
        assert f"\n{name} : " in doc
    assert XGB2Regressor.__doc__.splitlines()[1:] == doc.splitlines()[1:]
    assert "Will raise an error if only one sample is given. The target label would be encoded as 0 and 1." in (
        XGB2Classifier._validate_input.__doc__)
    assert XGB2Base.__doc__ is None


@pytest.mark.parametrize(("cls", "max_bin"), [(XGB2Base, 20), (XGB2Regressor, 256), (XGB2Classifier, 256)])
def test_defaults(cls, max_bin):
    params = cls().get_params()
    assert list(inspect.signature(cls.__init__).parameters) == ["self"] + PARAMS
    assert params == {
        "n_estimators": 100, "eta": 0.3, "max_depth": 2, "tree_method": "auto", "max_bin": max_bin,
        "reg_lambda": 1, "reg_alpha": 0, "gamma": 0, "feature_names": None, "feature_types": None,
        "mono_increasing_list": (), "mono_decreasing_list": (), "random_state": 0,
    }
    for name in ("reg_lambda", "reg_alpha", "gamma", "random_state", "max_bin"):
        assert type(params[name]) is int, name


def test_positional_parameters_and_unchanged_objects():
    names = ["a", "b"]
    increasing = ["a"]
    model = XGB2Regressor(5, 0.1, 2, "hist", 64, 2.0, 0.5, 1, names, None, increasing)
    assert (model.n_estimators, model.eta, model.tree_method, model.max_bin, model.reg_lambda) == (5, 0.1, "hist", 64, 2.0)
    assert model.feature_names is names and model.mono_increasing_list is increasing
    increasing.append("b")
    assert model.get_params()["mono_increasing_list"] == ["a", "b"]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: XGB2Regressor(*range(14)), "takes from 1 to 14 positional arguments but 15 were given"),
        (lambda: XGB2Classifier(depth=3), "got an unexpected keyword argument 'depth'"),
        (lambda: XGB2Regressor(5, n_estimators=5), "got multiple values for argument 'n_estimators'"),
        (lambda: XGB2Regressor().fit(), "missing 2 required positional arguments: 'X' and 'y'"),
    ],
)
def test_wrong_calls_raise_type_error(call, message):
    with pytest.raises(TypeError, match=message):
        call()


class _Recorder(XGB2Base):
    def __init__(self, **kw):
        self.seen = kw
        super().__init__(**kw)


class _Probe(XGB2Regressor, _Recorder):
    pass


def test_init_hands_every_parameter_by_keyword_to_the_next_constructor():
    model = _Probe.__new__(_Probe)
    XGB2Regressor.__init__(model, max_depth=1)
    assert list(model.seen) == PARAMS
    assert model.seen["max_depth"] == 1 and model.seen["max_bin"] == 256


def _round_trips():
    def via_joblib(model):
        buf = io.BytesIO()
        joblib.dump(model, buf)
        buf.seek(0)
        return joblib.load(buf)

    return [
        ("pickle", lambda m: pickle.loads(pickle.dumps(m))),
        ("joblib", via_joblib),
        ("deepcopy", copy.deepcopy),
        ("clone", clone),
    ]


@pytest.mark.parametrize("cls", [XGB2Regressor, XGB2Classifier])
@pytest.mark.parametrize(("how", "copy_of"), _round_trips())
def test_round_trips_keep_parameters_and_predictions(cls, how, copy_of, clf_xy):
    x, y = clf_xy
    unfitted = cls(n_estimators=5, mono_increasing_list=["X0"])
    assert repr(copy_of(unfitted)) == repr(unfitted) == "%s(mono_increasing_list=['X0'], n_estimators=5)" % cls.__name__
    fitted = cls(n_estimators=5).fit(x, y)
    copied = copy_of(fitted)
    assert copied.get_params() == fitted.get_params()
    if how == "clone":
        assert not hasattr(copied, "estimator_")
    else:
        np.testing.assert_array_equal(copied.predict(x), fitted.predict(x))
        assert copied.boundary == fitted.boundary


@pytest.mark.parametrize(
    ("blocked", "message"),
    [
        ("xgboost", "import of xgboost halted; None in sys.modules"),
        ("sklearn.preprocessing", "import of sklearn.preprocessing halted; None in sys.modules"),
        ("zelqa.models.xgb2.xgb_unwrapper", "import of zelqa.models.xgb2.xgb_unwrapper halted; None in sys.modules"),
    ],
)
def test_failed_start_up_import_fails_the_module_import_unchanged(blocked, message):
    code = (
        "import sys\n"
        f"sys.modules[{blocked!r}] = None\n"
        "try:\n"
        "    import zelqa.models.xgb2.xgboost\n"
        "except ImportError as e:\n"
        "    print(type(e).__name__, e, 'zelqa.models.xgb2.xgboost' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ),
                         check=True)
    assert out.stdout.strip() == f"ModuleNotFoundError {message} False"

"""FairnessComp: set-up, fitting one Fairness per model, and metrics over the same group pairs."""
import inspect
import re
import warnings
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer

import zelqa.diagnoser.fairness as fairness_module
from zelqa.diagnoser.fairness import Fairness, FairnessComp
from zelqa.models.xgb2.xgboost import XGB2Classifier
from group_warning import registering
from registry_snapshot import registry, registries

FEATURES = ["sex", "age", "x"]
META = {"sex": {"type": "categorical"}, "age": {"type": "numerical"}, "x": {"type": "numerical"},
        "w_ref": {"type": "numerical"}, "w_pro": {"type": "numerical"}}


@pytest.fixture(scope="module")
def data():
    """60 rows: sex 0/1, age 20..79, a signal x; the ori frame adds two weight columns and the target."""
    rng = np.random.default_rng(7)
    n = 60
    x = np.column_stack([np.arange(n) % 2, 20 + np.arange(n), rng.normal(size=n)]).astype(float)
    y = (x[:, 2] + 0.3 * x[:, 0] + 0.5 * rng.normal(size=n) > 0).astype(float)
    ori = pd.DataFrame(x, columns=FEATURES)
    ori["w_ref"] = rng.uniform(size=n)
    ori["w_pro"] = 1 - ori["w_ref"]
    ori["t"] = y
    return x, y, ori


@pytest.fixture(scope="module")
def models(data):
    x, y, _ = data
    return {"B": LogisticRegression().fit(x, y), "A": LogisticRegression(C=0.05).fit(x, y)}


def make(models, **kw):
    names = list(models)
    return FairnessComp(models, {m: FEATURES for m in names}, {m: "t" for m in names}, META, **kw)


@pytest.fixture
def comp(models, data):
    x, y, ori = data
    c = make(models)
    c.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori)
    return c


def regressor_fairness_parts(data):
    x, y, _ = data
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([("id", FunctionTransformer())]))]))])
    chain.fit(y.reshape(-1, 1))
    return LinearRegression().fit(x, y), SimpleNamespace(transformer_=chain)


PAIRS = (["sex", "age"], [0.0, (0, 50)], [1.0, (50, 100)])


# ---- set-up -----------------------------------------------------------------------------------

def test_methods_in_class_order_with_their_defaults():
    methods = [k for k, v in vars(FairnessComp).items() if callable(v)]
    assert methods[:4] == ["__init__", "fit", "metrics", "segmented"]
    assert FairnessComp.__init__.__defaults__ == (None, None, True, False)
    assert FairnessComp.fit.__defaults__ == (None, None)
    assert FairnessComp.metrics.__defaults__ == (None, None, None, "adverse_impact_ratio", 1, None, None)
    assert FairnessComp.segmented.__defaults__ == (
        None, None, None, None, "adverse_impact_ratio", 1, None, 5, None, None)
    assert str(inspect.signature(FairnessComp.metrics)) == (
        "(self, group_category=None, reference_group=None, protected_group=None, "
        "metric='adverse_impact_ratio', favorable_class=1, favorable_threshold=None, weighted=None)")
    for name in ("__init__", "fit", "metrics", "segmented"):
        doc = getattr(FairnessComp, name).__doc__
        assert "Parameters\n----------" in doc
    assert "Returns\n-------" in FairnessComp.metrics.__doc__


def test_constructor_keeps_its_arguments_by_reference(models):
    names, targets, transformers = {m: FEATURES for m in models}, {m: "t" for m in models}, {m: None for m in models}
    c = FairnessComp(models, names, targets, META, transformers, 0, "hi")
    assert c.estimator is models and c.feature_names is names and c.target_name is targets
    assert c.meta_info is META and c.y_transformer is transformers
    assert (c.original_scale, c.highcode_mode) == (0, "hi")
    assert c.fairness_dict == {} and type(c.fairness_dict) is dict
    assert list(vars(c)) == ["estimator", "feature_names", "target_name", "meta_info", "y_transformer",
                             "original_scale", "highcode_mode", "fairness_dict"]


# ---- fit --------------------------------------------------------------------------------------

def test_fit_makes_one_fitted_fairness_per_model_in_estimator_order(comp, models, data):
    _, _, ori = data
    assert list(comp.fairness_dict) == ["B", "A"]
    for m, f in comp.fairness_dict.items():
        assert type(f) is Fairness and f.estimator is models[m] and f.meta_info is META
        assert list(f.df.columns) == list(ori.columns) + ["Prediction"]
        np.testing.assert_allclose(f.df["Prediction"], models[m].predict_proba(ori[FEATURES].to_numpy())[:, 1])
        assert f.reference_groups == []


def test_fit_again_replaces_every_object_and_keeps_the_order(comp, data):
    x, y, _ = data
    comp.metrics(*PAIRS)
    before = dict(comp.fairness_dict)
    same_dict = comp.fairness_dict
    comp.fit({"A": x, "B": x}, {"A": y, "B": y})
    assert comp.fairness_dict is same_dict and list(comp.fairness_dict) == ["B", "A"]
    assert all(comp.fairness_dict[m] is not before[m] for m in before)
    assert all(f.reference_groups == [] for f in comp.fairness_dict.values())


def test_fit_again_with_the_same_ori_x(comp, data):
    """Every model's fit adds "Prediction" to its own frame, never to the shared ori_x."""
    x, y, ori = data
    columns = list(ori.columns)
    comp.fit({m: x for m in comp.estimator}, {m: y for m in comp.estimator}, ori_x=ori)
    assert list(ori.columns) == columns
    assert all(list(f.df.columns) == columns + ["Prediction"] for f in comp.fairness_dict.values())


@pytest.mark.parametrize("original_scale, ori_given, columns", [
    (True, True, "ori"), (False, True, "x"), (True, False, "x"),
])
def test_ori_x_goes_to_every_model_only_when_original_scale(models, data, original_scale, ori_given, columns):
    x, y, ori = data
    c = make(models, original_scale=original_scale)
    c.fit({m: x for m in models}, {m: y for m in models}, sample_weight=np.zeros(len(y)),
          ori_x=ori if ori_given else None)
    want = list(ori.columns) if columns == "ori" else FEATURES + ["t"]
    assert all(list(f.df.columns) == want + ["Prediction"] for f in c.fairness_dict.values())


def test_a_failing_model_leaves_the_earlier_analyses(comp, data):
    x, y, _ = data
    before = dict(comp.fairness_dict)
    with pytest.raises(KeyError):
        comp.fit({"B": x}, {"B": y, "A": y})  # no x for "A"
    assert comp.fairness_dict == before
    fresh = make(comp.estimator)
    with pytest.raises(ValueError):
        fresh.fit({"B": x, "A": x[:, :2]}, {"B": y, "A": y})  # "A" was fitted on three features
    assert fresh.fairness_dict == {}


@pytest.mark.parametrize("argument, given, message", [
    ("x", "B only", "x has no entry for the model 'A' (its keys: ['B']); it needs one per model of estimator"),
    ("y", "B only", "y has no entry for the model 'A' (its keys: ['B'])"),
    ("feature_names", "B only", "feature_names has no entry for the model 'A' (its keys: ['B'])"),
    ("target_name", "B only", "target_name has no entry for the model 'A' (its keys: ['B'])"),
    ("y_transformer", "B only", "y_transformer has no entry for the model 'A' (its keys: ['B'])"),
    ("x", "array", "x must map every model name of estimator to that model's entry; got ndarray, which has no "
                   "entry for the model 'B'"),
], ids=["x", "y", "feature_names", "target_name", "y_transformer", "x not a mapping"])
def test_a_mapping_without_a_model_is_refused_before_any_model_is_fitted(comp, data, monkeypatch, argument, given,
                                                                       message):
    x, y, ori = data
    full = {"x": {"B": x, "A": x}, "y": {"B": y, "A": y}, "feature_names": {"B": FEATURES, "A": FEATURES},
            "target_name": {"B": "t", "A": "t"}, "y_transformer": {"B": None, "A": None}}
    args = dict(full)
    args[argument] = {"B": full[argument]["B"]} if given == "B only" else x
    for name in ("feature_names", "target_name", "y_transformer"):  # read by fit from the constructor's mappings
        setattr(comp, name, args[name])
    before = dict(comp.fairness_dict)
    fitted = []
    monkeypatch.setattr(Fairness, "fit", lambda self, *a, **k: fitted.append(self))
    with pytest.raises(ValueError) as info:
        comp.fit(args["x"], args["y"], ori_x=ori)
    assert str(info.value).startswith("FairnessComp.fit: " + message)
    assert fitted == [] and comp.fairness_dict == before


def test_y_transformer_mapping_is_looked_up_per_model(data):
    x, y, _ = data
    reg, transformer = regressor_fairness_parts(data)
    clf = LogisticRegression().fit(x, y)
    c = FairnessComp({"r": reg, "c": clf}, {"r": FEATURES, "c": FEATURES}, {"r": "t", "c": "t"}, META,
                     {"r": transformer, "c": None})
    c.fit({"r": x, "c": x}, {"r": y, "c": y})
    np.testing.assert_allclose(c.fairness_dict["r"].df["Prediction"], reg.predict(x))
    with pytest.raises(ValueError, match="a regressor needs a fitted target transformer"):
        FairnessComp({"r": reg}, {"r": FEATURES}, {"r": "t"}, META).fit({"r": x}, {"r": y})


def with_gap(values, row):
    out = np.array(values, dtype=float)
    out[row] = np.nan
    return out


# ori_x's target column and each model's y, made from the fixture's; the start of the warning after the model
@pytest.mark.parametrize("target_as, y_as, warning", [
    (lambda y: np.where(y == 1, "yes", "no"), None, "the target column 't' holds values other than 0 and 1: "),
    (lambda y: with_gap(y, 0), None, "the target column 't' is missing (NaN or NA) in 1 row; "),
    (lambda y: y[::-1], None, "y differs from ori_x's target column 't' in "),
    (None, lambda y: list(y), None),
], ids=["coding", "missing", "disagreement", "none"])
def test_fit_names_the_model_in_each_target_warning(models, data, target_as, y_as, warning):
    x, y, ori = data
    given = ori if target_as is None else ori.assign(t=target_as(y))
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        make(models).fit({m: x for m in models}, {m: y if y_as is None else y_as(y) for m in models}, ori_x=given)
    expected = [] if warning is None else [f"Fairness.fit: in the data of model {m!r}, {warning}" for m in ["B", "A"]]
    assert [str(w.message)[:len(e)] for w, e in zip(record, expected)] == expected and len(record) == len(expected)
    assert all(w.category is UserWarning and w.filename == __file__ for w in record)


def test_fit_on_its_own_names_no_model(models, data):
    x, y, ori = data
    with pytest.warns(UserWarning, match="^Fairness.fit: the target column 't' is missing"):
        Fairness(models["A"], FEATURES, "t").fit(x, y, ori_x=ori.assign(t=with_gap(y, 0)))


class FitOfMyOwn(Fairness):
    def fit(self, x, y, sample_weight=None, ori_x=None):
        self.fitted_with = (x, y, ori_x)


@pytest.mark.parametrize("replace", ["class", "subclass"])
@pytest.mark.parametrize("original_scale", [True, False])
def test_fit_calls_a_fit_put_in_place_of_fairness_fit(models, data, monkeypatch, replace, original_scale):
    x, y, ori = data
    if replace == "class":
        monkeypatch.setattr(Fairness, "fit", FitOfMyOwn.fit)
    else:
        monkeypatch.setattr(fairness_module, "Fairness", FitOfMyOwn)
    c = make(models, original_scale=original_scale)
    c.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori)
    for f in c.fairness_dict.values():
        assert f.fitted_with[0] is x and f.fitted_with[1] is y
        assert f.fitted_with[2] is (ori if original_scale else None)
        assert not hasattr(f, "df")


def test_a_subclass_that_keeps_fit_is_fitted_as_fairness_is(models, data, monkeypatch):
    x, y, ori = data
    monkeypatch.setattr(fairness_module, "Fairness", type("Kept", (Fairness,), {}))
    c = make(models)
    with pytest.warns(UserWarning, match="in the data of model '[AB]', the target column 't' is missing") as record:
        c.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori.assign(t=with_gap(y, 0)))
    assert [str(w.message).split(",")[0] for w in record] == [f"Fairness.fit: in the data of model {m!r}" for m in "BA"]
    assert all(type(f).__name__ == "Kept" and len(f.df) == 60 for f in c.fairness_dict.values())


# ---- metrics ----------------------------------------------------------------------------------

def test_metrics_matches_each_models_own_calculation(comp):
    got = comp.metrics(*PAIRS, favorable_threshold=0.4)
    assert list(got) == ["B", "A"]
    for m, f in comp.fairness_dict.items():
        assert f.group_categories == ["sex", "age"]
        assert got[m] == f.metrics_calculation("adverse_impact_ratio", target_threshold=0.4)
        assert len(got[m]) == 2 and all(isinstance(v, (float, int)) for v in got[m])
    assert got["A"] != got["B"]


def test_logistic_regression_beside_a_boosted_tree_model(data):
    x, y, ori = data
    models = {"xgb": XGB2Classifier(n_estimators=10).fit(x, y), "lr": LogisticRegression().fit(x, y)}
    c = make(models)
    c.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori)
    got = c.metrics(*PAIRS, metric="recall_ratio")
    assert list(got) == ["xgb", "lr"]
    direct = Fairness(models["lr"], FEATURES, "t", META)
    direct.fit(x, y, ori_x=ori)
    for column, ref, pro in zip(*PAIRS):
        direct.add_reference(column=column, reference=ref)
        direct.add_protected(column=column, protected=pro)
    assert got["lr"] == direct.metrics_calculation("recall_ratio")
    assert registry(c.fairness_dict["xgb"]) == registry(c.fairness_dict["lr"]) == registry(direct)


@pytest.mark.parametrize("metric", ["precision_ratio", "negative_predictive_value_ratio", "false_positive_rate_ratio"])
@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_metric_and_favorable_class_are_handed_on(comp, metric):
    got = comp.metrics(*PAIRS, metric=metric, favorable_class=0)
    for m, f in comp.fairness_dict.items():
        assert got[m] == f.metrics_calculation(metric, favorable_class=0)


def test_favorable_class_is_refused_also_before_fit(models):
    with pytest.raises(ValueError, match="favorable_class must be 0 or 1"):
        make(models).metrics(*PAIRS, favorable_class=-1)


def test_a_group_without_a_row_warns_for_each_model_and_still_registers(comp):
    with registering(empty=False):  # the ordinary pairs say nothing
        first = comp.metrics(*PAIRS)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        got = comp.metrics(["age"], [(0, 50)], [(200, 300)])
    # then each model's metric call: the pair's 0 stands for no value
    assert [str(w.message)[:34] for w in record] == ["group '2.00e+02<=age<3.00e+02' hol"] * 2 + [
        "metrics_calculation of model 'B': ", "metrics_calculation of model 'A': "]
    assert all(w.category is UserWarning and w.filename == __file__ for w in record)
    assert got == {m: first[m] + [0] for m in first}
    assert all(f.protected_groups[-1] == "2.00e+02<=age<3.00e+02" for f in comp.fairness_dict.values())


@pytest.mark.parametrize("method", ["metrics", "segmented"])
@pytest.mark.parametrize("pairs, weighted, group, detail", [
    ((["age"], [(0, 50)], [(200, 300)]), None, "2.00e+02<=age<3.00e+02",
     "no entry of column 'age' lies strictly between 200 and 300; column 'age' runs from 20.0 to 79.0"),
    ((["sex"], [0.0], ["0"]), None, "sex:0", "no entry of column 'sex' equals '0'; column 'sex' holds 0.0, 1.0"),
    ((["By share"], ["w_ref"], ["zeros"]), [0], "By share:zeros", "the weights of column 'zeros' sum to 0"),
], ids=["range", "value", "weights"])
def test_a_group_without_a_row_names_each_model_in_its_warning(comp, method, pairs, weighted, group, detail):
    for f in comp.fairness_dict.values():
        f.df["zeros"] = 0.0
    kw = {"segmented_feature": "sex"} if method == "segmented" else {}
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("default")  # one text repeated from one line would show once
        getattr(comp, method)(*pairs, weighted=weighted, **kw)
    # each model's metric call then warns of the pair's 0 that stands for no value
    assert [str(w.message) for w in record if str(w.message).startswith("group ")] == [
        f"group {group!r} holds no row in the data of model {m!r}: {detail}. "
        "It is registered, but the metrics of its pairs will be 0 or undefined" for m in ["B", "A"]]
    assert all(w.category is UserWarning and w.filename == __file__ for w in record)


def test_after_a_registration_ends_in_an_error_a_model_warns_on_its_own_again(comp):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="holds no row in the data of model 'B'"):
            comp.metrics(["age"], [(0, 50)], [(200, 300)])
    with pytest.warns(UserWarning, match=re.escape("group '2.00e+02<=age<3.00e+02' holds no row: no entry")):
        comp.fairness_dict["A"].add_reference("age", (200, 300))


class RegistersElsewhere(Fairness):
    """A Fairness whose add_protected also registers an empty group on another object."""
    other = None

    def add_protected(self, column, protected):
        type(self).other.add_reference("sex", 5.0)
        return super().add_protected(column=column, protected=protected)


def test_a_registration_on_another_object_during_a_comparison_names_no_model(comp, data):
    x, y, ori = data
    RegistersElsewhere.other = Fairness(comp.estimator["B"], FEATURES, "t", META)
    RegistersElsewhere.other.fit(x, y, ori_x=ori)
    for f in comp.fairness_dict.values():
        f.__class__ = RegistersElsewhere
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        got = comp.metrics(["sex"], [0.0], [1.0])
    assert len(record) == 2 and all(str(w.message).startswith("group 'sex:5.0' holds no row: ") for w in record)
    assert all(len(v) == 1 for v in got.values())


def replace_on_instance(monkeypatch, comp, name, calls):
    for f in comp.fairness_dict.values():
        own = getattr(f, name)
        monkeypatch.setattr(f, name, lambda *a, _own=own, **kw: calls.append((name, a, kw)) or _own(*a, **kw))


def replace_on_class(monkeypatch, comp, name, calls):
    own = getattr(Fairness, name)
    monkeypatch.setattr(Fairness, name, lambda self, *a, **kw: calls.append((name, a, kw)) or own(self, *a, **kw))


def replace_in_subclass(monkeypatch, comp, name, calls):
    sub = type("Sub", (Fairness,), {name: lambda self, *a, **kw: calls.append((name, a, kw)) or
                                    getattr(Fairness, name)(self, *a, **kw)})
    for f in comp.fairness_dict.values():
        f.__class__ = sub


@pytest.mark.parametrize("replace", [replace_on_instance, replace_on_class, replace_in_subclass])
@pytest.mark.parametrize("name, pairs, weighted, call", [
    ("add_reference", (["sex"], [0.0], [1.0]), None, ((), {"column": "sex", "reference": 0.0})),
    ("add_protected", (["sex"], [0.0], [1.0]), None, ((), {"column": "sex", "protected": 1.0})),
    ("add_weighted_pair", (["share"], ["w_ref"], ["w_pro"]), [0], (("w_ref", "w_pro", "share"), {})),
])
def test_a_replaced_group_operation_is_the_one_called(comp, monkeypatch, replace, name, pairs, weighted, call):
    calls = []
    replace(monkeypatch, comp, name, calls)
    got = comp.metrics(*pairs, weighted=weighted)
    assert calls == [(name, *call)] * 2
    assert all(len(v) == 1 for v in got.values())


def test_the_weights_warnings_name_each_model(comp):
    for f in comp.fairness_dict.values():
        f.df["signed"] = np.where(np.arange(len(f.df)) < 4, -0.5, 1.0)
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("default")
        comp.metrics(["By share"], ["signed"], ["w_pro"], weighted=[0])
    assert [str(w.message) for w in record] == [
        f"group 'By share:signed' has negative weights in the data of model {m!r}: column 'signed' holds a weight "
        "below 0 on 4 rows. It is registered, but a negative weight takes its row away from the group's sums, so the "
        "metrics of its pairs are not those of a group of rows" for m in ["B", "A"]]


@pytest.fixture
def tuples(comp):
    """The comparison with a categorical column of (letter, number) tuples in every model's data."""
    meta = {**META, "pair": {"type": "categorical"}}
    comp.meta_info = meta
    for f in comp.fairness_dict.values():
        f.meta_info = meta
        f.df["pair"] = pd.Series([("a", i % 2) for i in range(len(f.df))], dtype=object)
    return comp


@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
@pytest.mark.parametrize("method", ["metrics", "segmented"])
def test_a_tuple_that_every_models_column_holds_is_one_value(tuples, method):
    kw = {"segmented_feature": "sex"} if method == "segmented" else {}
    got = getattr(tuples, method)(["pair"], [("a", 0)], [("a", 1)], **kw)
    for m, f in tuples.fairness_dict.items():
        assert f.protected_groups == ["pair:('a', 1)"] and len(got[m]) == 1


@pytest.mark.parametrize("method", ["metrics", "segmented"])
def test_a_tuple_that_a_models_column_lacks_is_refused_before_any_model(tuples, capsys, method):
    tuples.fairness_dict["A"].df.loc[1::2, "pair"] = "b"
    before = registries(tuples)
    kw = {"segmented_feature": "sex"} if method == "segmented" else {}
    with pytest.raises(ValueError, match=re.escape(
            "protected_group[0] must be one value, since 'pair' is categorical by its feature_types record (a (low, "
            "high) range needs a numeric record, {\"type\": \"numerical\"}); got ('a', 1); a tuple is one value "
            "only where an entry of column 'pair' of model 'A' equals it, and none does")):
        getattr(tuples, method)(["pair"], [("a", 0)], [("a", 1)], **kw)
    assert registries(tuples) == before and capsys.readouterr().out == ""


def test_fit_warns_of_a_target_other_than_0_or_1(models, data):
    x, y, ori = data
    text = ori.assign(t=np.where(y == 1, "yes", "no"))
    c = make(models)
    shown = "target column 't' holds values other than 0 and 1: ('yes', 'no'|'no', 'yes')\\."
    with pytest.warns(UserWarning, match=shown):
        c.fit({m: x for m in models}, {m: text["t"] for m in models}, ori_x=text)
    assert list(c.fairness_dict) == ["B", "A"]


def test_before_fit_an_empty_dict(models):
    assert make(models).metrics(*PAIRS) == {}
    assert make(models).metrics() == {}


def test_no_group_selected_until_pairs_are_registered(comp):
    assert comp.metrics() == "No group selected"
    assert comp.metrics(["sex"], [0.0], [0.0]) == "No group selected"  # refused: same as reference
    first = comp.metrics(*PAIRS)
    assert comp.metrics() == first


def test_repeating_the_pairs_prints_the_refusal_per_model_and_pair(comp, capsys):
    first = comp.metrics(*PAIRS)
    before = registries(comp)
    capsys.readouterr()
    assert comp.metrics(*PAIRS) == first
    assert capsys.readouterr().out == "Repeated proteceted group\n" * 4
    assert registries(comp) == before


def test_a_later_reference_of_the_same_column_replaces_the_earlier(comp, capsys):
    got = comp.metrics(["sex", "sex"], [0.0, 1.0], [1.0, 0.0])
    assert capsys.readouterr().out == "Old reference group is replaced\n" * 2
    for f in comp.fairness_dict.values():
        assert (f.reference_groups, f.protected_groups) == (["sex:1.0"], ["sex:0.0"])
    assert all(len(v) == 1 for v in got.values())


def test_weighted_positions_become_weighted_pairs(comp):
    got = comp.metrics(["sex", "By share", "age"], [0.0, "w_ref", (0, 50)], [1.0, "w_pro", (50, 100)],
                       weighted=[1])
    for f in comp.fairness_dict.values():
        assert f.group_categories == ["sex", "By share", "age"]
        assert f.protected_groups[1] == "By share:w_pro" and f.weighted_group == ["By share"]
    assert all(len(v) == 3 for v in got.values())


def test_a_message_is_returned_and_every_model_still_gets_the_pairs(data):
    x, y, _ = data
    reg, transformer = regressor_fairness_parts(data)
    clf = LogisticRegression().fit(x, y)
    c = FairnessComp({"c": clf, "r": reg, "c2": clf}, {m: FEATURES for m in "c r c2".split()},
                     {m: "t" for m in "c r c2".split()}, META, {"c": None, "r": transformer, "c2": None})
    c.fit({m: x for m in c.estimator}, {m: y for m in c.estimator})
    assert c.metrics(*PAIRS) == "Not support for regression"
    assert c.metrics(*PAIRS, metric="standardized_mean_difference") == "Not support for classification"
    # the registries of all models stay alike, also of the model after the one that answered
    snaps = list(registries(c).values())
    assert snaps[0] == snaps[1] == snaps[2] and snaps[0][0] == ["sex:0.0", "0<=age<50"]


# ---- refused calls leave every registry as it was ---------------------------------------------

@pytest.mark.parametrize("args, kw, error, match", [
    ((["sex", "age"], [0.0], [1.0, (50, 100)]), {}, ValueError, "same length.*2, 1 and 2"),
    (("sex", [0.0], [1.0]), {}, TypeError, "group_category must be a sequence"),
    (PAIRS, {"weighted": [2]}, ValueError, "pair position 2.*0 to 1"),
    (PAIRS, {"weighted": [-1]}, ValueError, "pair position -1"),
    (PAIRS, {"weighted": [True]}, TypeError, "weighted must hold pair positions"),
    (PAIRS, {"weighted": 1}, TypeError, "collection of pair positions"),
    ((["sex", "nope"], [0.0, 1], [1.0, 2]), {}, ValueError, "no record for 'nope'"),
    ((["sex", "age"], [0.0, 30], [1.0, (50, 100)]), {}, ValueError, r"reference_group\[1\] must be a \(low, high\)"),
    ((["sex", "w"], [0.0, "w_ref"], [1.0, "gone"]), {"weighted": [1]}, ValueError, "'gone' is not a column"),
    (PAIRS, {"metric": "AIR"}, ValueError, "Unknown metric 'AIR'"),
    (PAIRS, {"favorable_class": "yes"}, ValueError, r"FairnessComp.metrics: favorable_class must be 0 or 1.*'yes'"),
    (PAIRS, {"favorable_class": 2}, ValueError, "favorable_class must be 0 or 1.*got 2"),
    (PAIRS, {"favorable_threshold": "0.5"}, TypeError,
     r"FairnessComp.metrics: favorable_threshold must be a real number or None.*got '0.5'"),
])
def test_refused_before_any_model_is_touched(comp, capsys, args, kw, error, match):
    comp.metrics(["sex"], [0.0], [1.0])
    before = registries(comp)
    capsys.readouterr()
    with pytest.raises(error, match=match):
        comp.metrics(*args, **kw)
    assert registries(comp) == before
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("sex_type, pairs, match", [
    ("categorical", (["sex"], [(0.0, 1.0)], [1.0]),
     r"reference_group\[0\] must be one value, since 'sex' is categorical by its feature_types record \(a \(low, "
     r"high\) range needs a numeric record, \{\"type\": \"numerical\"\}\); got \(0.0, 1.0\)"),
    ("categorical", (["age", "sex"], [(0, 50), 0.0], [(50, 100), [1.0]]),
     r"protected_group\[1\] must be one value, since 'sex' is categorical.*; got \[1.0\]"),
    ("Categorical", (["sex"], [0.0], [1.0]),
     r"reference_group\[0\] must be a \(low, high\) range, since 'sex' is not categorical \(its \"type\" "
     r"'Categorical' is not \"categorical\": only that exact text marks a categorical column, any other a numeric "
     r"one\); got 0.0"),
    ("numerical", (["sex"], [0.0], [1.0]), r"reference_group\[0\] .* since 'sex' is not categorical; got 0.0"),
])
@pytest.mark.parametrize("method", ["metrics", "segmented"])
def test_a_group_that_does_not_fit_its_columns_record_is_refused_before_any_model(comp, capsys, sex_type, pairs,
                                                                                  match, method):
    comp.metrics(["sex"], [0.0], [1.0])
    meta = {**META, "sex": {"type": sex_type}}
    comp.meta_info = meta
    for f in comp.fairness_dict.values():
        f.meta_info = meta
    before = registries(comp)
    capsys.readouterr()
    kw = {"segmented_feature": "age"} if method == "segmented" else {}
    with pytest.raises(ValueError, match=f"^FairnessComp.{method}: " + match):
        getattr(comp, method)(*pairs, **kw)
    assert registries(comp) == before
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("meta", [None, {"age": {"type": "numerical"}}, {"sex": {"kind": "categorical"}}],
                         ids=["no feature_types", "no record", "no type entry"])
@pytest.mark.parametrize("call, caller", [
    (lambda c: c.metrics(["sex"], [0.0], [1.0]), "FairnessComp.metrics: pair 0: "),
    (lambda c: c.segmented(segmented_feature="sex"), "FairnessComp.segmented: "),
], ids=["metrics", "segmented"])
def test_a_missing_feature_type_names_the_method_and_the_record_to_add(comp, meta, call, caller):
    # segmented reads the comparison's own record, the pairs read the models' (one shared object)
    comp.meta_info = meta
    for f in comp.fairness_dict.values():
        f.meta_info = meta
    before = registries(comp)
    with pytest.raises(ValueError) as info:
        call(comp)
    message = str(info.value)
    assert message.startswith(caller) and "'sex'" in message
    assert "{'type': 'categorical'} or {'type': 'numerical'}" in message
    assert registries(comp) == before


@pytest.mark.parametrize("method", ["metrics", "segmented"])
def test_an_unknown_metric_is_refused_as_each_model_would_refuse_it(comp, method):
    kw = {"segmented_feature": "sex"} if method == "segmented" else {}
    with pytest.raises(ValueError) as own:
        comp.fairness_dict["B"].metrics_calculation("AIR")
    with pytest.raises(ValueError) as up_front:
        getattr(comp, method)(metric="AIR", **kw)
    assert str(up_front.value) == str(own.value)


def test_a_column_missing_from_one_models_data(models, data):
    x, y, ori = data
    c = make(models)
    c.fit({"B": x, "A": x}, {"B": y, "A": y}, ori_x=None)
    c.fairness_dict["A"].df = c.fairness_dict["A"].df.drop(columns="age")
    with pytest.raises(ValueError, match="'age' is not a column of the data of model 'A'"):
        c.metrics(*PAIRS)
    assert c.fairness_dict["B"].reference_groups == []


def test_an_unfitted_model_in_fairness_dict_is_refused(comp):
    comp.fairness_dict["late"] = Fairness(None, FEATURES, "t", META)
    with pytest.raises(NotFittedError):
        comp.metrics(*PAIRS)
    assert all(f.reference_groups == [] for f in comp.fairness_dict.values())

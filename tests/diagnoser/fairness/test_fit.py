"""Fairness construction and fit: the working frame and what fit leaves behind."""
import re
import warnings
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer, StandardScaler

from zelqa.diagnoser.fairness import Fairness


def y_transformer(y, with_scaling):
    """The chain a regressor's target transformer offers: transformer_ -> union -> ntransformer."""
    step = ("scaling", StandardScaler()) if with_scaling else ("identity", FunctionTransformer())
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([step]))]))])
    chain.fit(np.asarray(y).reshape(-1, 1))
    return SimpleNamespace(transformer_=chain)


def test_constructor_stores_arguments_and_an_empty_registry():
    meta = {"a": {"type": "categorical"}}
    names = ("a", "b")
    f = Fairness("est", names, "t", meta, "yt")
    assert list(vars(f)) == [
        "estimator", "feature_names", "target_name", "meta_info", "y_transformer",
        "protected_groups", "reference_groups", "group_categories", "reference_dict",
        "reference_value_dict", "initial_value_dict", "weighted_group",
    ]
    assert f.feature_names is names and f.meta_info is meta and f.y_transformer == "yt"
    assert not hasattr(f, "feature_types") and not hasattr(f, "df")
    assert f.protected_groups == [] and f.reference_dict == {} and f.weighted_group == []
    assert f.protected_groups is not f.reference_groups


def test_classifier_frame(classifier, class_data):
    x, y = class_data
    names = ["a", "b", "c"]
    f = Fairness(classifier, names, "target")
    assert f.fit(x, y) is None
    assert names == ["a", "b", "c"]  # the caller's list is left alone
    assert list(f.df.columns) == ["a", "b", "c", "target", "Prediction"]
    assert isinstance(f.df.index, pd.RangeIndex) and len(f.df) == len(y)
    np.testing.assert_array_equal(f.df["Prediction"], classifier.predict_proba(x)[:, -1])
    np.testing.assert_array_equal(f.df[["a", "b", "c"]].to_numpy(), x)
    np.testing.assert_array_equal(f.df["target"], y)


def test_integer_data_becomes_float_with_the_predictions():
    x = np.array([[0, 1], [1, 0], [1, 1], [0, 0]])
    y = np.array([0, 1, 1, 0])
    f = Fairness(LogisticRegression().fit(x, y), ["a", "b"], "t")
    f.fit(x, y)
    assert (f.df.dtypes == np.float64).all()


@pytest.mark.parametrize("with_scaling", [True, False])
def test_regressor_predictions_in_original_scale(reg_data, with_scaling):
    x, y = reg_data
    yt = y_transformer(y, with_scaling)
    y_model = yt.transformer_.transform(y.reshape(-1, 1)).ravel()
    model = LinearRegression().fit(x, y_model)
    f = Fairness(model, ["u", "v"], "y", None, yt)
    f.fit(x, y)
    expected = model.predict(x)
    if with_scaling:
        expected = expected * y.std() + y.mean()
    np.testing.assert_allclose(f.df["Prediction"], expected, rtol=1e-12)


def test_ori_x_replaces_features_and_target(classifier, class_data):
    x, y = class_data
    ori = pd.DataFrame({"gender": ["F", "M"] * 30, "age": np.arange(60), "target": y})
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, ori_x=ori)
    assert list(f.df.columns) == ["gender", "age", "target", "Prediction"]
    assert f.df["gender"].tolist() == ori["gender"].tolist()
    assert f.df["age"].dtype == ori["age"].dtype
    np.testing.assert_array_equal(f.df["Prediction"], classifier.predict_proba(x)[:, -1])


def test_ori_x_rows_are_matched_by_position(classifier, class_data):
    """A held-out frame keeps the shuffled labels of its split; its rows still follow x's order."""
    x, y = class_data
    ori = pd.DataFrame({"g": np.arange(60), "target": y}, index=np.arange(60)[::-1] + 10)
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, ori_x=ori)
    assert isinstance(f.df.index, pd.RangeIndex) and len(f.df) == 60
    assert f.df["g"].tolist() == list(range(60))
    np.testing.assert_array_equal(f.df["Prediction"], classifier.predict_proba(x)[:, -1])
    assert not f.df.isna().any().any()
    assert list(ori.index) == list(np.arange(60)[::-1] + 10)  # the caller's frame is left alone


@pytest.mark.parametrize("y_as", [pd.Series, list, lambda v: v.reshape(-1, 1)], ids=["series", "list", "column"])
def test_y_given_as_series_list_or_column(classifier, class_data, y_as):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y_as(y))
    np.testing.assert_array_equal(f.df["target"], y)
    assert (f.df.dtypes == np.float64).all()


def test_y_series_with_other_labels_is_taken_by_position(classifier, class_data):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, pd.Series(y, index=np.arange(60) * 7))
    np.testing.assert_array_equal(f.df["target"], y)


def test_reused_arguments_point_at_live_objects(classifier, class_data):
    x, y = class_data
    w = np.ones(len(y))
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, w)
    assert f.sample_weight is w
    r = f.reused_arguments
    assert list(r) == ["group_data", "protected_groups", "reference_groups", "group_categories", "sample_weight"]
    assert r["group_data"] is f.df and r["sample_weight"] is w
    assert r["protected_groups"] is f.protected_groups
    assert r["reference_groups"] is f.reference_groups
    assert r["group_categories"] is f.group_categories
    f.fit(x, y)
    assert f.reused_arguments is not r and f.reused_arguments["group_data"] is f.df
    assert f.sample_weight is None


def scaled_regressor(x, y, y_transformer=None, names=("u", "v")):
    return Fairness(LinearRegression().fit(x, y), list(names), "y", None, y_transformer)


def union_of(entries):
    """A target transformer whose "union" step lists `entries` as its transformer_list."""
    return SimpleNamespace(transformer_=Pipeline([("union", SimpleNamespace(transformer_list=entries))]))


@pytest.mark.parametrize("y_transformer, failed", [
    (None, "y_transformer is None"),
    (StandardScaler(), "no attribute 'transformer_' (is it fitted?)"),
    (SimpleNamespace(transformer_=StandardScaler()), "transformer_ has no 'named_steps'"),
    (SimpleNamespace(transformer_=Pipeline([("other", StandardScaler())])), "has no 'union' step"),
    (SimpleNamespace(transformer_=Pipeline([("union", StandardScaler())])), "'union' step has no 'transformer_list'"),
    (union_of([("other", Pipeline([("scaling", StandardScaler())]))]), "has no 'ntransformer' entry"),
    (union_of([1, 2]), "not a list of (name, transformer) pairs"),
    (union_of([("ntransformer", StandardScaler())]), "'ntransformer' entry has no 'named_steps'"),
])
def test_regressor_target_transformer_errors(reg_data, y_transformer, failed):
    x, y = reg_data
    f = scaled_regressor(x, y, y_transformer)
    before = dict(vars(f))
    with pytest.raises(ValueError, match="a regressor needs a fitted target transformer") as info:
        f.fit(x, y)
    assert failed in str(info.value)
    assert vars(f) == before


@pytest.mark.parametrize("cut, ori_rows, message", [
    ("y", None, "x has 50 rows, y 49 values and the estimator returned 50 predictions"),
    ("x", None, "x has 49 rows, y 50 values and the estimator returned 49 predictions"),
    (None, 49, "ori_x has 49 rows but x has 50"),
    (None, 51, "ori_x has 51 rows but x has 50"),
])
def test_row_counts_must_agree(reg_data, cut, ori_rows, message):
    x, y = reg_data
    f = scaled_regressor(x, y, y_transformer(y, False))
    f.fit(x, y)
    before = dict(vars(f))
    x_in = x[:-1] if cut == "x" else x
    y_in = y[:-1] if cut == "y" else y
    ori = None if ori_rows is None else pd.DataFrame({"y": np.arange(ori_rows, dtype=float)})
    with pytest.raises(ValueError, match=message):
        f.fit(x_in, y_in, ori_x=ori)
    assert vars(f) == before


def test_estimator_returning_the_wrong_number_of_predictions(class_data):
    x, y = class_data

    class Short(LogisticRegression):
        def predict_proba(self, X):
            return super().predict_proba(X)[:-2]

    f = Fairness(Short().fit(x, y), ["a", "b", "c"], "t")
    with pytest.raises(ValueError, match="the estimator returned 58 predictions"):
        f.fit(x, y)
    assert not hasattr(f, "df")


@pytest.mark.parametrize("names, message", [
    (["u"], "feature_names has 1 names but x has 2 columns"),
    (["u", "v", "w"], "feature_names has 3 names but x has 2 columns"),
])
def test_feature_names_must_name_every_column(reg_data, names, message):
    x, y = reg_data
    f = scaled_regressor(x, y, y_transformer(y, False), names)
    with pytest.raises(ValueError, match=message):
        f.fit(x, y)
    assert not hasattr(f, "df")
    # with ori_x the names do not label df's columns, so they are not held to x's width
    f.fit(x, y, ori_x=pd.DataFrame({"y": y}))
    assert list(f.df.columns) == ["y", "Prediction"]


@pytest.mark.parametrize("y_in, ori, error, message", [
    (np.zeros((50, 2)), None, ValueError, r"y must be one-dimensional.*\(50, 2\)"),
    (None, np.zeros((50, 1)), TypeError, "ori_x must be a pandas DataFrame.*got ndarray"),
])
def test_malformed_y_or_ori_x(reg_data, y_in, ori, error, message):
    x, y = reg_data
    f = scaled_regressor(x, y, y_transformer(y, False))
    with pytest.raises(error, match=message):
        f.fit(x, y if y_in is None else y_in, ori_x=ori)
    assert not hasattr(f, "df")


# ---- a classifier's target that is not coded 0/1 ---------------------------------------------

def fit_with_target(classifier, class_data, target):
    """A classifier fitted with ori_x whose target column holds `target`, repeated over the rows (and y
    the same values)."""
    x, y = class_data
    column = pd.Series(target).iloc[np.arange(len(y)) % len(target)].reset_index(drop=True)
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, column, ori_x=pd.DataFrame({"a": x[:, 0], "target": column}))
    return f


# the missing targets some of these cases hold have a warning of their own
IGNORE_MISSING = r"ignore:.*the target column .* is missing \(NaN or NA\)"


def expect_target_warning(shown):
    return pytest.warns(UserWarning, match=r"the target column 'target' holds values other than 0 and 1: " +
                        re.escape(shown) + r"\. .*count only 1 as positive")


@pytest.mark.parametrize("target, shown", [
    ([1, 2], "2"),
    (["1", "0"], "'1', '0'"),  # text is not a number, whatever it reads
    ([0.0, 1.0, 0.5, np.nan], "0.5"),
    (list(range(10)), "2, 3, 4, 5, 6, ..."),  # five of the values, in order of appearance
    (pd.Series([1, "yes", 0, None, "yes"], dtype=object), "'yes'"),
], ids=["1/2", "text 1/0", "0.5", "many", "mixed objects"])
@pytest.mark.filterwarnings(IGNORE_MISSING)
def test_a_classifier_target_other_than_0_or_1_warns(classifier, class_data, target, shown):
    with expect_target_warning(shown) as record:
        f = fit_with_target(classifier, class_data, target)
    assert record[0].filename == __file__  # the user's call, not the module
    # the fit itself is as before: the data is bound with its target as given
    assert list(f.df.columns) == ["a", "target", "Prediction"]


@pytest.mark.parametrize("category", [False, True])
@pytest.mark.filterwarnings(IGNORE_MISSING)
def test_a_text_target_warns_in_every_storage(classifier, class_data, text_dtype, category):
    target = pd.Series([">50K", "<=50K", None], dtype=text_dtype)
    with expect_target_warning("'>50K', '<=50K'"):
        fit_with_target(classifier, class_data, target.astype("category") if category else target)


@pytest.mark.parametrize("target", [
    np.array([0, 1]), np.array([0.0, 1.0]), np.array([True, False]), np.array([1, 0], dtype=np.uint8),
    [0.0, 1.0, np.nan], pd.array([0, 1, None], dtype="Int64"), pd.array([True, None], dtype="boolean"),
    pd.Categorical([0, 1]), pd.Series([True, 0, 1.0, None, np.int64(1)], dtype=object),
], ids=["int", "float", "bool", "uint8", "float with nan", "Int64", "boolean", "category", "objects"])
def test_a_target_coded_0_1_does_not_warn(classifier, class_data, target):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings(*IGNORE_MISSING.split(":", 1))
        fit_with_target(classifier, class_data, target)


def test_without_ori_x_the_target_y_is_checked(classifier, class_data):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "target")
    with pytest.warns(UserWarning, match=r"holds values other than 0 and 1: 2\.0\."):
        f.fit(x, y + 1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f.fit(x, y)


def test_a_regressor_target_is_not_checked(reg_data):
    x, y = reg_data
    f = scaled_regressor(x, y, y_transformer(y, False))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f.fit(x, y)


def test_the_warning_turned_error_leaves_the_object_unfitted(classifier, class_data):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "target")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="other than 0 and 1"):
            f.fit(x, y + 1)
    assert not hasattr(f, "df")


# ---- missing values in a classifier's target --------------------------------------------------

def expect_missing_warning(rows):
    return pytest.warns(UserWarning, match=re.escape(
        f"Fairness.fit: the target column 'target' is missing (NaN or NA) in {rows}; the classification metrics "
        "count those rows as actual negatives. Drop them (from x, y and ori_x) to leave them out"))


@pytest.mark.parametrize("target, rows", [
    ([0.0, 1.0, np.nan], "20 rows"),
    (pd.array([0, 1, None], dtype="Int64"), "20 rows"),
    (pd.array([True, None], dtype="boolean"), "30 rows"),
    (pd.Series([1, 0, None], dtype=object), "20 rows"),
    ([0.0, 1.0] * 29 + [1.0, np.nan], "1 row"),
], ids=["float NaN", "Int64 NA", "boolean NA", "object None", "one row"])
def test_a_missing_classifier_target_warns(classifier, class_data, target, rows):
    with expect_missing_warning(rows) as record:
        f = fit_with_target(classifier, class_data, target)
    assert record[0].filename == __file__
    assert f.df["target"].isna().sum() == int(rows.split()[0])  # the rows stay, as before


def test_missing_targets_count_as_actual_negatives(classifier, class_data):
    """Without ori_x the target is y; the ratios read its missing rows as negatives, as the warning says."""
    x, y = class_data
    gaps = y.copy()
    gaps[[3, 11, 20, 42, 57]] = np.nan
    groups = {"a": {"type": "numerical"}}
    f = Fairness(classifier, ["a", "b", "c"], "target", groups)
    with expect_missing_warning("5 rows"):
        f.fit(x, gaps)
    filled = Fairness(classifier, ["a", "b", "c"], "target", groups)
    filled.fit(x, np.nan_to_num(gaps))
    for g in (f, filled):
        g.add_reference(column="a", reference=(-5, 0))
        g.add_protected(column="a", protected=(0, 5))
    assert f.metrics_calculation("true_negative_rate_ratio") == filled.metrics_calculation("true_negative_rate_ratio")


def test_a_regressor_target_with_missing_values_does_not_warn(reg_data):
    x, y = reg_data
    gaps = y.copy()
    gaps[:5] = np.nan
    f = scaled_regressor(x, y, y_transformer(y, False))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f.fit(x, gaps)
        f.fit(x, gaps, ori_x=pd.DataFrame({"y": gaps}))


# ---- y against the target column of ori_x ------------------------------------------------------

def expect_disagreement(differ, of):
    return pytest.warns(UserWarning, match=re.escape(
        f"Fairness.fit: y differs from ori_x's target column 'target' in {differ} of the {of} rows where both hold "
        "a value. The metrics read the target from ori_x, not y, and match ori_x's rows to the predictions by "
        "position: ori_x's row i must be sample i of x"))


def test_a_shuffled_ori_x_warns(classifier, class_data):
    x, y = class_data
    ori = pd.DataFrame({"a": x[:, 0], "target": y}).sample(frac=1, random_state=0)  # no longer in x's order
    differ = int((ori["target"].to_numpy() != y).sum())
    f = Fairness(classifier, ["a", "b", "c"], "target")
    with expect_disagreement(differ, 60) as record:
        f.fit(x, y, ori_x=ori)
    assert record[0].filename == __file__
    assert f.df["target"].tolist() == ori["target"].tolist()  # still bound as given


def flipped(values, rows):
    out = np.array(values, dtype=float)
    out[rows] = 1 - out[rows]
    return out


def with_gaps(values, rows):
    out = np.array(values, dtype=float)
    out[rows] = np.nan
    return out


# y and ori_x's target, each made from the fixture's 0.0/1.0 target; (differ, of) or None for no warning
@pytest.mark.parametrize("y_as, target_as, expected", [
    (list, None, None),
    (lambda v: v.astype(int), None, None),  # 1 == 1.0
    (lambda v: v.astype(bool), None, None),  # True == 1.0
    (lambda v: pd.Series(v, index=np.arange(60)[::-1] * 3), None, None),  # read by position, not by label
    (lambda v: pd.Series(v.astype(int), dtype=object), lambda v: pd.array(v.astype(int), dtype="Int64"), None),
    (None, lambda v: pd.Categorical(v.astype(int)), None),
    (None, lambda v: flipped(v, [7]), (1, 60)),
    (lambda v: v.astype(int).astype(str), None, (60, 60)),  # the text "1" is not the number 1
    (lambda v: with_gaps(flipped(v, [10, 11]), [3, 4]), lambda v: with_gaps(v, [0, 1, 2]), (2, 55)),
], ids=["list", "int", "bool", "series with other labels", "objects and Int64", "category", "one row differs",
        "text against numbers", "missing rows left out"])
@pytest.mark.filterwarnings(IGNORE_MISSING)
def test_y_is_compared_with_ori_x_by_value_in_position_order(classifier, class_data, y_as, target_as, expected):
    x, y = class_data
    ori = pd.DataFrame({"a": x[:, 0], "target": y if target_as is None else target_as(y)})
    y_in = y if y_as is None else y_as(y)
    f = Fairness(classifier, ["a", "b", "c"], "target")
    if expected is None:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            warnings.filterwarnings(*IGNORE_MISSING.split(":", 1))
            f.fit(x, y_in, ori_x=ori)
    else:
        with expect_disagreement(*expected):
            f.fit(x, y_in, ori_x=ori)


@pytest.mark.parametrize("category", [False, True])
@pytest.mark.filterwarnings("ignore:.*holds values other than 0 and 1")
def test_text_labels_are_compared_in_every_storage(classifier, class_data, text_dtype, category):
    x, y = class_data
    labels = np.where(y == 1, "yes", "no")
    target = pd.Series(labels, dtype=text_dtype)
    ori = pd.DataFrame({"a": x[:, 0], "target": target.astype("category") if category else target})
    f = Fairness(classifier, ["a", "b", "c"], "target")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", ".*holds values other than 0 and 1")
        f.fit(x, list(labels), ori_x=ori)
    labels[5] = "yes" if labels[5] == "no" else "no"
    with expect_disagreement(1, 60):
        f.fit(x, labels, ori_x=ori)


def test_a_regressor_y_may_be_in_the_transformed_scale(reg_data):
    x, y = reg_data
    f = scaled_regressor(x, y, y_transformer(y, True))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        f.fit(x, (y - y.mean()) / y.std(), ori_x=pd.DataFrame({"y": y}))


@pytest.mark.parametrize("y_as, ori_as", [
    (lambda y: with_gaps(y, [0]), lambda y: None),
    (lambda y: y, lambda y: pd.DataFrame({"target": y[::-1]})),
], ids=["missing target", "y differs from ori_x"])
def test_the_new_warnings_turned_errors_leave_the_object_as_it_was(classifier, class_data, y_as, ori_as):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y)
    before = dict(vars(f))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            f.fit(x, y_as(y), ori_x=ori_as(y))
    assert vars(f) == before


# ---- a column named "Prediction" in what fit is given -----------------------------------------

@pytest.mark.parametrize("names, target, ori_as, message", [
    (["a", "b", "c"], "target", lambda f: f.df, "ori_x already has a column 'Prediction'"),  # another analysis's df
    (["a", "b", "c"], "Prediction", lambda f: None, "target_name is 'Prediction'"),
    (["a", "b", "c"], "Prediction", lambda f: f.df[["a"]].assign(Prediction=f.df["target"]),
     "target_name is 'Prediction'"),
    (["a", "b", "c"], "Prediction", lambda f: f.df[["a"]], "target_name is 'Prediction'"),
    (["a", "Prediction", "c"], "target", lambda f: None, "feature_names holds 'Prediction'"),
], ids=["df of another analysis", "target without ori_x", "target with ori_x", "target not in ori_x",
        "feature without ori_x"])
def test_a_column_named_prediction_is_refused(classifier, class_data, names, target, ori_as, message):
    x, y = class_data
    other = Fairness(classifier, ["a", "b", "c"], "target")
    other.fit(x, y)
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y)
    f.feature_names, f.target_name = names, target
    before = dict(vars(f))
    with pytest.raises(ValueError, match=re.escape("Fairness.fit: " + message) + ".*the column fit adds"):
        f.fit(x, y, ori_x=ori_as(other))
    assert vars(f) == before


def test_with_ori_x_a_feature_named_prediction_labels_no_column(classifier, class_data):
    x, y = class_data
    f = Fairness(classifier, ["a", "Prediction", "c"], "target")
    f.fit(x, y, ori_x=pd.DataFrame({"a": x[:, 0], "target": y}))
    assert list(f.df.columns) == ["a", "target", "Prediction"]


def test_the_same_ori_x_can_be_passed_again(classifier, class_data):
    """fit adds "Prediction" to its own frame, never to the caller's ori_x."""
    x, y = class_data
    ori = pd.DataFrame({"a": x[:, 0], "target": y})
    f = Fairness(classifier, ["a", "b", "c"], "target")
    f.fit(x, y, ori_x=ori)
    f.fit(x, y, ori_x=ori)
    Fairness(classifier, ["a", "b", "c"], "target").fit(x, y, ori_x=ori)
    assert list(ori.columns) == ["a", "target"]
    assert list(f.df.columns) == ["a", "target", "Prediction"]


# ---- a classifier's target coded otherwise than y -----------------------------------------------

@pytest.mark.parametrize("y_as, disagreement", [
    (lambda labels: labels.astype(float), None),  # y coded 0/1: every row differs only by the coding
    (lambda labels: labels.astype(str), (1, 60)),  # y coded as the target: a row that differs is a real sign
])
def test_the_coding_warning_speaks_alone_where_y_is_coded_otherwise(classifier, class_data, text_dtype, y_as,
                                                                    disagreement):
    x, y = class_data
    labels = y.astype(int)
    target = pd.Series(labels.astype(str), dtype=text_dtype)
    target[5] = "1" if target[5] == "0" else "0"
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        Fairness(classifier, ["a", "b", "c"], "target").fit(x, y_as(labels), ori_x=pd.DataFrame({"target": target}))
    messages = [str(w.message) for w in record]
    assert "holds values other than 0 and 1: " in messages[0]
    if disagreement is None:
        assert len(messages) == 1
    else:
        assert len(messages) == 2 and f"in {disagreement[0]} of the {disagreement[1]} rows" in messages[1]


# ---- a regressor's y against the target column of ori_x ----------------------------------------

def expect_regressor_disagreement(differ, of, scaling=True):
    readings = (", whether y is read as given or mapped back through the target transformer's scaling step"
                if scaling else "")
    return pytest.warns(UserWarning, match="^" + re.escape(
        f"Fairness.fit: y differs from ori_x's target column 'y' in {differ} of the {of} rows where both hold "
        f"a value{readings}. A regressor's groups are read from ori_x and matched to the predictions by position: "
        "ori_x's row i must be sample i of x (a shuffled or re-sorted ori_x gives wrong metrics)") + "$")


def held_out(reg_data):
    """A held-out frame as train_test_split leaves it: rows shuffled, their labels kept."""
    x, y = reg_data
    return pd.DataFrame({"u": x[:, 0], "v": x[:, 1], "y": y}).sample(frac=1, random_state=0)


def regressor_of(frame, with_scaling=True):
    """A regressor trained on the transformed target of `frame`, with its target transformer."""
    y = frame["y"].to_numpy()
    yt = y_transformer(y, with_scaling)
    model = LinearRegression().fit(frame[["u", "v"]].to_numpy(), yt.transformer_.transform(y.reshape(-1, 1)).ravel())
    return Fairness(model, ["u", "v"], "y", {"u": {"type": "numerical"}}, yt)


def test_a_re_sorted_ori_x_of_a_regressor_warns(reg_data):
    """The groups come from ori_x's rows: a re-sorted ori_x puts them beside other samples' predictions."""
    test = held_out(reg_data)
    f = regressor_of(test)
    x, y = test[["u", "v"]].to_numpy(), test["y"].to_numpy()
    f.fit(x, y, ori_x=test)
    differ = int((test.sort_index()["y"].to_numpy() != y).sum())
    with expect_regressor_disagreement(differ, 50) as record:
        f.fit(x, y, ori_x=test.sort_index())
    assert record[0].filename == __file__
    assert f.df["y"].tolist() == test.sort_index()["y"].tolist()  # still bound as given


def standardized(y):
    return (y - y.mean()) / y.std()


def nudged(y, rows, relative):
    out = np.array(y, dtype=float)
    out[rows] *= 1 + relative
    return out


# y made from ori_x's target, which misses two rows; the number of the other 48 rows that differ, or None
# for no warning
@pytest.mark.parametrize("with_scaling, y_as, differ", [
    (True, lambda y: y, None),
    (True, standardized, None),  # the scale the model was trained in
    (True, lambda y: y.astype(np.float32), None),
    (True, lambda y: standardized(y).astype(np.float32), None),
    (True, list, None),
    (True, lambda y: pd.Series(y, index=np.arange(50)[::-1]), None),  # read by position, not by label
    (True, lambda y: nudged(y, [3, 9], 2e-6), None),  # within float32 rounding
    (True, lambda y: nudged(y, [3, 9], 1e-4), 2),
    (True, lambda y: nudged(standardized(y), [3], 1e-3), 1),
    (True, lambda y: with_gaps(nudged(y, [3], 1e-3), [3, 4]), None),  # missing rows are left out
    (True, lambda y: y[::-1], 48),
    (True, lambda y: np.where(np.arange(50) == 5, np.inf, y), 1),  # infinitely far is not within any tolerance
    (False, lambda y: y, None),
    (False, lambda y: y[::-1], 48),
    (False, standardized, 48),  # no scaling step maps it back
], ids=["as given", "transformed", "float32", "transformed float32", "list", "series with other labels",
        "within rounding", "two rows differ", "one transformed row differs", "missing rows left out", "reversed",
        "infinite", "no scaling step", "no scaling step, reversed", "no scaling step, transformed"])
def test_a_regressor_y_is_compared_in_either_scale(reg_data, with_scaling, y_as, differ):
    test = held_out(reg_data)
    f = regressor_of(test, with_scaling)
    x, y = test[["u", "v"]].to_numpy(), test["y"].to_numpy()
    ori = test.assign(y=with_gaps(y, [0, 1]))
    if differ is None:
        f.fit(x, y_as(y), ori_x=ori)
    else:
        with expect_regressor_disagreement(differ, 48, with_scaling):
            f.fit(x, y_as(y), ori_x=ori)


def test_a_regressor_target_near_0_is_compared_within_its_scale():
    """Mapped back from float32, a 0 among incomes of tens of thousands comes back as a few thousandths."""
    rng = np.random.default_rng(3)
    n = 200
    x = rng.normal(size=(n, 2))
    income = np.where(rng.random(n) < 0.3, 0.0, np.round(rng.lognormal(10, 1, n), 2))
    test = pd.DataFrame({"u": x[:, 0], "v": x[:, 1], "y": income})
    f = regressor_of(test)
    f.fit(x, standardized(income).astype(np.float32), ori_x=test)
    with expect_regressor_disagreement(1, n):
        f.fit(x, standardized(np.where(np.arange(n) == 7, income + 1.0, income)).astype(np.float32), ori_x=test)


# ori_x's target column in other storages, made from the fixture's float target
@pytest.mark.parametrize("target_as", [
    lambda v: pd.Series(v, dtype=object),
    lambda v: pd.Series(v, dtype=object).where(np.arange(len(v)) % 7 != 0, None),
    lambda v: pd.Series(v, dtype=object).where(np.arange(len(v)) % 7 != 0, pd.NA),
    lambda v: pd.Series([np.float64(e) if i % 2 else np.int64(round(e)) for i, e in enumerate(v)], dtype=object),
    lambda v: pd.array(v, dtype="Float64"),
    lambda v: pd.array(np.round(v).astype(int), dtype="Int64"),
    lambda v: v.astype(np.float32),
    lambda v: np.round(v).astype(np.int32),
], ids=["objects", "objects with None", "objects with NA", "numpy numbers as objects", "Float64", "Int64",
        "float32", "int32"])
def test_a_regressor_target_of_another_storage_is_compared_as_numbers(reg_data, target_as):
    test = held_out(reg_data)
    f = regressor_of(test)
    x = test[["u", "v"]].to_numpy()
    target = pd.Series(target_as(test["y"].to_numpy()), index=test.index)
    y = pd.to_numeric(target).to_numpy(dtype=float, na_value=np.nan)
    ori = test.assign(y=target)
    assert ori["y"].dtype == target.dtype
    f.fit(x, y, ori_x=ori)
    with pytest.warns(UserWarning, match="y differs from ori_x's target column 'y'"):
        f.fit(x, y[::-1], ori_x=ori)


@pytest.mark.parametrize("category", [False, True])
def test_a_regressor_text_target_is_compared_by_equality(reg_data, text_dtype, category):
    """Text is not parsed: y and the column compare as given, the way Python's == compares them."""
    test = held_out(reg_data)
    f = regressor_of(test)
    x = test[["u", "v"]].to_numpy()
    labels = test["y"].round(1).astype(str).to_numpy(dtype=object)
    target = pd.Series(labels, dtype=text_dtype, index=test.index)
    ori = test.assign(y=target.astype("category") if category else target)
    f.fit(x, list(labels), ori_x=ori)
    with expect_regressor_disagreement(int((labels[::-1] != labels).sum()), 50, scaling=False):
        f.fit(x, labels[::-1], ori_x=ori)


class Incomparable:
    def __eq__(self, other):
        raise TypeError("not comparable")

    __hash__ = object.__hash__


def test_a_regressor_target_that_cannot_be_compared_leaves_fit_silent(reg_data):
    test = held_out(reg_data)
    f = regressor_of(test)
    ori = test.assign(y=[Incomparable() for _ in range(50)])
    f.fit(test[["u", "v"]].to_numpy(), test["y"].to_numpy(), ori_x=ori)
    assert f.df["y"].tolist() == ori["y"].tolist()


class KeepsItsPredictions(LinearRegression):
    def predict(self, X):
        self.kept_ = super().predict(X)
        return self.kept_


class KeepsItsProbabilities(LogisticRegression):
    def predict_proba(self, X):
        self.kept_ = np.asfortranarray(super().predict_proba(X))  # its columns can be viewed
        return self.kept_


def regressor_keeping_predictions(x, y, step):
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([("scaling", step)]))]))])
    chain.fit(y.reshape(-1, 1))
    model = KeepsItsPredictions().fit(x, chain.transform(y.reshape(-1, 1)).ravel())
    return Fairness(model, ["a", "b", "c"], "target", None, SimpleNamespace(transformer_=chain))


@pytest.mark.parametrize("make", [
    lambda x, y: regressor_keeping_predictions(x, y, StandardScaler(copy=False)),
    lambda x, y: regressor_keeping_predictions(x, y, FunctionTransformer()),
    lambda x, y: Fairness(KeepsItsProbabilities().fit(x, y), ["a", "b", "c"], "target"),
], ids=["scaling in place", "identity scaling", "probabilities by column"])
def test_df_shares_no_array_the_model_keeps(class_data, make):
    x, y = class_data
    f = make(x, y)
    f.fit(x, y, ori_x=pd.DataFrame({"target": y}))
    before = f.df["Prediction"].to_numpy().copy()
    f.estimator.kept_[:] = -1.0
    np.testing.assert_array_equal(f.df["Prediction"], before)

"""Fairness.prediction_distance: per group pair and feature, the distance between the groups' values."""
import copy
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.stats
from sklearn.exceptions import NotFittedError

from zelqa.diagnoser import fairness as fairness_module
from zelqa.diagnoser.fairness import Fairness
from zelqa.diagnoser.utils import calculate_distance

FEATURES = ["gender", "age", "income"]
META = {"gender": {"type": "categorical"}, "age": {"type": "numerical"}, "income": {"type": "numerical"}}


def ks_statistic(x1, x2):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return scipy.stats.ks_2samp(x1, x2, method="asymp").statistic


@pytest.fixture
def people():
    rng = np.random.default_rng(3)
    n = 400
    gender = rng.choice(["Male", "Female", "Other"], size=n)
    return pd.DataFrame({
        "gender": gender,
        "age": rng.integers(18, 80, size=n),  # integers: their dtype reaches the distance function
        "income": rng.lognormal(10, 0.5, size=n) * np.where(gender == "Male", 1.2, 1.0),
        "w_ref": rng.random(n),
        "w_prot": rng.random(n),
        "target": rng.integers(0, 2, size=n).astype(float),
    })


@pytest.fixture
def fair(people, classifier):
    x = np.random.default_rng(0).normal(size=(len(people), 3))
    f = Fairness(classifier, FEATURES, "target", META)
    f.fit(x, people["target"].to_numpy(), ori_x=people)
    return f


@pytest.fixture
def pairs(fair):
    """Two value pairs with a weighted pair between them (pair indices 0, 1 weighted, 2)."""
    fair.add_reference("gender", "Male")
    fair.add_protected("gender", "Female")
    fair.add_weighted_pair("w_ref", "w_prot")
    fair.add_reference("age", (18, 40))
    fair.add_protected("age", (40, 80))
    return fair


@pytest.fixture
def recorder(monkeypatch):
    """Replaces the module's calculate_distance with one that records its calls."""
    calls = []

    def record(*args, **kwargs):
        calls.append((args, kwargs))
        return len(calls) * 0.5

    monkeypatch.setattr(fairness_module, "calculate_distance", record)
    return calls


def group_values(f, group, feature):
    return f.df.loc[f.df[group] == 1, feature].to_numpy()


def snapshot(f):
    return copy.deepcopy((f.reference_groups, f.protected_groups, f.group_categories, f.weighted_group,
                          f.reference_dict, f.initial_value_dict, f.meta_info, f.feature_names)), f.df.copy()


def assert_unchanged(f, before):
    state, df = before
    assert snapshot(f)[0] == state
    pd.testing.assert_frame_equal(f.df, df)


# ---------------------------------------------------------------------------------------------------
# the result


@pytest.mark.parametrize("metric_name", ["PSI", "WD1", "KS"])
def test_result_structure_skips_weighted_pairs(pairs, metric_name):
    result = pairs.prediction_distance(metric_name)
    assert list(result) == ["input", "value"]
    assert result["input"] == {"metric_name": metric_name}
    assert list(result["value"]) == ["distance_value", "distance_title"]
    assert result["value"]["distance_title"] == metric_name
    entries = result["value"]["distance_value"]
    assert len(entries) == 2  # pair 0 and pair 2; the weighted pair 1 is skipped
    for entry, pair in zip(entries, [0, 2]):
        assert entry[0] == FEATURES
        assert len(entry[1]) == len(FEATURES)
        ref, pro = pairs.reference_groups[pair], pairs.protected_groups[pair]
        for feature, value in zip(FEATURES, entry[1]):
            expected = calculate_distance(group_values(pairs, ref, feature), group_values(pairs, pro, feature),
                                          method=metric_name, samples_type=META[feature]["type"])
            assert value == expected
            assert type(value) is float


def test_numerical_values_match_scipy(pairs):
    wd1 = pairs.prediction_distance("WD1")["value"]["distance_value"]
    ks = pairs.prediction_distance("KS")["value"]["distance_value"]
    for k, pair in enumerate([0, 2]):
        ref, pro = pairs.reference_groups[pair], pairs.protected_groups[pair]
        for i, feature in enumerate(FEATURES[1:], start=1):
            x1, x2 = group_values(pairs, ref, feature), group_values(pairs, pro, feature)
            assert wd1[k][1][i] == pytest.approx(scipy.stats.wasserstein_distance(x1, x2), rel=1e-12)
            assert ks[k][1][i] == pytest.approx(ks_statistic(x1, x2), rel=1e-12)


def test_defaults_and_favorable_class_without_effect(pairs):
    default = pairs.prediction_distance()
    assert default["input"] == {"metric_name": "PSI"}
    assert default["value"]["distance_title"] == "PSI"
    assert pairs.prediction_distance("PSI", favorable_class=0) == default
    assert pairs.prediction_distance(favorable_class="anything", metric_name="PSI") == default
    assert Fairness.prediction_distance.__defaults__ == ("PSI", 1)


def test_result_does_not_share_the_feature_names_list(pairs):
    result = pairs.prediction_distance("KS")
    result["value"]["distance_value"][0][0].append("extra")
    assert pairs.feature_names == FEATURES
    assert result["value"]["distance_value"][1][0] == FEATURES


def test_features_of_a_plain_fit_block(classifier, class_data):
    # fit without ori_x: one float block; its columns need not be contiguous
    x, y = class_data
    names = ["a", "b", "c"]
    f = Fairness(classifier, names, "t", {n: {"type": "numerical"} for n in names})
    f.fit(x, y)
    f.add_reference("a", (-5, 0))
    f.add_protected("a", (0, 5))
    entry = f.prediction_distance("WD1")["value"]["distance_value"][0]
    for name, value in zip(names, entry[1]):
        x1 = f.df.loc[f.df["-5<=a<0"] == 1, name]
        x2 = f.df.loc[f.df["0<=a<5"] == 1, name]
        assert value == pytest.approx(scipy.stats.wasserstein_distance(x1, x2), rel=1e-12)


# ---------------------------------------------------------------------------------------------------
# what the distance function is given


def test_calls_in_pair_then_feature_order_with_group_rows(pairs, recorder):
    result = pairs.prediction_distance("WD1", favorable_class=0)
    assert len(recorder) == 2 * len(FEATURES)
    calls = iter(recorder)
    for pair in [0, 2]:
        ref, pro = pairs.reference_groups[pair], pairs.protected_groups[pair]
        for feature in FEATURES:
            args, kwargs = next(calls)
            assert kwargs == {"method": "WD1", "samples_type": META[feature]["type"]}
            assert len(args) == 2
            for given, group in zip(args, [ref, pro]):
                assert isinstance(given, np.ndarray)
                expected = group_values(pairs, group, feature)
                assert given.dtype == expected.dtype
                np.testing.assert_array_equal(given, expected)  # df row order
    # what the function returned is stored as it is
    assert result["value"]["distance_value"] == [[FEATURES, [0.5, 1.0, 1.5]], [FEATURES, [2.0, 2.5, 3.0]]]


def test_replaced_function_is_looked_up_at_call_time(pairs, monkeypatch):
    monkeypatch.setattr(fairness_module, "calculate_distance", lambda x1, x2, method, samples_type: "mine")
    assert pairs.prediction_distance("KS")["value"]["distance_value"][0][1] == ["mine"] * 3


def test_only_rows_of_weight_exactly_one(pairs, recorder):
    df = pairs.df
    female = df.index[df["gender:Female"] == 1]
    df.loc[female[:5], "gender:Female"] = 0.5
    df.loc[female[5:10], "gender:Female"] = 2.0
    pairs.prediction_distance("KS")
    protected_ages = recorder[1][0][1]
    np.testing.assert_array_equal(protected_ages, df.loc[female[10:], "age"].to_numpy())


def test_empty_protected_group_still_calls(fair, recorder):
    fair.add_reference("age", (18, 80))
    with pytest.warns(UserWarning, match="holds no row"):
        fair.add_protected("age", (100, 200))
    result = fair.prediction_distance("PSI")
    assert len(recorder) == 3
    for (x1, x2), _ in recorder:
        assert len(x1) > 0 and len(x2) == 0
    assert len(result["value"]["distance_value"]) == 1


@pytest.mark.parametrize("registered", ["none", "weighted only"])
def test_no_pair_to_measure(fair, recorder, registered):
    if registered == "weighted only":
        fair.add_weighted_pair("w_ref", "w_prot")
        fair.add_weighted_pair("w_prot", "w_ref", category="Other")
    fair.meta_info = {}  # never read: no feature is measured
    result = fair.prediction_distance("WD1")
    assert result == {"input": {"metric_name": "WD1"},
                      "value": {"distance_value": [], "distance_title": "WD1"}}
    assert recorder == []


@pytest.mark.parametrize("text_dtype", ["object", "str", "string[python]", "string[pyarrow]", "category"])
def test_text_features_in_every_pandas_storage(fair, text_dtype):
    fair.df["gender"] = fair.df["gender"].astype(text_dtype)
    fair.add_reference("age", (18, 40))
    fair.add_protected("age", (40, 80))
    values = fair.prediction_distance("PSI")["value"]["distance_value"][0][1]
    x1 = fair.df.loc[fair.df["18<=age<40"] == 1, "gender"].astype(object)
    x2 = fair.df.loc[fair.df["40<=age<80"] == 1, "gender"].astype(object)
    assert values[0] == calculate_distance(x1, x2, "PSI", "categorical")


# ---------------------------------------------------------------------------------------------------
# refused calls leave the object as it was


@pytest.mark.parametrize("metric_name", ["psi", "L1", "", None, 1, ["PSI"]])
def test_unknown_metric_name_refused_before_any_distance(pairs, recorder, metric_name):
    before = snapshot(pairs)
    with pytest.raises(ValueError) as info:
        pairs.prediction_distance(metric_name)
    for name in ["PSI", "WD1", "KS"]:
        assert name in str(info.value)
    assert recorder == []
    assert_unchanged(pairs, before)


def test_not_fitted(classifier):
    f = Fairness(classifier, FEATURES, "target", META)
    with pytest.raises(NotFittedError, match="prediction_distance"):
        f.prediction_distance()


@pytest.mark.parametrize(
    "breakage, error",
    [
        (lambda f: f.meta_info["age"].pop("type"), KeyError),  # record without "type"
        (lambda f: setattr(f, "feature_names", FEATURES + ["missing"]), KeyError),  # not a column of df
    ],
)
def test_broken_feature_description_fails(pairs, breakage, error):
    pairs.meta_info = copy.deepcopy(META)
    breakage(pairs)
    before = snapshot(pairs)
    with pytest.raises(error):
        pairs.prediction_distance("KS")
    assert_unchanged(pairs, before)


def refusal(pairs, recorder, meta, feature_names):
    """The ValueError of prediction_distance with these records and features, checked to come before any
    distance is computed and to leave the object as it was."""
    pairs.meta_info = meta
    pairs.feature_names = feature_names
    before = snapshot(pairs)
    with pytest.raises(ValueError) as info:
        pairs.prediction_distance("PSI")
    assert recorder == []
    assert_unchanged(pairs, before)
    return info.value


@pytest.mark.parametrize(
    "meta, feature_names, missing",
    [
        # records for the group columns only: the model feature "income" has none
        ({"gender": {"type": "categorical"}, "age": {"type": "numerical"}}, FEATURES,
         {"income": {"type": "numerical"}}),
        # every one is named, a text column with the categorical record, each once
        ({"age": {"type": "numerical"}}, FEATURES + ["gender"],
         {"gender": {"type": "categorical"}, "income": {"type": "numerical"}}),
    ],
)
def test_features_without_record_refused_before_any_distance(pairs, recorder, meta, feature_names, missing):
    message = str(refusal(pairs, recorder, meta, feature_names))
    assert ("the feature " if len(missing) == 1 else "the features ") + ", ".join(map(repr, missing)) in message
    assert "every model feature needs one for the distances" in message
    assert repr(missing) in message  # the records to add
    # the records shown are the ones that make it work
    pairs.meta_info = {**meta, **missing}
    assert len(pairs.prediction_distance("PSI")["value"]["distance_value"]) == 2


@pytest.mark.parametrize(
    "meta, feature_names, named",
    [
        (META, FEATURES + ["LoanAmount"], "the feature 'LoanAmount' is not a column"),
        # every one is named, each once; a column without record waits for the columns to be right
        ({"age": {"type": "numerical"}}, ["LoanAmount", "age", "Income", "LoanAmount", "income"],
         "the features 'LoanAmount', 'Income' are not columns"),
        # no record at all: still the missing column is what is named
        (None, ["gender", "LoanAmount"], "the feature 'LoanAmount' is not a column"),
    ],
)
def test_features_that_are_no_column_refused_before_any_distance(pairs, recorder, meta, feature_names, named):
    error = refusal(pairs, recorder, meta, feature_names)
    message = str(error)
    assert message.startswith(f"prediction_distance: {named} of the fitted data (df), but every model feature "
                              "needs its column for the distances; df's columns are 'gender', 'age', 'income', ")
    # a KeyError too, as before, and pickled as itself
    assert isinstance(error, KeyError)
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is type(error) and str(again) == message


def test_no_feature_types_at_all_names_every_feature(pairs, recorder):
    pairs.meta_info = None
    before = snapshot(pairs)
    with pytest.raises(ValueError, match="Fairness was created without feature_types") as info:
        pairs.prediction_distance("WD1")
    records = {"gender": {"type": "categorical"}, "age": {"type": "numerical"}, "income": {"type": "numerical"}}
    assert f"feature_types={records!r}" in str(info.value)
    assert recorder == []
    assert_unchanged(pairs, before)


def test_error_of_the_distance_function_ends_the_call(pairs, monkeypatch):
    def failing(x1, x2, method, samples_type):
        raise ArithmeticError("cannot measure")

    monkeypatch.setattr(fairness_module, "calculate_distance", failing)
    with pytest.raises(ArithmeticError, match="cannot measure"):
        pairs.prediction_distance()


def test_duplicate_column_name_refused(fair):
    fair.add_reference("age", (18, 40))
    fair.add_protected("age", (40, 80))
    fair.df.insert(0, "dup", 1.0, allow_duplicates=True)
    fair.df.insert(0, "dup", 2.0, allow_duplicates=True)
    fair.feature_names = ["dup"]
    fair.meta_info = {"dup": {"type": "numerical"}}
    with pytest.raises(ValueError, match="'dup' must name exactly one column"):
        fair.prediction_distance()


def test_methods_sit_after_adverse_impact_ratio_cal():
    names = [k for k in vars(Fairness) if not k.startswith("__") or k == "__init__"]
    start = names.index("adverse_impact_ratio_cal")
    assert names[start + 1:start + 4] == [
        "prediction_distance", "plot_marginal_distance", "plot_distance_distribution_shift"]


def test_pairs_sharing_a_reference_get_their_own_arrays(fair, monkeypatch):
    # one reference group, two protected groups: a function that changes its input in place must not
    # change what the next pair is given
    fair.add_reference("gender", "Male")
    fair.add_protected("gender", "Female")
    fair.add_protected("gender", "Other")
    seen = []

    def spoiling(x1, x2, method, samples_type):
        seen.append(x1.copy())
        if x1.dtype.kind == "f":
            x1[:] = -1.0
        return 0.0

    monkeypatch.setattr(fairness_module, "calculate_distance", spoiling)
    fair.prediction_distance("WD1")
    expected = group_values(fair, "gender:Male", "income")
    np.testing.assert_array_equal(seen[2], expected)
    np.testing.assert_array_equal(seen[5], expected)


# ---------------------------------------------------------------------------------------------------
# groups shared between pairs, and functions that change or keep their inputs


def expected_samples(f):
    """(x1, x2) per call: the groups' rows of every measured pair, feature by feature."""
    samples = []
    for ref, pro, category in zip(f.reference_groups, f.protected_groups, f.group_categories):
        if category not in f.weighted_group:
            samples += [(group_values(f, ref, name), group_values(f, pro, name)) for name in f.feature_names]
    return samples


def add_pair(f, reference, protected, category):
    # a pair the group methods would refuse, written into the registry as it is
    f.reference_groups.append(reference)
    f.protected_groups.append(protected)
    f.group_categories.append(category)


def one_reference_two_protected(f):
    f.add_reference("gender", "Male")
    f.add_protected("gender", "Female")
    f.add_protected("gender", "Other")


def two_columns(f):
    # together the groups hold more rows than df
    f.add_reference("gender", "Male")
    f.add_protected("gender", "Female")
    f.add_reference("age", (18, 40))
    f.add_protected("age", (40, 80))
    f.add_reference("gender", "Other")
    f.add_protected("gender", "Female")


def crossed(f):
    f.add_reference("gender", "Male")
    f.add_protected("gender", "Female")
    add_pair(f, "gender:Female", "gender:Male", "gender")


def one_group_on_both_sides(f):
    f.add_reference("gender", "Male")
    f.add_protected("gender", "Female")
    add_pair(f, "gender:Male", "gender:Male", "gender")
    add_pair(f, "gender:Female", "gender:Female", "gender")


def pair_larger_than_df(f):
    f.df["everyone"] = 1.0
    f.add_reference("gender", "Male")
    f.add_protected("gender", "Female")
    add_pair(f, "everyone", "everyone", "all")
    add_pair(f, "gender:Male", "everyone", "all")


def spoil(x):
    x[...] = "spoiled" if x.dtype.kind == "O" else -1


@pytest.mark.parametrize("register", [one_reference_two_protected, two_columns, crossed,
                                      one_group_on_both_sides, pair_larger_than_df])
@pytest.mark.parametrize("behaviour", ["changes its inputs", "keeps its inputs"])
def test_every_call_gets_its_own_samples(fair, monkeypatch, register, behaviour):
    register(fair)
    given, kept = [], []

    def distance(x1, x2, method, samples_type):
        if behaviour == "keeps its inputs":
            kept.append((x1, x2))
            given.append((x1.copy(), x2.copy()))
        else:  # x2 is looked at after x1 was changed: the two must not share memory
            first = x1.copy()
            spoil(x1)
            given.append((first, x2.copy()))
            spoil(x2)
        return 0.0

    monkeypatch.setattr(fairness_module, "calculate_distance", distance)
    fair.prediction_distance("KS")
    expected = expected_samples(fair)
    assert len(given) == len(expected)
    for samples in [given, kept]:  # kept: what was handed out is not overwritten later
        for (x1, x2), (e1, e2) in zip(samples, expected):
            assert x1.dtype == e1.dtype and x2.dtype == e2.dtype
            np.testing.assert_array_equal(x1, e1)
            np.testing.assert_array_equal(x2, e2)


@pytest.mark.parametrize("register", [two_columns, crossed, one_group_on_both_sides, pair_larger_than_df])
def test_shared_groups_measure_like_single_calls(fair, register):
    register(fair)
    result = fair.prediction_distance("WD1")
    got = [value for _, values in result["value"]["distance_value"] for value in values]
    types = [META[name]["type"] for name in FEATURES]
    expected = [calculate_distance(x1, x2, method="WD1", samples_type=types[k % len(FEATURES)])
                for k, (x1, x2) in enumerate(expected_samples(fair))]
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("values", [
    np.arange(400, dtype=np.int8) % 7,
    np.arange(400, dtype=np.uint16) * 3,
    np.linspace(-1, 1, 400, dtype=np.float32),
    np.arange(400) % 3 == 0,
    np.arange(400).astype("datetime64[s]"),
    np.arange(400).astype(complex) * 1j,
    pd.array(np.arange(400) % 5, dtype="Int64"),
    pd.array([None if k % 9 == 0 else float(k) for k in range(400)], dtype="Float64"),
], ids=["int8", "uint16", "float32", "bool", "datetime64", "complex", "Int64", "Float64 with NA"])
def test_feature_dtypes_reach_the_function(fair, recorder, values):
    one_reference_two_protected(fair)
    fair.df["feature"] = values
    fair.feature_names = ["feature", "income"]
    fair.meta_info = {"feature": {"type": "numerical"}, "income": {"type": "numerical"}}
    fair.prediction_distance("PSI")
    for (args, _), expected in zip(recorder, expected_samples(fair)):
        for given, e in zip(args, expected):
            assert given.dtype == e.dtype
            if given.dtype == object:  # numpy 1 cannot compare pd.NA element-wise; a list takes the
                assert given.tolist() == e.tolist()  # one NA object as equal to itself
            else:
                np.testing.assert_array_equal(given, e)


@pytest.mark.parametrize("storage", [object, "string[pyarrow]"])
@pytest.mark.parametrize("meta, start", [
    (None, "Fairness was created without feature_types, but every model feature needs a record for the "
           "distances ('gender', 'income'); pass, for example, feature_types="),
    ({"age": {"type": "numerical"}}, "feature_types has no record for the features 'gender', 'income'; every "
                                     "model feature needs one for the distances. Add, for example, "),
])
def test_both_record_refusals_write_the_records_to_add_alike(pairs, recorder, storage, meta, start):
    pairs.df["gender"] = pairs.df["gender"].astype(storage)
    message = str(refusal(pairs, recorder, meta, ["gender", "income"]))
    assert message == ("prediction_distance: " + start + "{'gender': {'type': 'categorical'}, 'income': "
                       "{'type': 'numerical'}} (type 'categorical' for a feature of categories, 'numerical' for "
                       "numbers)")

"""What the group operations accept: feature type records, range bounds, columns; a refused call says
what is expected and leaves the object as it was."""
import copy
import re

import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness

META = {"g": {"type": "categorical"}, "x": {"type": "numerical"}, "absent": {"type": "numerical"}}
EXPECTED_RECORD = r"\{'type': 'categorical'\} or \{'type': 'numerical'\}"
PAIR_OF_NUMBERS = r"a \(low, high\) pair of numbers is expected"
LOW_BELOW_HIGH = "the low bound of a range group must be below its high bound"


@pytest.fixture
def fair(classifier, class_data):
    x, y = class_data
    n = len(y)
    ori = pd.DataFrame({"g": np.where(np.arange(n) % 2, "a", "b"), "x": np.linspace(0, 100, n),
                        "w": np.ones(n), "t": y})
    f = Fairness(classifier, ["a", "b", "c"], "t", copy.deepcopy(META))
    f.fit(x, y, ori_x=ori)
    f.add_reference("x", (0, 10))
    return f


def state(f):
    return copy.deepcopy((f.reference_groups, f.protected_groups, f.group_categories, f.reference_dict,
                          f.reference_value_dict, f.initial_value_dict, f.weighted_group)), f.df


def assert_unchanged(f, before):
    registry, df = before
    assert copy.deepcopy(state(f)[0]) == registry and f.df is df


@pytest.mark.parametrize("meta, message", [
    (None, rf"created without feature_types: a group on column 'g' needs .*{EXPECTED_RECORD}"),
    ({"x": {"type": "numerical"}}, rf"feature_types has no record for column 'g'; expected .*{EXPECTED_RECORD}"),
    ({"g": {"kind": "categorical"}}, rf"record of column 'g' has no 'type' entry: expected {EXPECTED_RECORD}, "
                                     r"got \{'kind': 'categorical'\}"),
    ({"g": "categorical"}, "record of column 'g' has no 'type' entry"),
])
@pytest.mark.parametrize("method", ["add_reference", "add_protected"])
def test_feature_type_record_errors(fair, meta, message, method):
    fair.reference_dict["g"] = "g:a"  # so add_protected gets as far as the record
    fair.reference_value_dict["g"] = "a"
    fair.meta_info = meta
    before = state(fair)
    with pytest.raises(ValueError, match=message):
        getattr(fair, method)("g", "b")
    assert_unchanged(fair, before)


@pytest.mark.parametrize("bounds, message", [
    ((80, 60), LOW_BELOW_HIGH),
    ((60, 60), LOW_BELOW_HIGH),
    ((np.nan, 60), LOW_BELOW_HIGH),
    ("18-65", PAIR_OF_NUMBERS),
    (18, PAIR_OF_NUMBERS),
    ((18,), PAIR_OF_NUMBERS),
    ((18, 65, 90), PAIR_OF_NUMBERS),
    ((None, 65), PAIR_OF_NUMBERS),
    (("18", 65), PAIR_OF_NUMBERS),
    ({0: 18, 1: 65}, PAIR_OF_NUMBERS),
    (np.array([[18, 65], [1, 2]]), PAIR_OF_NUMBERS),
])
@pytest.mark.parametrize("method", ["add_reference", "add_protected"])
def test_range_argument_errors(fair, bounds, message, method, capsys):
    before = state(fair)
    with pytest.raises(ValueError, match=message):
        getattr(fair, method)("x", bounds)
    assert_unchanged(fair, before)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("bounds, name", [
    ([20, 30], "20<=x<30"),
    (np.array([20.5, 30.25]), "20.5<=x<30.25"),
    ((np.int64(20), np.float64(30)), "20<=x<30.0"),
    (pd.Series([20, 30]), "20<=x<30"),
])
def test_range_forms_accepted(fair, bounds, name):
    fair.add_protected("x", bounds)
    assert fair.protected_groups == [name] and name in fair.df.columns


def test_inverted_range_is_refused_before_a_reference_replacement(fair):
    fair.add_protected("x", (10, 20))
    before = state(fair)
    with pytest.raises(ValueError, match=LOW_BELOW_HIGH + r"; got \(30, 20\) on column 'x'"):
        fair.add_reference("x", (30, 20))
    assert_unchanged(fair, before)  # the old reference keeps its pair


ONE_VALUE = "is categorical by its feature_types record, so its group is one value: a value of the column is expected"


@pytest.mark.parametrize("value, shown", [
    ((18, 65), "(18, 65)"), ([18, 65], "[18, 65]"), (np.array([18, 65]), "ndarray of length 2"),
    (pd.Series(["a", "b", "c"]), "Series of length 3"), (("a",), "('a',)"),
], ids=["tuple", "list", "array", "series", "1-tuple"])
@pytest.mark.parametrize("column", ["g", "x"], ids=["text column", "numbers declared categorical"])
@pytest.mark.parametrize("method", ["add_reference", "add_protected"])
def test_several_values_for_a_categorical_column_are_refused(fair, value, shown, column, method, capsys):
    fair.meta_info["x"] = {"type": "categorical"}
    fair.add_reference("g", "a")  # so add_protected gets as far as the value
    fair.reference_dict["x"], fair.reference_value_dict["x"] = "x:5", 5
    before = state(fair)
    message = rf"column '{column}' {ONE_VALUE}, got {re.escape(shown)}; " + re.escape(
        "a (low, high) range needs a numeric record, {'type': 'numerical'}")
    with pytest.raises(ValueError, match=message):
        getattr(fair, method)(column, value)
    assert_unchanged(fair, before)
    assert capsys.readouterr().out == ""


PAIRS = [("a", 0), ("b", 1), ("a", 1)]


@pytest.mark.parametrize("dtype", ["object", "category"])
def test_a_tuple_that_the_column_holds_is_one_value(fair, dtype):
    n = len(fair.df)
    fair.df["pair"] = pd.Series([PAIRS[i % 3] for i in range(n)], dtype=dtype)
    fair.df["text"] = fair.df["pair"].astype(object).map(str)  # the same groups, written as text
    fair.meta_info.update(pair={"type": "categorical"}, text={"type": "categorical"})
    for column, (reference, protected) in [("pair", PAIRS[:2]), ("text", map(str, PAIRS[:2]))]:
        fair.add_reference(column, reference)
        fair.add_protected(column, protected)
    assert fair.protected_groups == ["pair:('b', 1)", "text:('b', 1)"]
    np.testing.assert_array_equal(fair.df["pair:('a', 0)"], fair.df["text:('a', 0)"])
    first, second = fair.metrics_calculation("adverse_impact_ratio")
    assert first == second and 0 < first < np.inf


def test_a_tuple_that_no_entry_equals_is_still_refused(fair):
    fair.df["pair"] = pd.Series([PAIRS[i % 3] for i in range(len(fair.df))], dtype=object)
    fair.meta_info["pair"] = {"type": "categorical"}
    before = state(fair)
    with pytest.raises(ValueError, match=re.escape("got ('c', 0); a (low, high) range needs a numeric record, "
                                                   "{'type': 'numerical'}; a tuple is one value only where an entry "
                                                   "of the column equals it, and none does")):
        fair.add_reference("pair", ("c", 0))
    assert_unchanged(fair, before)


@pytest.mark.parametrize("value", ["b", np.array("b"), np.str_("b")])
def test_one_value_in_any_form_still_makes_a_value_group(fair, value):
    fair.add_reference("g", value)
    assert fair.reference_dict["g"] == "g:b" and fair.df["g:b"].sum() > 0


@pytest.mark.parametrize("type_, note", [
    ("Categorical", "'Categorical'"),
    (" categorical", "' categorical'"),
    ("CATEGORICAL\t", "'CATEGORICAL\\t'"),
    ("numerical", None),
    ("categorial", None),  # a misspelling is not a matter of case or blanks
])
@pytest.mark.parametrize("method", ["add_reference", "add_protected"])
def test_a_type_that_is_categorical_but_for_case_or_blanks_is_named_in_the_refusal(fair, type_, note, method):
    fair.reference_dict["g"], fair.reference_value_dict["g"] = "0<=g<1", (0, 1)
    fair.meta_info["g"] = {"type": type_}
    with pytest.raises(ValueError, match=PAIR_OF_NUMBERS) as info:
        getattr(fair, method)("g", "b")
    message = str(info.value)
    if note is None:
        assert "(its 'type'" not in message
    else:
        assert message.startswith(f"column 'g' is numeric by its feature_types record (its 'type' {note} is not "
                                  "'categorical': only that exact text marks a categorical column, any other a "
                                  "numeric one), so its group is a range")


def test_a_type_that_is_categorical_but_for_case_still_makes_a_range_group(fair):
    fair.meta_info["x"] = {"type": "Categorical"}
    fair.add_protected("x", (10, 20))
    assert fair.protected_groups == ["10<=x<20"]


def test_categorical_column_takes_any_value(fair):
    with pytest.warns(UserWarning, match="holds no row"):  # a value group: no bounds to check
        fair.add_reference("g", "80-60")
    assert fair.reference_dict["g"] == "g:80-60"


@pytest.mark.parametrize("call, error, message", [
    (lambda f: f.add_reference("absent", (0, 1)), KeyError,
     r"'absent' is not a column of the fitted data \(df\); its columns are 'g', 'x', 'w', 't', 'Prediction'"),
    (lambda f: f.add_weighted_pair("w", "nope"), KeyError, "'nope' is not a column of the fitted data"),
    (lambda f: f.add_weighted_pair("nope", "w"), KeyError, "'nope' is not a column of the fitted data"),
    (lambda f: f.add_reference(5, (0, 1)), (TypeError, ValueError), None),
])
def test_column_errors(fair, call, error, message):
    fair.meta_info[5] = {"type": "numerical"}
    before = state(fair)
    with pytest.raises(error, match=message):
        call(fair)
    assert_unchanged(fair, before)


def test_non_text_column_message(fair):
    fair.meta_info[5] = {"type": "categorical"}
    with pytest.raises(TypeError, match="column must be text, the name of a column of df; got 5"):
        fair.add_reference(5, "a")


@pytest.mark.parametrize("column, call", [
    ("g", lambda f: f.add_reference("g", "a")),
    ("x", lambda f: f.add_reference("x", (20, 40))),
    ("x", lambda f: f.add_protected("x", (40, 60))),
    ("w", lambda f: f.add_weighted_pair("w", "t")),
    ("w", lambda f: f.add_weighted_pair("t", "w")),
])
def test_column_name_shared_by_two_columns(fair, column, call):
    fair.df.insert(0, column, fair.df[column].to_numpy(), allow_duplicates=True)
    before = state(fair)
    with pytest.raises(ValueError, match=rf"the name of column '{column}' is not unique in df: 2 columns carry it"):
        call(fair)
    assert_unchanged(fair, before)

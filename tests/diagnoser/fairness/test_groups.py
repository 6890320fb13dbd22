"""Value and range groups: names, weight columns, refusals and reference replacement."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness
from group_warning import registering
from registry_snapshot import registry


@pytest.mark.parametrize("bound, text", [
    (150000, "1.50e+05"), (250, "2.50e+02"), (100.5, "1.00e+02"), (100, "100"),
    (99.999, "100.0"), (3.14159, "3.14"), (3.0, "3.0"), (3, "3"), (0.001, "0.0"),
    (-5.456, "-5.46"), (-150000, "-150000"), (np.float64(2.5), "2.5"),
])
def test_range_group_name_formats_each_bound(fair, bound, text):
    with registering(empty=bound >= fair.df["x"].max()):
        fair.add_reference(column="x", reference=(bound, 1e6))
    assert fair.reference_dict["x"] == f"{text}<=x<1.00e+06"
    assert fair.initial_value_dict[f"{text}<=x<1.00e+06"] == f"{text}<=x<1.00e+06"


@pytest.mark.parametrize("column, value, name, empty", [
    ("gender", "Female", "gender:Female", False),
    ("grade", 30, "grade:30", True),  # grades are 0 to 2
    ("grade", 1.0, "grade:1.0", False),
    ("grade", True, "grade:True", False),
])
def test_value_group_name_and_display_value(fair, column, value, name, empty):
    with registering(empty):
        fair.add_reference(column, value)
    assert fair.reference_dict == {column: name}
    assert fair.reference_value_dict == {column: value}
    shown = fair.initial_value_dict[name]
    assert shown == value and type(shown) is type(value)  # the value, not its text


def test_value_group_weight_column(fair):
    fair.df.loc[4, "gender"] = np.nan  # a missing entry is never in a group
    before = fair.df
    fair.add_reference("gender", "Male")
    fair.add_protected("gender", "Female")
    df = fair.df
    assert df is not before and list(df.columns[-2:]) == ["gender:Male", "gender:Female"]
    assert df["gender:Male"].dtype == np.float64
    for value in ["Male", "Female"]:  # the "string" dtype compares a missing entry as NA
        rows = (before["gender"] == value).astype("boolean").to_numpy(dtype=float, na_value=0.0)
        np.testing.assert_array_equal(df[f"gender:{value}"], rows)
    assert df.loc[4, ["gender:Male", "gender:Female"]].tolist() == [0.0, 0.0]
    pd.testing.assert_frame_equal(df.iloc[:, :-2], before)


def test_range_group_excludes_both_bounds(fair):
    fair.add_reference("age", (18, 65))
    inside = fair.df["age"].between(19, 64)
    np.testing.assert_array_equal(fair.df["18<=age<65"], inside.astype(float))
    assert fair.df.loc[fair.df["age"].isin([18, 65]), "18<=age<65"].eq(0).all()


def test_unheld_value_gives_a_zero_column(fair):
    fair.add_reference("gender", "Male")
    with registering(empty=True):
        fair.add_protected("gender", "Nobody")
    assert fair.protected_groups == ["gender:Nobody"]
    assert (fair.df["gender:Nobody"] == 0).all()


def test_existing_column_serves_as_weight_column(fair):
    fair.df["gender:Male"] = 7.0
    with pytest.warns(UserWarning, match="its weight column, already in df, has no row of weight 1"):
        fair.add_reference("gender", "Male")
    assert list(fair.df.columns).count("gender:Male") == 1
    assert (fair.df["gender:Male"] == 7.0).all()


# ---- a group that holds no row registers, with a warning ---------------------------------------

# a reference of each column that holds rows and neither equals nor overlaps the groups below
HELD = {"gender": "Male", "grade": 0, "age": (10, 50), "x": (0, 10)}


@pytest.mark.parametrize("column, value, name, detail", [
    ("gender", "female", "gender:female",
     "no entry of column 'gender' equals 'female'; column 'gender' holds 'Male', 'Female', 'Other'"),
    ("grade", "1", "grade:1", "no entry of column 'grade' equals '1'; column 'grade' holds 0, 1, 2"),
    ("gender", np.nan, "gender:nan", "equals nan (a missing value matches no entry)"),
    ("age", (100, 200), "100<=age<2.00e+02",
     "no entry of column 'age' lies strictly between 100 and 200; column 'age' runs from 10 to 69"),
    ("x", (-5, 0), "-5<=x<0", "lies strictly between -5 and 0; column 'x' runs from 0.0 to 20.0"),
], ids=["other case", "text on integers", "missing value", "range above the data", "range below the data"])
@pytest.mark.parametrize("method", ["add_reference", "add_protected"])
def test_a_group_without_a_row_registers_with_a_warning(fair, column, value, name, detail, method):
    if method == "add_protected":
        with registering(empty=False):  # the ordinary case says nothing
            fair.add_reference(column, HELD[column])
    match = re.escape(f"group {name!r} holds no row: ") + ".*" + re.escape(detail)
    with pytest.warns(UserWarning, match=match + ".*metrics of its pairs will be 0") as record:
        getattr(fair, method)(column, value)
    assert len(record) == 1 and record[0].filename == __file__
    registered = fair.reference_dict[column] if method == "add_reference" else fair.protected_groups[-1]
    assert registered == name and (fair.df[name] == 0).all()


@pytest.mark.parametrize("entries, value, detail", [
    (list("abcdefga"), "z", "column 'gender' holds 'a', 'b', 'c', 'd', 'e', ...."),
    ([None, np.nan], "a", "column 'gender' holds no value."),
    ([], "a", "column 'gender' holds no value."),
])
def test_what_the_warning_shows_of_the_column(fair, entries, value, detail):
    fair.df = pd.DataFrame({"gender": pd.Series(entries, dtype=object)})
    with pytest.warns(UserWarning, match=re.escape(detail)):
        fair.add_reference("gender", value)


def test_refused_or_skipped_registrations_do_not_warn(fair, capsys):
    with registering(empty=True):
        fair.add_reference("age", (100, 200))
    with registering(empty=False):
        fair.add_protected("x", (-5, 0))  # no reference on x yet
        fair.add_protected("age", (150, 300))  # overlaps the reference
        fair.add_protected("age", (100, 200))  # the reference itself
    with registering(empty=True):
        fair.add_protected("age", (200, 300))
    with registering(empty=False):
        fair.add_protected("age", (200, 300))  # repeated
        fair.add_reference("age", (100, 200))  # already the reference of a pair: nothing to do
    assert capsys.readouterr().out == "".join(line + "\n" for line in [
        "Please set reference group first", "Overlapped group range",
        "Protected group cannot be same as reference group", "Repeated proteceted group"])
    assert fair.protected_groups == ["2.00e+02<=age<3.00e+02"]


def test_an_empty_reference_given_again_without_pairs_warns_again(fair, capsys):
    for _ in range(2):  # registered again (its column reused): the same warning
        with registering(empty=True):
            fair.add_reference("gender", "Nobody")
    assert capsys.readouterr().out == "Old reference group is replaced\n"


def test_a_reused_column_with_rows_of_weight_one_does_not_warn(fair):
    fair.df["gender:Male"] = np.arange(len(fair.df)) % 2
    with registering(empty=False):
        fair.add_reference("gender", "Male")


def test_the_warning_turned_error_leaves_the_object_as_it_was(fair):
    fair.add_reference("gender", "Male")
    before, df = registry(fair), fair.df
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="holds no row"):
            fair.add_protected("gender", "female")
        with pytest.raises(UserWarning, match="holds no row"):
            fair.add_reference("gender", "female")
    assert registry(fair) == before and fair.df is df


def test_weights_follow_rows_whatever_df_labels(fair):
    fair.df = pd.DataFrame({"gender": ["Male", "Female", "Male"]}, index=[5, 3, 9])
    fair.add_reference("gender", "Male")
    assert fair.df.index.tolist() == [0, 1, 2]
    assert fair.df["gender"].tolist() == ["Male", "Female", "Male"]
    assert fair.df["gender:Male"].tolist() == [1.0, 0.0, 1.0]


def test_pairs_and_reused_arguments(fair):
    fair.add_reference("gender", "Male")
    reused = fair.reused_arguments
    assert reused["group_data"] is not fair.df  # add_reference does not rebuild it
    fair.add_protected("gender", "Female")
    fair.add_protected("gender", "Other")
    assert fair.reference_groups == ["gender:Male", "gender:Male"]
    assert fair.protected_groups == ["gender:Female", "gender:Other"]
    assert fair.group_categories == ["gender", "gender"]
    r = fair.reused_arguments
    assert list(r) == ["group_data", "protected_groups", "reference_groups", "group_categories",
                       "sample_weight"]
    assert r["group_data"] is fair.df and r["protected_groups"] is fair.protected_groups
    assert r["reference_groups"] is fair.reference_groups and r["group_categories"] is fair.group_categories


@pytest.mark.parametrize("reference, protected, message", [
    ("Male", "Male", "Protected group cannot be same as reference group"),
    (1, "1", "Protected group cannot be same as reference group"),
    ((0, 10), (5, 15), "Overlapped group range"),
    ((0, 10), (-5, 5), "Overlapped group range"),
    ((0, 10), (2, 3), "Overlapped group range"),
    ((0.001, 5), (0.004, 5), "Overlapped group range"),  # named apart (0.0<=x<5, 0.004<=x<5), then compared
])
def test_refused_protected_group_changes_nothing(fair, capsys, reference, protected, message):
    column = "x" if isinstance(reference, tuple) else ("gender" if isinstance(reference, str) else "grade")
    fair.add_reference(column, reference)
    capsys.readouterr()
    before, df, reused = registry(fair), fair.df, fair.reused_arguments
    assert fair.add_protected(column, protected) is None
    assert capsys.readouterr().out == message + "\n"
    assert registry(fair) == before and fair.df is df and fair.reused_arguments is reused
    # the reference keeps its own display value
    shown = fair.initial_value_dict[fair.reference_dict[column]]
    assert shown == (fair.reference_dict[column] if column == "x" else reference)
    assert type(shown) is type(fair.reference_dict[column] if column == "x" else reference)


def test_protected_before_reference_and_repeated(fair, capsys):
    before = registry(fair)
    fair.add_protected("gender", "Female")
    assert capsys.readouterr().out == "Please set reference group first\n"
    assert registry(fair) == before
    fair.add_reference("gender", "Male")
    fair.add_protected("gender", "Female")
    before = registry(fair)
    fair.add_protected("gender", "Female")
    assert capsys.readouterr().out == "Repeated proteceted group\n"
    assert registry(fair) == before and fair.protected_groups == ["gender:Female"]


@pytest.mark.parametrize("protected, empty", [((10, 20), False), ((-5, 0), True), ((-5, -1), True)])
def test_touching_or_separate_ranges_pair(fair, capsys, protected, empty):
    fair.add_reference("x", (0, 10))
    with registering(empty):  # x runs from 0 to 20
        fair.add_protected("x", protected)
    assert capsys.readouterr().out == ""
    assert len(fair.protected_groups) == 1


def test_integer_and_float_values_are_different_groups(fair, capsys):
    fair.add_reference("grade", 1)
    fair.add_protected("grade", 1.0)
    assert capsys.readouterr().out == ""
    assert fair.protected_groups == ["grade:1.0"] and fair.reference_groups == ["grade:1"]


def test_replacing_a_reference_drops_its_pairs_only(fair, capsys):
    fair.add_reference("x", (0, 5))
    fair.add_reference("gender", "Male")
    fair.add_protected("gender", "Female")
    fair.add_protected("x", (5, 10))
    fair.add_protected("gender", "Other")
    fair.add_protected("x", (10, 20))
    reused = fair.reused_arguments
    capsys.readouterr()

    fair.add_reference("gender", "Female")
    assert capsys.readouterr().out == "Old reference group is replaced\n"
    assert fair.protected_groups == ["5<=x<10", "10<=x<20"]
    assert fair.reference_groups == ["0<=x<5", "0<=x<5"]
    assert fair.group_categories == ["x", "x"]
    assert fair.reference_dict["gender"] == "gender:Female"
    assert "gender:Male" in fair.df.columns and "gender:Male" in fair.initial_value_dict
    # reused_arguments still holds the lists of before the replacement
    assert reused is fair.reused_arguments
    assert reused["protected_groups"] == ["gender:Female", "5<=x<10", "gender:Other", "10<=x<20"]
    # the column is back to a reference without pairs
    fair.add_protected("gender", "Male")
    assert fair.protected_groups[-1] == "gender:Male"


def test_same_reference_again(fair, capsys):
    fair.add_reference("gender", "Male")
    fair.add_reference("gender", "Male")  # no pair yet: runs the replacement
    assert capsys.readouterr().out == "Old reference group is replaced\n"
    fair.add_protected("gender", "Female")
    before = registry(fair)
    fair.add_reference("gender", "Male")  # has a pair now: nothing happens
    assert capsys.readouterr().out == ""
    assert registry(fair) == before


def test_ranges_printing_alike_are_named_apart(fair, capsys):
    fair.add_reference("x", (0.001, 5))
    fair.add_protected("x", (5, 10))
    fair.add_reference("x", (0.004, 5))  # 0.0<=x<5 holds the rows of (0.001, 5): named in full
    assert capsys.readouterr().out == "Old reference group is replaced\n"
    assert fair.reference_dict["x"] == "0.004<=x<5" and fair.protected_groups == []
    assert fair.reference_value_dict["x"] == (0.004, 5)


@pytest.mark.parametrize("call, error", [
    (lambda f: f.add_reference("missing", "a"), ValueError),     # no feature type record
    (lambda f: f.add_reference("x", (1,)), ValueError),          # a range needs two bounds
    (lambda f: f.add_reference("x", ("a", 5)), ValueError),      # a bound that is no number
    (lambda f: f.add_reference("income", (0, 5)), KeyError),     # described but not in df
    (lambda f: f.add_reference("gender", [1, 2]), ValueError),   # no element-wise test possible
    (lambda f: f.add_protected("income", (1, 5)), KeyError),
])
def test_failing_calls_leave_the_object_unchanged(fair, call, error):
    fair.reference_dict["income"] = "0<=income<1"
    fair.reference_value_dict["income"] = (0, 1)
    before, df = registry(fair), fair.df
    with pytest.raises(error):
        call(fair)
    assert registry(fair) == before and fair.df is df


def test_failing_weight_computation_keeps_the_old_pairs(fair):
    fair.add_reference("gender", "Male")
    fair.add_protected("gender", "Female")
    fair.meta_info = {**fair.meta_info, "gender": {"type": "numerical"}}
    before, df = registry(fair), fair.df
    with pytest.raises(TypeError):  # text entries against numeric bounds
        fair.add_reference("gender", (0, 1))
    assert registry(fair) == before and fair.df is df


@pytest.mark.parametrize("meta", [None, {"gender": {}}])
def test_missing_feature_type_record(classifier, class_data, meta):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "t", meta)
    f.fit(x, y)
    with pytest.raises(ValueError, match=r"\{'type': 'categorical'\} or \{'type': 'numerical'\}"):
        f.add_reference("gender", "Male")
    assert f.reference_dict == {}


def test_non_text_column_is_refused_by_name_composition(fair):
    fair.meta_info = {**fair.meta_info, 0: {"type": "categorical"}}
    with pytest.raises(TypeError):
        fair.add_reference(0, "a")
    assert fair.reference_dict == {} and fair.initial_value_dict == {}


def test_before_fit(classifier, meta):
    f = Fairness(classifier, ["a"], "t", meta)
    with pytest.raises(AttributeError):
        f.add_reference("gender", "Male")
    assert f.reference_dict == {} and f.reference_value_dict == {} and f.initial_value_dict == {}
    assert not hasattr(f, "reused_arguments")

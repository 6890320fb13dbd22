"""Weighted pairs, the group table and pair removal."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness
from registry_snapshot import registry


@pytest.fixture
def three_pairs(fair):
    fair.add_reference("gender", "Male")
    fair.add_protected("gender", "Female")
    fair.add_protected("gender", "Other")
    fair.add_reference("age", (18, 30))
    fair.add_protected("age", (30, 65))
    return fair


def test_weighted_pair_default_category(fair):
    df = fair.df
    assert fair.add_weighted_pair("w_ref", "w_prot") is None
    assert fair.reference_groups == ["By Weights:w_ref"]
    assert fair.protected_groups == ["By Weights:w_prot"]
    assert fair.group_categories == fair.weighted_group == ["By Weights"]
    assert fair.df is df  # columns go into the live frame
    assert list(df.columns[-2:]) == ["By Weights:w_ref", "By Weights:w_prot"]
    assert (df.dtypes.iloc[-2:] == np.float64).all()
    np.testing.assert_array_equal(df["By Weights:w_ref"], df["w_ref"])
    np.testing.assert_array_equal(df["By Weights:w_prot"], df["w_prot"].astype(float))
    assert fair.reference_value_dict == {"By Weights": "w_ref"}
    assert fair.initial_value_dict == {"By Weights:w_ref": "w_ref", "By Weights:w_prot": "w_prot"}
    assert fair.reference_dict == {}
    assert fair.reused_arguments["group_data"] is df
    assert fair.reused_arguments["protected_groups"] is fair.protected_groups


def test_weighted_pair_with_category_twice_then_removed(fair):
    fair.add_weighted_pair("w_ref", "w_prot", "Income")
    fair.add_weighted_pair("w_ref", "w_prot", "Income")  # the repeat test does not see it
    assert fair.protected_groups == ["Income:w_prot"] * 2
    assert fair.weighted_group == ["Income", "Income"]
    assert list(fair.df.columns).count("Income:w_ref") == 1
    fair.remove_pair("Income:w_prot")
    assert fair.protected_groups == fair.reference_groups == fair.group_categories == []
    assert fair.weighted_group == ["Income", "Income"]  # removal leaves it
    assert "Income:w_prot" in fair.df.columns


def test_weighted_pair_overwrites_a_column_in_place(fair):
    fair.df["By Weights:w_ref"] = -1.0
    position = list(fair.df.columns).index("By Weights:w_ref")
    fair.add_weighted_pair("w_ref", "w_prot")
    assert list(fair.df.columns).index("By Weights:w_ref") == position
    np.testing.assert_array_equal(fair.df["By Weights:w_ref"], fair.df["w_ref"])


def test_weighted_pair_repeat_test(three_pairs, capsys):
    f = three_pairs
    before = registry(f)
    f.add_weighted_pair("w_ref", "gender:Female")
    assert capsys.readouterr().out == "Repeated proteceted group\n"
    f.add_weighted_pair("gender:Male", "w_prot")
    assert capsys.readouterr().out == "Repeated proteceted group\n"
    assert registry(f) == before


@pytest.mark.parametrize("args, error", [
    (("w_ref", "missing"), KeyError),
    (("missing", "w_prot"), KeyError),
    (("w_ref", "gender"), ValueError),  # text cannot become weights
    (("w_ref", "w_prot", 5), TypeError),  # a category that is not text
    (("w_ref", 3), TypeError),
])
def test_failing_weighted_pair_changes_nothing(three_pairs, args, error):
    f = three_pairs
    before, reused = registry(f), f.reused_arguments
    with pytest.raises(error):
        f.add_weighted_pair(*args)
    assert registry(f) == before and f.reused_arguments is reused


@pytest.mark.parametrize("reference, protected, weightless", [
    ("w_ref", "w_prot", []),
    ("zeros", "w_prot", ["zeros"]),
    ("w_ref", "plus_minus", ["plus_minus"]),  # weights of both signs that cancel
    ("zeros", "plus_minus", ["zeros", "plus_minus"]),
    ("w_ref", "tiny", []),  # small, not zero
    ("w_ref", "negative", []),  # of one sign: they cannot cancel
])
def test_weighted_pair_whose_weights_sum_to_zero_registers_with_a_warning(fair, reference, protected, weightless):
    n = len(fair.df)
    fair.df["zeros"] = 0
    fair.df["plus_minus"] = np.tile([1.0, -1.0], n // 2)
    fair.df["tiny"] = 1e-300
    fair.df["negative"] = -0.5
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        warnings.filterwarnings("ignore", "group .* has negative weights")  # a warning of its own, tested below
        fair.add_weighted_pair(reference, protected)
    assert fair.protected_groups == [f"By Weights:{protected}"]
    assert [str(w.message) for w in record] == [  # nothing for weights that sum to more than 0
        f"group 'By Weights:{column}' holds no row: the weights of column {column!r} sum to 0. "
        "It is registered, but the metrics of its pairs will be 0 or undefined" for column in weightless]
    assert all(w.category is UserWarning and w.filename == __file__ for w in record)


NEGATIVE = ("group 'By Weights:w' has negative weights: column 'w' holds a weight below 0 on {}. It is "
            "registered, but a negative weight takes its row away from the group's sums, so the metrics of its "
            "pairs are not those of a group of rows")
MISSING = ("group 'By Weights:w' has missing weights: column 'w' holds NaN on {}. It is registered, but a metric "
           "of its pairs that takes in such a row will be NaN")
ZERO_SUM = ("group 'By Weights:w' holds no row: the weights of column 'w' sum to 0 once its missing ones are left "
            "aside. It is registered, but the metrics of its pairs will be 0 or undefined")


@pytest.mark.parametrize("weights, messages", [
    (lambda n: np.linspace(0.0, 2.0, n), []),
    (lambda n: np.r_[[-0.5] * 6, np.ones(n - 6)], [NEGATIVE.format("6 rows")]),
    (lambda n: np.r_[np.nan, np.ones(n - 1)], [MISSING.format("1 row")]),
    (lambda n: pd.array([None] + [1] * (n - 1), dtype="Int64"), [MISSING.format("1 row")]),
    (lambda n: np.r_[[np.nan] * 2, np.zeros(n - 2)], [MISSING.format("2 rows"), ZERO_SUM]),
    (lambda n: np.r_[np.nan, -1.0, 1.0, np.zeros(n - 3)], [NEGATIVE.format("1 row"), MISSING.format("1 row"),
                                                           ZERO_SUM]),
    (lambda n: np.full(n, np.nan), [MISSING.format("60 rows"), ZERO_SUM]),
], ids=["ordinary", "negative", "missing", "missing integer", "missing and zeros", "all three", "all missing"])
def test_weights_that_are_no_groups_weights_register_with_a_warning(fair, weights, messages):
    fair.df["w"] = weights(len(fair.df))
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        fair.add_weighted_pair("w", "w_prot")
    assert [str(w.message) for w in record] == messages
    assert all(w.category is UserWarning and w.filename == __file__ for w in record)
    assert fair.reference_groups == ["By Weights:w"]
    np.testing.assert_array_equal(fair.df["By Weights:w"], fair.df["w"].astype(float))  # the weights as given


@pytest.mark.parametrize("weights, shown", [(-1.0, "negative weights"), (np.nan, "missing weights")])
def test_a_weights_warning_turned_error_leaves_the_object_as_it_was(fair, weights, shown):
    fair.df["w"] = weights
    before, columns = registry(fair), list(fair.df.columns)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=shown):
            fair.add_weighted_pair("w_ref", "w")
    assert registry(fair) == before and list(fair.df.columns) == columns
    assert "_group_columns" not in vars(fair)


def test_weightless_pair_warning_turned_error_leaves_the_object_as_it_was(fair):
    fair.df["zeros"] = 0.0
    before = registry(fair)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=re.escape("group 'By Weights:zeros' holds no row")):
            fair.add_weighted_pair("w_ref", "zeros")
    assert registry(fair) == before


def test_weighted_pair_on_a_duplicated_column_label(fair):
    fair.df = pd.concat([fair.df, fair.df[["w_ref"]]], axis=1)
    before = registry(fair)
    with pytest.raises(ValueError, match="w_ref"):
        fair.add_weighted_pair("w_ref", "w_prot")
    assert registry(fair) == before


def test_weighted_pair_before_fit(classifier):
    f = Fairness(classifier, ["a"], "t")
    with pytest.raises(AttributeError):
        f.add_weighted_pair("w_ref", "w_prot")
    assert f.protected_groups == f.reference_groups == f.group_categories == f.weighted_group == []


def test_group_table_empty_before_fit(classifier):
    table = Fairness(classifier, ["a"], "t").get_group_df()
    assert list(table.columns) == ["Group Index", "Group Category", "Reference Group", "Protected Group"]
    assert len(table) == 0


def test_group_table(three_pairs):
    f = three_pairs
    f.add_reference("grade", 0)
    f.add_protected("grade", 1.0)
    f.add_weighted_pair("w_ref", "w_prot")
    table = f.get_group_df()
    assert table.values.tolist() == [
        [0, "gender", "Male", "Female"],
        [1, "gender", "Male", "Other"],
        [2, "age", "18<=age<30", "30<=age<65"],
        [3, "grade", "0", "1.0"],
        [4, "By Weights", "w_ref", "w_prot"],
    ]
    assert table["Group Index"].dtype == np.int64
    for column in ["Group Category", "Reference Group", "Protected Group"]:
        assert all(isinstance(v, str) for v in table[column])


@pytest.mark.parametrize("kwargs, kept", [
    ({}, [0, 1, 2]),
    ({"remove_id": 5}, [0, 1, 2]),
    ({"remove_id": 3}, [0, 1, 2]),
    ({"remove_id": -1}, [0, 1, 2]),
    ({"remove_id": "1"}, [0, 1, 2]),
    ({"remove_id": 1.5}, [0, 1, 2]),
    ({"remove_id": [1]}, [0, 1, 2]),
    ({"remove_id": [1, [2, 3]]}, [0, 1, 2]),  # ragged: still a list, not an index
    ({"protected": "gender:Nobody"}, [0, 1, 2]),
    ({"remove_id": 1}, [0, 2]),
    ({"remove_id": 1.0}, [0, 2]),
    ({"remove_id": np.int64(2)}, [0, 1]),
    ({"protected": "gender:Other"}, [0, 2]),
    ({"protected": "gender:Other", "remove_id": 0}, [1, 2]),  # the index wins
    ({"protected": "nothing", "remove_id": 0}, [1, 2]),
])
def test_remove_pair(three_pairs, capsys, kwargs, kept):
    f = three_pairs
    pairs = list(zip(f.reference_groups, f.protected_groups, f.group_categories))
    lists = (f.reference_groups, f.protected_groups, f.group_categories)
    capsys.readouterr()
    assert f.remove_pair(**kwargs) is None
    assert capsys.readouterr().out == ("" if len(kept) < 3 else "No this pair\n")
    assert list(zip(f.reference_groups, f.protected_groups, f.group_categories)) == [pairs[i] for i in kept]
    # rebuilt even after a refusal, pointing at the current lists
    r = f.reused_arguments
    assert r["protected_groups"] is f.protected_groups and r["group_data"] is f.df
    if len(kept) < 3:
        # new lists: an earlier reused_arguments keeps the old ones
        assert all(new is not old for new, old in zip((f.reference_groups, f.protected_groups, f.group_categories), lists))


def test_after_removal_the_reference_takes_new_pairs(three_pairs):
    f = three_pairs
    f.remove_pair("gender:Female")
    f.add_protected("gender", "Female")
    assert f.protected_groups == ["gender:Other", "30<=age<65", "gender:Female"]
    assert "gender:Male" in f.reference_dict.values()


def test_remove_pair_before_fit(classifier, capsys):
    f = Fairness(classifier, ["a"], "t")
    f.protected_groups.append("p")
    f.reference_groups.append("r")
    f.group_categories.append("c")
    with pytest.raises(AttributeError):
        f.remove_pair(remove_id=0)
    assert (f.reference_groups, f.protected_groups, f.group_categories) == (["r"], ["p"], ["c"])
    with pytest.raises(AttributeError):
        f.remove_pair()
    assert capsys.readouterr().out == ""

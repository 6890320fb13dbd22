"""Group names that two groups would share: a weight column serves again only for its own group."""
import copy
import pickle

import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness, FairnessComp
from registry_snapshot import registry

META = {"year": {"type": "numerical"}, "a": {"type": "categorical"}, "a:b": {"type": "categorical"},
        "c": {"type": "categorical"}}
# a reference that holds rows and overlaps none of the bands below
OLD = (1900, 1930)


@pytest.fixture
def years(classifier, class_data, text_dtype):
    """Birth years 1920 to 1979 (one row each), two text columns whose groups can share a name, and a
    column of Python objects holding both 1 and "1"."""
    x, y = class_data
    n = len(y)
    ori = pd.DataFrame({
        "year": 1920 + np.arange(n),
        "a": pd.Series(["b:c", "d"] * (n // 2), dtype=text_dtype),
        "a:b": pd.Series(["c", "e"] * (n // 2), dtype=text_dtype),
        "c": pd.Series([1, "1", 0] * (n // 3), dtype=object),
        "t": y,
    })
    f = Fairness(classifier, ["f0", "f1", "f2"], "t", copy.deepcopy(META))
    f.fit(x, y, ori_x=ori)
    return f


def rows(f, bounds):
    return ((f.df["year"] > bounds[0]) & (f.df["year"] < bounds[1])).astype(float)


def test_five_year_bands_that_print_alike_each_register_with_their_own_rows(years, capsys):
    bands = [(low, low + 5) for low in range(1930, 1980, 5)]
    years.add_reference("year", OLD)
    for band in bands:
        years.add_protected("year", band)
    assert capsys.readouterr().out == ""
    names = years.protected_groups
    assert len(names) == len(set(names)) == len(bands)
    assert names[1:3] == ["1.94e+03<=year<1.94e+03", "1940<=year<1945"]  # (1935, 1940), then (1940, 1945)
    for name, band in zip(names, bands):
        np.testing.assert_array_equal(years.df[name], rows(years, band))
        assert years.initial_value_dict[name] == name


def test_a_protected_range_that_prints_as_its_reference_pairs(years, capsys):
    years.add_reference("year", (1960, 1962))
    years.add_protected("year", (1962, 1964))
    assert capsys.readouterr().out == ""
    assert years.reference_groups == ["1.96e+03<=year<1.96e+03"]
    assert years.protected_groups == ["1962<=year<1964"]
    np.testing.assert_array_equal(years.df["1962<=year<1964"], rows(years, (1962, 1964)))


def test_a_replaced_reference_takes_its_own_rows(years):
    years.add_reference("year", OLD)
    years.add_protected("year", (1935, 1940))
    years.add_reference("year", (1941, 1944))
    assert years.reference_dict["year"] == "1941<=year<1944"
    np.testing.assert_array_equal(years.df["1941<=year<1944"], rows(years, (1941, 1944)))
    np.testing.assert_array_equal(years.df["1.94e+03<=year<1.94e+03"], rows(years, (1935, 1940)))


@pytest.mark.parametrize("again, message", [
    ((1935, 1940), "Repeated proteceted group"),
    ((1935.0, 1940.0), "Repeated proteceted group"),  # the same bounds
    ((1935, np.float64(1940)), "Repeated proteceted group"),
])
def test_the_same_bounds_keep_their_name_and_refusals(years, capsys, again, message):
    years.add_reference("year", OLD)
    years.add_protected("year", (1935, 1940))
    years.add_protected("year", (1940, 1945))  # named in full
    capsys.readouterr()
    before = registry(years), vars(years)["_group_columns"]
    years.add_protected("year", again)
    assert capsys.readouterr().out == message + "\n"
    assert (registry(years), vars(years)["_group_columns"]) == before
    years.add_protected("year", (1940.0, 1945.0))  # the name in full, again
    assert capsys.readouterr().out == message + "\n"


def test_a_reference_with_the_bounds_of_a_protected_range_is_refused_as_its_same(years, capsys):
    years.add_reference("year", (1935, 1940))
    years.add_protected("year", (1940, 1945))
    years.add_reference("year", (1941.0, 1944.0))
    years.add_protected("year", (1941, 1944))
    assert capsys.readouterr().out == ("Old reference group is replaced\n"
                                       "Protected group cannot be same as reference group\n")


def test_a_new_df_forgets_which_columns_were_made(years, class_data):
    years.add_reference("year", OLD)
    years.add_protected("year", (1935, 1940))
    x, y = class_data
    years.fit(x, y, ori_x=years.df[["year", "a", "a:b", "c", "t"]])
    years.add_reference("year", (1940, 1945))  # the name is free in the new df
    years.add_protected("year", (1935, 1940))  # and now taken by other bounds
    assert years.reference_dict["year"] == "1.94e+03<=year<1.94e+03"
    assert years.protected_groups[-1] == "1935<=year<1940"
    np.testing.assert_array_equal(years.df["1.94e+03<=year<1.94e+03"], rows(years, (1940, 1945)))


def test_a_range_whose_names_both_belong_to_other_bounds_is_refused(years):
    with pytest.warns(UserWarning, match="holds no row"):
        years.add_reference("year", (0.501, 5))  # named 0.5<=year<5, which is (0.5, 5) in full
    before, attributes = registry(years), copy.deepcopy(vars(years)["_group_columns"])
    with pytest.raises(ValueError, match=r"no name is left for the range \(0.5, 5\) of column 'year': "
                                         r"'0.5<=year<5' and, with its bounds in full, '0.5<=year<5' name the "
                                         r"weight columns made for the range \(0.501, 5\) of column 'year'"):
        years.add_reference("year", (0.5, 5))
    assert registry(years) == before and vars(years)["_group_columns"] == attributes


@pytest.mark.parametrize("first, second, shown", [
    (("a", "b:c"), ("a:b", "c"), "the value 'c' of column 'a:b' would be named 'a:b:c', the name of the weight "
                                 "column made for the value 'b:c' of column 'a'"),
    (("c", 1), ("c", "1"), "the value '1' of column 'c' would be named 'c:1', the name of the weight column "
                           "made for the value 1 of column 'c'"),
], ids=["column and value split otherwise", "number and text"])
@pytest.mark.parametrize("method", ["add_reference", "add_protected"])
def test_a_value_group_named_as_another_groups_column_is_refused(years, capsys, first, second, shown, method):
    years.add_reference(*first)
    years.add_reference("c", 0)
    years.add_reference("a:b", "e")
    capsys.readouterr()
    before, made = registry(years), copy.deepcopy(vars(years)["_group_columns"])
    attributes, df = list(vars(years)), years.df
    with pytest.raises(ValueError, match=shown):
        getattr(years, method)(*second)
    assert registry(years) == before and years.df is df
    assert list(vars(years)) == attributes and vars(years)["_group_columns"] == made
    assert capsys.readouterr().out == ""


def test_a_weighted_pairs_column_is_no_value_groups_column(years):
    years.df["w"] = years.df["v"] = 0.5
    years.add_weighted_pair("w", "v", "a")  # writes the columns a:w and a:v
    years.df.loc[0, "a"] = "v"
    with pytest.raises(ValueError, match="made for the weights add_weighted_pair copied from column 'v'"):
        years.add_reference("a", "v")


@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_ranges_that_print_alike_are_named_apart_in_fairness_comp(classifier, class_data):
    x, y = class_data
    ori = pd.DataFrame({"year": 1920 + np.arange(len(y)), "t": y})
    comp = FairnessComp({"A": classifier, "B": classifier}, {m: ["f0", "f1", "f2"] for m in "AB"},
                        {m: "t" for m in "AB"}, META)
    comp.fit({m: x for m in "AB"}, {m: y for m in "AB"}, ori_x=ori)
    result = comp.metrics(["year"], [(1960, 1962)], [(1962, 1964)])
    assert list(result) == ["A", "B"] and all(len(v) == 1 for v in result.values())
    for f in comp.fairness_dict.values():
        assert f.protected_groups == ["1962<=year<1964"]


@pytest.mark.parametrize("duplicate", [copy.deepcopy, lambda f: pickle.loads(pickle.dumps(f))],
                         ids=["deepcopy", "pickle"])
def test_a_copy_keeps_which_group_each_made_column_stands_for(years, capsys, duplicate):
    years.add_reference("year", (1935, 1940))
    again = duplicate(years)
    again.add_reference("year", (1941, 1944))  # prints as the reference it replaces
    assert capsys.readouterr().out == "Old reference group is replaced\n"
    assert again.reference_dict["year"] == "1941<=year<1944"
    np.testing.assert_array_equal(again.df["1941<=year<1944"], rows(again, (1941, 1944)))

import json

import numpy as np
import pandas as pd
import pytest

from zelqa.models.xgb2.xgboost import XGB2Base, XGB2Regressor


def dump_thresholds(booster, feature):
    found = set()

    def walk(node):
        if node.get("split") == feature:
            found.add(float(node["split_condition"]))
        for child in node.get("children", []):
            walk(child)

    for tree in booster.get_dump(dump_format="json"):
        walk(json.loads(tree))
    return sorted(found)


def test_split_table_lists_each_features_distinct_thresholds():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(200, 3))
    x[:, 1] = 0.0  # constant: no tree can split on it
    model = XGB2Regressor(n_estimators=15).fit(x, np.sin(2 * x[:, 0]) + (x[:, 2] > 0))
    splits = model._base_extract_rules()
    assert list(splits) == ["X0", "X1", "X2"]
    assert splits["X1"].dtype == np.float64 and splits["X1"].size == 0
    booster = model.estimator_.get_booster()
    for i, name in enumerate(splits):
        np.testing.assert_array_equal(splits[name], dump_thresholds(booster, f"f{i}"))
    assert model.n_splits_raw_ == sum(len(v) for v in splits.values())
    # 15 trees with up to three splits each: thresholds are shared between trees
    assert model.n_splits_raw_ < 45


class _Booster:
    def __init__(self, frame, names=None):
        self.frame = frame
        self.feature_names = names

    def trees_to_dataframe(self):
        return self.frame


class _Estimator:
    def __init__(self, booster):
        self.booster = booster

    def get_booster(self):
        return self.booster


def nullable_frame():
    """A tree table as XGBoost 3.4 writes it: nullable dtypes, pd.NA in leaf rows, a Target column."""
    return pd.DataFrame({
        "Tree": pd.array([0, 0, 0, 1, 1, 1, 1, 1], dtype="Int64"),
        "Node": pd.array([0, 1, 2, 0, 1, 2, 3, 4], dtype="Int64"),
        "ID": pd.array(["0-0", "0-1", "0-2", "1-0", "1-1", "1-2", "1-3", "1-4"], dtype="string"),
        "Feature": pd.array(["b", "Leaf", "Leaf", "b", "a", "Leaf", pd.NA, "Leaf"], dtype="string"),
        "Split": pd.array([0.5, pd.NA, pd.NA, -1.25, 3.0, pd.NA, pd.NA, pd.NA], dtype="Float64"),
        "Yes": pd.array(["0-1", pd.NA, pd.NA, "1-1", "1-3", pd.NA, pd.NA, pd.NA], dtype="string"),
        "Gain": pd.array([1.0, 0.1, 0.2, 1.0, 0.5, 0.1, 0.1, 0.1], dtype="Float64"),
        "Target": pd.array([0] * 8, dtype="Int64"),
    })


@pytest.mark.parametrize(
    ("frame", "names", "expected"),
    [
        (nullable_frame(), ["a", "b", "c"], {"x": [3.0], "y": [-1.25, 0.5], "z": []}),
        (nullable_frame().replace({"Feature": {"a": "f0", "b": "f1"}}), None,
         {"x": [3.0], "y": [-1.25, 0.5], "z": []}),
        (nullable_frame().astype({"Split": float, "Feature": object}), ["a", "b", "c"],
         {"x": [3.0], "y": [-1.25, 0.5], "z": []}),
    ],
)
def test_split_table_from_older_and_nullable_tree_tables(frame, names, expected):
    model = XGB2Base()
    model.estimator_ = _Estimator(_Booster(frame, names))
    model.n_features_in_ = 3
    model.feature_names_ = ["x", "y", "z"]
    splits = model._base_extract_rules()
    assert list(splits) == ["x", "y", "z"]
    for name, values in expected.items():
        np.testing.assert_array_equal(splits[name], values)
        assert splits[name].dtype == np.float64
    assert model.n_splits_raw_ == 3


@pytest.mark.parametrize(("n_features", "error"), [("3", TypeError), (3.0, TypeError), (10**30, OverflowError)])
def test_split_table_reads_the_column_count_as_range_does(n_features, error):
    model = XGB2Base()
    model.estimator_ = _Estimator(_Booster(nullable_frame(), ["a", "b", "c"]))
    model.n_features_in_ = n_features
    model.feature_names_ = ["x", "y", "z"]
    with pytest.raises(error):
        model._base_extract_rules()


@pytest.mark.parametrize(
    ("right_inclusive", "expected"),
    [(False, [10, 20, 20, 30, 30]), (True, [10, 10, 20, 20, 30])],
)
def test_main_effect_function_intervals(right_inclusive, expected):
    inputs = np.array([[9.0, 0.5], [9.0, 1.0], [9.0, 1.5], [9.0, 2.0], [9.0, 3.0]])
    f = XGB2Base()._get_predict_func(1, np.array([1.0, 2.0]), np.array([10, 20, 30]), right_inclusive)
    np.testing.assert_array_equal(f(inputs), expected)
    assert f.__name__ == "wrapper"


def test_main_effect_function_reads_its_arrays_at_each_call():
    splits = np.array([0.0])
    values = np.array([1.0, 2.0])
    f = XGB2Base()._get_predict_func(fidx=0, splits=splits, values=values)
    inputs = np.array([[-1.0], [1.0]])
    np.testing.assert_array_equal(f(inputs), [1.0, 2.0])
    values[:] = [5.0, 6.0]
    splits[0] = 5.0
    np.testing.assert_array_equal(f(inputs), [5.0, 5.0])
    constant = XGB2Base()._get_predict_func(0, np.array([]), np.array([7.0]))
    np.testing.assert_array_equal(constant(inputs), [7.0, 7.0])
    with pytest.raises(IndexError):
        XGB2Base()._get_predict_func(0, np.array([0.0]), np.array([1.0]))(inputs)

"""What a user reads in the comparison metric table and the comparison segmented table."""
import copy

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from zelqa.diagnoser.fairness import Fairness, FairnessComp
from report_checks import seg_array, ticks

GROUP_COLUMNS = ["Group Index", "Group Category", "Reference Group", "Protected Group"]
GROUPS = pd.DataFrame({
    "Group Index": [0, 1, 2, 3],
    "Group Category": ["gender", "race", "age", "By Weights"],
    "Reference Group": ["Male", "1", "18<=age<30", "w_ref"],
    "Protected Group": ["Female", "2", "30<=age<65", "w_prot"],
})


# ---- comparison metric table --------------------------------------------------------------------

def test_metrics_table_has_one_column_per_model(comp):
    result = {"xgb": [0.5, np.nan, np.inf, 1.0], "lr": [1.0, 2.0, 3.0, 4.0, 99.0]}
    table = comp.metrics_table(result, "AIR", return_data=True)
    expected = GROUPS.assign(xgb_AIR=[0.5, 0.0, np.inf, 1.0], lr_AIR=[1.0, 2.0, 3.0, 4.0])
    # NaN shows as 0, inf stays; the extra fifth entry has no pair; rows numbered 0, 1, ...
    pd.testing.assert_frame_equal(table, expected)
    assert table["Group Index"].dtype == np.int64


@pytest.mark.parametrize("xgb, lr", [
    ([np.inf, -np.inf, np.inf, 1.0], [-np.inf, np.inf, 0.5, np.nan]),  # one model's inf beside the other's 0
    ([1.5e308, 1.5e308, 1.0, 1.0], [1.5e308, 1.0, np.inf, -np.inf]),
], ids=["infinities", "largest doubles"])
def test_metrics_table_keeps_infinite_metrics(comp, xgb, lr):
    table = comp.metrics_table({"xgb": xgb, "lr": lr}, "AIR", return_data=True)
    assert table["xgb_AIR"].tolist() == xgb
    assert table["lr_AIR"].tolist() == [0.0 if np.isnan(v) else v for v in lr]


@pytest.mark.parametrize(
    "result, columns",
    [
        # fairness_dict decides the columns and their order, not the result
        ({"lr": [1.0] * 4, "xgb": [2.0] * 4}, {"xgb_AIR": 2.0, "lr_AIR": 1.0}),
        # a fitted model without a result shows zeros
        ({"lr": [1.0] * 4}, {"xgb_AIR": 0.0, "lr_AIR": 1.0}),
        # a result without a fitted model reaches no column
        ({"xgb": [2.0] * 4, "rf": [7.0] * 4}, {"xgb_AIR": 2.0, "lr_AIR": 0.0}),
    ],
)
def test_model_columns_follow_fairness_dict(comp, result, columns):
    table = comp.metrics_table(result, "AIR", return_data=True)
    assert list(table.columns) == GROUP_COLUMNS + list(columns)
    for name, value in columns.items():
        assert table[name].tolist() == [value] * 4


@pytest.mark.parametrize("metric_name, suffix", [("SMD", "SMD(%)"), ("smd", "smd"), ("SMD(%)", "SMD(%)")])
def test_model_columns_are_named_model_and_label(comp, metric_name, suffix):
    table = comp.metrics_table({"xgb": [-1.5] * 4, "lr": [2.5] * 4}, metric_name, return_data=True)
    assert list(table.columns[4:]) == [f"xgb_{suffix}", f"lr_{suffix}"]
    assert table.iloc[0, 4:].tolist() == [-1.5, 2.5]  # shown unchanged, never scaled


@pytest.mark.parametrize("names", [["only"], ["a", "b", "c", "d"]])
def test_any_number_of_models(make_comparison, models, names):
    fc = make_comparison({name: models["lr"] for name in names})
    result = {name: [float(i)] * 4 for i, name in enumerate(names)}
    table = fc.metrics_table(result, "AIR", return_data=True)
    assert list(table.columns) == GROUP_COLUMNS + [f"{name}_AIR" for name in names]
    assert len(table) == 4
    assert table.iloc[0, 4:].tolist() == [float(i) for i in range(len(names))]


def test_rows_are_labelled_by_the_first_models_registry(comp, models):
    # the second model's registry is never read: its categories are left out of the labels
    models["lr"].group_categories[0] = "elsewhere"
    table = comp.metrics_table({"xgb": [1.0] * 4, "lr": [1.0] * 4}, "AIR", return_data=True)
    assert table["Group Category"].tolist() == GROUPS["Group Category"].tolist()


def test_a_model_name_like_a_frame_column_keeps_its_own_column(make_comparison, models):
    fc = make_comparison({"group": models["xgb"], "lr": models["lr"]})
    table = fc.metrics_table({"group": [0.25] * 4, "lr": [0.5] * 4}, "index", return_data=True)
    assert list(table.columns) == GROUP_COLUMNS + ["group_index", "lr_index"]
    assert table["group_index"].tolist() == [0.25] * 4


def test_metrics_from_both_models_reach_the_table(comp, models):
    result = {name: f.metrics_calculation("adverse_impact_ratio") for name, f in models.items()}
    table = comp.metrics_table(result, "AIR", return_data=True)
    for name, values in result.items():
        assert table[f"{name}_AIR"].tolist() == pytest.approx(np.nan_to_num(values, nan=0.0))
    assert table["xgb_AIR"].tolist() != table["lr_AIR"].tolist()  # two different models


def test_without_return_data_nothing_is_returned_yet_bad_input_still_fails(comp, capsys):
    assert comp.metrics_table({"xgb": [1.0] * 4}, "AIR") is None
    assert comp.segmented_metrics_table({"xgb": [seg_array([[0.0, "a", 1.0]])] * 4}, "AIR") is None
    assert capsys.readouterr().out == ""
    with pytest.raises(ValueError, match=r"fairness_result\['lr'\] has 3 entries but 4 group pairs"):
        comp.metrics_table({"xgb": [1.0] * 4, "lr": [1.0] * 3}, "AIR")


def test_reports_leave_every_model_unchanged(comp, models):
    registry = ("reference_groups", "protected_groups", "group_categories", "initial_value_dict", "weighted_group")

    def state():
        return [(copy.deepcopy({k: getattr(f, k) for k in registry}), f.df.copy()) for f in models.values()]

    before = state()
    comp.metrics_table({"xgb": [1.0] * 4, "lr": [2.0] * 4}, "SMD", return_data=True)
    comp.segmented_metrics_table({"xgb": [seg_array([[0.0, "a", 1.0]])] * 4}, "SMD", return_data=True)
    for (registry_before, df_before), (registry_after, df_after) in zip(before, state()):
        assert registry_after == registry_before
        pd.testing.assert_frame_equal(df_after, df_before)
    assert list(comp.fairness_dict) == ["xgb", "lr"]


# ---- comparison segmented table -----------------------------------------------------------------

def test_segmented_table_has_a_row_per_segment_and_pair(comp):
    labels = ["0<=age<1", "1<=age<2", "2<=age<=3"]
    result = {
        "xgb": [seg_array([[float(s), labels[s], 0.1 * (s + 1) + p] for s in range(3)]) for p in range(4)],
        "lr": [seg_array([[float(s), labels[s], -0.1 * (s + 1) - p] for s in range(3)]) for p in range(4)],
    }
    table = comp.segmented_metrics_table(result, "AIR", return_data=True)
    assert list(table.columns) == ["Segment", "Lower Bound", "Upper Bound", "Group Index", "xgb_AIR", "lr_AIR"]
    assert len(table) == 12
    assert table["Segment"].tolist() == sorted(table["Segment"].tolist())
    assert table["Segment"].dtype == np.int64 and table["Group Index"].dtype == np.int64
    for _, row in table.iterrows():
        s, p = int(row["Segment"]), int(row["Group Index"])
        assert (row["Lower Bound"], row["Upper Bound"]) == (float(s), float(s + 1))
        assert row["xgb_AIR"] == pytest.approx(0.1 * (s + 1) + p)
        assert row["lr_AIR"] == pytest.approx(-0.1 * (s + 1) - p)


def test_models_binned_apart_get_rows_of_their_own(comp):
    # the two models cut segment 1 at different bounds: each bound pair is a row, zero for the other model
    result = {
        "xgb": [seg_array([[0.0, "0<=age<1", 0.5], [1.0, "1<=age<=2", 0.75]])] * 4,
        "lr": [seg_array([[0.0, "0<=age<1", 0.25], [1.0, "1<=age<=3", 0.125]])] * 4,
    }
    table = comp.segmented_metrics_table(result, "AIR", return_data=True)
    pair0 = table[table["Group Index"] == 0]
    assert pair0[["Segment", "Upper Bound", "xgb_AIR", "lr_AIR"]].values.tolist() == [
        [0, 1.0, 0.5, 0.25],
        [1, 2.0, 0.75, 0.0],
        [1, 3.0, 0.0, 0.125],
    ]


@pytest.mark.parametrize(
    "sort_method, order",
    [("natsort", ["a2", "a10"]), ("sort", ["a10", "a2"]), ("anything", ["a10", "a2"])],
)
def test_categorical_segments_take_their_place_in_the_segment_order(comp, sort_method, order):
    # the stored codes (a10 -> 0, a2 -> 1) are not shown: the labels' order decides
    arr = seg_array([[0.0, "a10", 0.25], [1.0, "a2", 0.5]])
    table = comp.segmented_metrics_table({"xgb": [arr] * 4, "lr": [arr] * 4}, "AIR", sort_method, return_data=True)
    assert list(table.columns) == ["Segment", "Value", "Group Index", "xgb_AIR", "lr_AIR"]
    assert table["Value"].tolist() == [label for label in order for _ in range(4)]
    assert table["Segment"].tolist() == [0] * 4 + [1] * 4
    values = dict(zip(table["Value"], table["xgb_AIR"]))
    assert values == {"a10": 0.25, "a2": 0.5}


def test_segmented_table_defaults_to_natural_order(comp):
    arr = seg_array([[0.0, "a10", 0.25], [1.0, "a2", 0.5]])
    table = comp.segmented_metrics_table({"xgb": [arr] * 4}, "AIR", return_data=True)
    assert table["Value"].tolist()[::4] == ["a2", "a10"]
    assert table["lr_AIR"].tolist() == [0.0] * 8  # fitted, but no result


@pytest.mark.parametrize("metric_name, suffix", [("SMD", "SMD(%)"), ("Recall", "Recall")])
def test_segmented_columns_are_named_model_and_label(comp, metric_name, suffix):
    arr = seg_array([[0.0, "a", -3.0]])
    table = comp.segmented_metrics_table({"xgb": [arr] * 4, "lr": [arr] * 4}, metric_name, return_data=True)
    assert list(table.columns[3:]) == [f"xgb_{suffix}", f"lr_{suffix}"]
    assert (table.iloc[:, 3:] == -3.0).all().all()


def test_one_model_needs_no_join(make_comparison, models):
    fc = make_comparison({"lr": models["lr"]})
    table = fc.segmented_metrics_table({"lr": [seg_array([[0.0, "a", 1.0], [1.0, "b", 2.0]])] * 4}, "AIR",
                                       return_data=True)
    assert list(table.columns) == ["Segment", "Value", "Group Index", "lr_AIR"]
    assert len(table) == 8


@pytest.mark.parametrize("kind", ["numerical", "categorical"])
@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_segmented_metrics_from_both_models_reach_the_table(comp, models, segment_frames, kind):
    segment = segment_frames[kind]
    result = {name: f.metrics_calculation("adverse_impact_ratio", segment=segment) for name, f in models.items()}
    table = comp.segmented_metrics_table(result, "AIR", return_data=True)
    key = "Lower Bound" if kind == "numerical" else "Value"
    for name, lists in result.items():
        got = {(row[key], row["Group Index"]): row[f"{name}_AIR"] for _, row in table.iterrows()}
        for pair, arr in enumerate(lists):
            for _, label, value in arr:
                at = float(str(label).split("<=")[0]) if kind == "numerical" else label
                assert got[(at, pair)] == pytest.approx(np.nan_to_num(float(value), nan=0.0))
    if kind == "categorical":
        assert table["Value"].drop_duplicates().tolist() == ["band1", "band2", "band10"]


ZERO = seg_array([[0.0, "s0", 0], [1.0, "s1", 0]])  # the integer 0 of the zero rule in every segment
WHOLE = seg_array([[0.0, "s0", 1.0], [1.0, "s1", 0.0]])  # ratios that happen to be whole numbers


@pytest.mark.parametrize("result, types", [
    ({"xgb": [ZERO] * 4, "lr": [WHOLE] * 4}, {"xgb_AIR": "int64", "lr_AIR": "float64"}),
    ({"xgb": [WHOLE] * 4, "lr": [ZERO] * 4}, {"xgb_AIR": "float64", "lr_AIR": "int64"}),
    # a model without a result holds the integer 0 fill only
    ({"xgb": [WHOLE] * 4}, {"xgb_AIR": "float64", "lr_AIR": "int64"}),
    # one model's zero pair beside its own ratios: one column, floats
    ({"xgb": [ZERO, WHOLE, ZERO, ZERO], "lr": [ZERO] * 4}, {"xgb_AIR": "float64", "lr_AIR": "int64"}),
], ids=["zero, whole", "whole, zero", "no result", "zero pair beside ratios"])
def test_each_model_column_keeps_the_type_of_its_own_metrics(comp, result, types):
    table = comp.segmented_metrics_table(result, "AIR", return_data=True)
    assert dict(table.dtypes.iloc[3:].astype(str)) == types
    for column in types:
        got = dict(zip(zip(table["Segment"], table["Group Index"]), table[column]))
        lists = result.get(column.split("_")[0], [ZERO] * 4)
        assert got == {(int(s), p): v for p, arr in enumerate(lists) for s, _, v in arr}


def test_a_bin_reaching_missing_values_is_a_segment_of_the_table_as_of_the_grid(classifier, class_data, shows):
    # equal-count bins of a score with missing values: the last bin reads 1.13<=score<=nan or the like
    x, y = class_data
    n = len(y)
    ori = pd.DataFrame({"gender": (["Male", "Female"] * n)[:n],
                        "score": np.where(np.arange(n) % 6 == 0, np.nan, x[:, 1]), "target": y})
    meta = {"gender": {"type": "categorical"}, "score": {"type": "numerical"}}
    names = {"a": ["x0", "x1", "x2"], "b": ["x0", "x1", "x2"]}
    fc = FairnessComp({"a": classifier, "b": classifier}, names, {"a": "target", "b": "target"}, meta)
    fc.fit({"a": x, "b": x}, {"a": y, "b": y}, ori_x=ori)
    result = fc.segmented(["gender"], ["Male"], ["Female"], segmented_feature="score", bins=4)
    labels = [label for _, label, _ in result["a"][0]]
    assert labels[-1].endswith("<=score<=nan")

    table = fc.segmented_metrics_table(result, "AIR", return_data=True)
    drawn = fc.plot_segmented_metrics(result, "AIR", return_fig=True).axes[0]
    assert table["Segment"].tolist() == [int(t) for t in ticks(drawn)] == [0, 1, 2, 3]
    assert np.isnan(table["Upper Bound"].iloc[-1])
    assert table["Lower Bound"].iloc[-1] == float(labels[-1].split("<=")[0])
    assert table["a_AIR"].tolist() == pytest.approx([float(v) for _, _, v in result["a"][0]])
    # the rows of the other bins are those of a table without the last bin
    without = {m: [arr[:-1]] for m, (arr,) in result.items()}
    pd.testing.assert_frame_equal(table.iloc[:-1], fc.segmented_metrics_table(without, "AIR", return_data=True))


# ---- refused input ------------------------------------------------------------------------------

TABLES = ("metrics_table", "segmented_metrics_table")
WHOLE = ("metrics_table", "plot_metrics")
SEGMENTED = ("segmented_metrics_table", "plot_segmented_metrics")


@pytest.mark.parametrize("method", WHOLE + SEGMENTED)
@pytest.mark.parametrize(
    "message", ["No group selected", "Not support for regression", "Not support for classification"]
)
def test_a_message_string_is_refused_quoting_it(comp, method, message):
    with pytest.raises(TypeError, match=f"fairness_result is the message '{message}'"):
        getattr(comp, method)(message, "AIR")


@pytest.mark.parametrize("method", WHOLE + SEGMENTED)
def test_an_empty_comparison_result_has_no_model_to_show(comp, method):
    with pytest.raises(ValueError, match="no model to show"):
        getattr(comp, method)({}, "AIR")


@pytest.mark.parametrize("method", WHOLE + SEGMENTED)
@pytest.mark.parametrize("fairness_dict", [{}, None])
def test_without_fitted_models_there_is_no_model_to_show(method, fairness_dict):
    fc = object.__new__(FairnessComp)
    if fairness_dict is not None:
        fc.fairness_dict = fairness_dict
    with pytest.raises(NotFittedError, match="no model to show: fairness_dict is empty"):
        getattr(fc, method)({"xgb": [1.0]}, "AIR")


@pytest.mark.parametrize(
    "method, result, error, match",
    [
        ("metrics_table", [1.0] * 4, TypeError, "must be a comparison result.*got list"),
        ("metrics_table", None, TypeError, "got NoneType"),
        ("metrics_table", {"xgb": "Not support for regression"}, TypeError,
         r"fairness_result\['xgb'\] is the message"),
        ("metrics_table", {"xgb": [1.0] * 4, "lr": [1.0, "a", 1.0, 1.0]}, TypeError,
         r"entry 1 of fairness_result\['lr'\] is 'a', not a number"),
        ("metrics_table", {"xgb": [seg_array([[0.0, "a", 1.0]])] * 4}, TypeError,
         "needs a whole-data metric result list"),
        ("segmented_metrics_table", {"xgb": [1.0] * 4}, TypeError, "needs a segmented metric result list"),
        ("segmented_metrics_table", {"xgb": [seg_array([])] * 4, "lr": [seg_array([])] * 4}, ValueError,
         "nothing to show"),
        ("segmented_metrics_table", {"xgb": [seg_array([])] * 3}, ValueError,
         r"fairness_result\['xgb'\] has 3 entries but 4 group pairs"),
    ],
)
def test_bad_results_are_refused(comp, method, result, error, match):
    with pytest.raises(error, match=match):
        getattr(comp, method)(result, "AIR")


@pytest.mark.parametrize(
    "fairness_dict, error, match",
    [
        ([("xgb", None)], TypeError, "fairness_dict must be a dict of model name to Fairness, got list"),
        ({"xgb": 5}, TypeError, "first model of fairness_dict, 'xgb', holds int, not a Fairness"),
    ],
)
@pytest.mark.parametrize("method", TABLES)
def test_fairness_dict_must_map_models_to_fairness(make_comparison, fairness_dict, error, match, method):
    with pytest.raises(error, match=match):
        getattr(make_comparison(fairness_dict), method)({"xgb": [1.0]}, "AIR")


def test_segment_metrics_must_be_numbers(comp):
    with pytest.raises(TypeError, match="metric values of a segment metric array must be numbers"):
        comp.segmented_metrics_table({"xgb": [seg_array([[0.0, "a", "x"]])] * 4}, "AIR")


@pytest.mark.parametrize("method, result", [
    ("metrics_table", {"xgb": [1.0]}),
    ("segmented_metrics_table", {"xgb": [seg_array([[0.0, "a", 1.0]])]}),
])
def test_tables_need_a_group_pair_on_the_first_model(classifier, class_data, models, make_comparison,
                                                     method, result):
    bare = Fairness(classifier, ["a", "b", "c"], "target")
    bare.fit(*class_data)
    fc = make_comparison({"bare": bare, "xgb": models["xgb"]})
    with pytest.raises(ValueError, match="no group pair is registered"):
        getattr(fc, method)(result, "AIR")


@pytest.mark.parametrize("method", TABLES)
def test_table_column_names_need_text(make_comparison, models, method):
    fc = make_comparison({1: models["xgb"]})
    result = {1: [1.0] * 4} if method == "metrics_table" else {1: [seg_array([[0.0, "a", 1.0]])] * 4}
    with pytest.raises(TypeError, match="model name 1 of fairness_dict is not text"):
        getattr(fc, method)(result, "AIR")
    with pytest.raises(TypeError, match="metric_name must be text"):
        getattr(make_comparison(models), method)({"xgb": result[1]}, 5)


# ---- the reports in the class -------------------------------------------------------------------

def test_reports_stand_in_class_order_with_their_defaults_and_help():
    reports = ["plot_segmented_metrics", "segmented_metrics_table", "plot_metrics", "metrics_table"]
    names = [k for k in vars(FairnessComp) if not k.startswith("__")]
    assert [n for n in names if n in reports] == reports
    assert names[-4:] == reports  # the set-up and metric methods come first
    assert FairnessComp.plot_segmented_metrics.__defaults__ == (None, "sort", False, None)
    assert FairnessComp.segmented_metrics_table.__defaults__ == ("natsort", False)
    assert FairnessComp.plot_metrics.__defaults__ == (None, False, (8, 6))
    assert FairnessComp.metrics_table.__defaults__ == (False,)
    assert FairnessComp.metrics_table.__qualname__ == "FairnessComp.metrics_table"
    for name in reports:
        method = getattr(FairnessComp, name)
        assert list(method.__signature__.parameters)[:3] == ["self", "fairness_result", "metric_name"]
        assert "Parameters\n----------" in method.__doc__ and "Returns\n-------" in method.__doc__

"""What a user reads in the metric table and the segmented metric table."""
import copy

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from zelqa.diagnoser.fairness import Fairness
from report_checks import seg_array, ticks

GROUP_COLUMNS = ["Group Index", "Group Category", "Reference Group", "Protected Group"]


REGISTRY = ("reference_groups", "protected_groups", "group_categories", "reference_dict",
            "reference_value_dict", "initial_value_dict", "weighted_group")


def state(f):
    return copy.deepcopy({k: getattr(f, k) for k in REGISTRY}), sorted(vars(f)), f.df.copy()


# ---- metric table -------------------------------------------------------------------------------

def test_metrics_table_shows_every_pair_with_display_values_as_text(fair):
    table = fair.metrics_table([0.5, 0, 1.25, np.nan, 9.0], "AIR", return_data=True)
    expected = pd.DataFrame(
        {
            "Group Index": [0, 1, 2, 3],
            "Group Category": ["gender", "race", "age", "By Weights"],
            "Reference Group": ["Male", "1", "18<=age<30", "w_ref"],
            "Protected Group": ["Female", "2", "30<=age<65", "w_prot"],
            "AIR": [0.5, 0, 1.25, np.nan],  # the fifth entry has no pair and is not shown
        },
        index=[0, 0, 0, 0],
    )
    pd.testing.assert_frame_equal(table, expected)
    assert table["Group Index"].dtype == np.int64


@pytest.mark.parametrize(
    "metric_name, column",
    [("SMD", "SMD(%)"), ("smd", "smd"), ("SMD(%)", "SMD(%)"), ("AIR", "AIR"), ("Recall", "Recall")],
)
def test_metric_column_is_named_by_the_label_with_smd_in_percent(fair, metric_name, column):
    values = [1.5, -2.0, 0.0, 3.25]
    table = fair.metrics_table(values, metric_name, return_data=True)
    assert list(table.columns) == GROUP_COLUMNS + [column]
    assert table[column].tolist() == values  # shown unchanged, never scaled


def test_one_pair_is_one_row_labelled_0(fitted):
    fitted.add_reference("gender", "Male")
    fitted.add_protected("gender", "Other")
    table = fitted.metrics_table([0.75], "AIR", return_data=True)
    assert table.index.tolist() == [0]
    assert table.iloc[0].tolist() == [0, "gender", "Male", "Other", 0.75]


def test_without_return_data_nothing_is_returned_yet_bad_input_still_fails(fair, capsys):
    assert fair.metrics_table([1.0] * 4, "AIR") is None
    assert capsys.readouterr().out == ""
    with pytest.raises(ValueError, match="3 entries but 4 group pairs"):
        fair.metrics_table([1.0] * 3, "AIR")


def test_reports_leave_the_object_unchanged(fair):
    registry, names, df = state(fair)
    fair.metrics_table([1.0] * 4, "SMD", return_data=True)
    fair.segmented_metrics_table([seg_array([[0.0, "a", 1.0]])] * 4, "SMD", return_data=True)
    registry_after, names_after, df_after = state(fair)
    assert (registry_after, names_after) == (registry, names)
    pd.testing.assert_frame_equal(df_after, df)


def test_two_calls_give_equal_tables(fair):
    first = fair.metrics_table([0.1, 0.2, 0.3, 0.4], "AIR", return_data=True)
    pd.testing.assert_frame_equal(first, fair.metrics_table([0.1, 0.2, 0.3, 0.4], "AIR", return_data=True))


def test_a_label_named_like_a_group_column_keeps_both_columns(fair):
    table = fair.metrics_table([0.1, 0.2, 0.3, 0.4], "x", return_data=True)
    assert list(table.columns) == GROUP_COLUMNS + ["x"]
    table = fair.metrics_table([0.1, 0.2, 0.3, 0.4], "Group Index", return_data=True)
    assert table.iloc[:, 4].tolist() == [0.1, 0.2, 0.3, 0.4]


# ---- segmented metric table ---------------------------------------------------------------------

def test_numerical_segments_read_their_bounds_back(fair):
    labels = ["0.5<=age<1.23", "1.23<=age<2", "2<=age<=4.5"]
    result = [
        seg_array([[0.0, labels[0], 0.9], [1.0, labels[1], 1.1], [2.0, labels[2], 0.7]]),
        seg_array([[1.0, labels[1], 0.5]]),  # lacks segments 0 and 2: zeros there
        seg_array([]),  # no segments: no column
        seg_array([[2.0, labels[2], 2.5], [0.0, labels[0], 1.5]]),
    ]
    table = fair.segmented_metrics_table(result, "AIR", return_data=True)
    expected = pd.DataFrame({
        "Segment": [0, 1, 2],
        "Lower Bound": [0.5, 1.23, 2.0],
        "Upper Bound": [1.23, 2.0, 4.5],
        "0-gender | AIR": [0.9, 1.1, 0.7],
        "1-race | AIR": [0.0, 0.5, 0.0],
        "3-By Weights | AIR": [1.5, 0.0, 2.5],
    })
    pd.testing.assert_frame_equal(table, expected)


def test_text_indexes_of_twelve_bins_come_out_in_integer_order(fitted):
    fitted.add_reference("gender", "Male")
    fitted.add_protected("gender", "Female")
    rows = [[str(i), f"{i}<=age<{i + 1}", float(i)] for i in range(12)]
    table = fitted.segmented_metrics_table([seg_array(rows)], "AIR", return_data=True)
    assert table["Segment"].tolist() == list(range(12))
    assert table["0-gender | AIR"].tolist() == [float(i) for i in range(12)]
    assert table["Segment"].dtype == np.int64


@pytest.mark.parametrize(
    "sort_method, order",
    [("natsort", ["seg2", "seg10"]), ("sort", ["seg10", "seg2"]), ("anything", ["seg10", "seg2"])],
)
def test_categorical_segments_take_their_place_in_the_segment_order(fair, sort_method, order):
    # the stored indexes (7, 3) are not used: the labels' order decides
    arr = seg_array([[7.0, "seg10", 0.25], [3.0, "seg2", 0.5]])
    table = fair.segmented_metrics_table([arr] * 4, "Recall", sort_method, return_data=True)
    assert table["Segment"].tolist() == [0, 1]
    assert table["Value"].tolist() == order
    by_label = dict(zip(table["Value"], table["0-gender | Recall"]))
    assert by_label == {"seg10": 0.25, "seg2": 0.5}


def test_the_table_defaults_to_natural_order(fair):
    arr = seg_array([[0.0, "seg10", 1.0], [1.0, "seg2", 2.0]])
    assert fair.segmented_metrics_table([arr] * 4, "AIR", return_data=True)["Value"].tolist() == ["seg2", "seg10"]


def test_one_label_without_bounds_makes_every_segment_categorical(fair):
    arr = seg_array([[0.0, "0<=age<5", 1.0], [1.0, "5<=age<=9", 2.0], [2.0, "missing", 3.0]])
    table = fair.segmented_metrics_table([arr] * 4, "AIR", return_data=True)
    assert list(table.columns[:2]) == ["Segment", "Value"]
    assert table["Value"].tolist() == ["0<=age<5", "5<=age<=9", "missing"]


def test_numeric_category_labels_are_shown_as_text(fair):
    arr = np.array([[0.0, 1.0, 0.5], [1.0, 2.0, 0.25]])  # a float array, as for numeric labels
    table = fair.segmented_metrics_table([arr] * 4, "AIR", return_data=True)
    assert table["Value"].tolist() == ["1.0", "2.0"]
    assert table["Segment"].tolist() == [0, 1]


def test_pairs_with_one_category_and_protected_group_share_one_column(fitted):
    fitted.add_weighted_pair("w_ref", "w_prot", category="W")
    fitted.add_weighted_pair("age", "w_prot", category="W")
    assert fitted.protected_groups == ["W:w_prot", "W:w_prot"]
    result = [seg_array([[0.0, "a", 1.0]]), seg_array([[0.0, "a", 5.0], [1.0, "b", 6.0]])]
    table = fitted.segmented_metrics_table(result, "AIR", return_data=True)
    assert list(table.columns) == ["Segment", "Value", "0-W | AIR"]
    assert table["0-W | AIR"].tolist() == [1.0, 0.0]  # the earlier pair's metrics only


@pytest.mark.parametrize("metric_name, suffix", [("SMD", "SMD(%)"), ("SMD(%)", "SMD(%)"), ("Smd", "Smd")])
def test_segmented_columns_end_in_the_metric_label(fair, metric_name, suffix):
    arr = seg_array([[0.0, "a", -3.0]])
    table = fair.segmented_metrics_table([arr] * 4, metric_name, return_data=True)
    assert [c.split(" | ")[1] for c in table.columns[2:]] == [suffix] * 4
    assert (table.iloc[0, 2:] == -3.0).all()


def test_segmented_table_returns_nothing_without_return_data(fair, capsys):
    assert fair.segmented_metrics_table([seg_array([[0.0, "a", 1.0]])] * 4, "AIR") is None
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "label, error",
    [("a<=age<b", "bounds are not numbers"), ("lo<=age<=1", "bounds are not numbers")],
)
def test_numerical_labels_whose_bounds_are_not_numbers_are_refused(fair, label, error):
    with pytest.raises(ValueError, match=error):
        fair.segmented_metrics_table([seg_array([[0.0, label, 1.0]])] * 4, "AIR")


def test_a_feature_name_holding_a_less_than_sign_still_reads_its_bounds(fair):
    arr = seg_array([[0.0, "0<=a<b<1.5", 1.0], [1.0, "1.5<=a<b<=3", 2.0]])
    table = fair.segmented_metrics_table([arr] * 4, "AIR", return_data=True)
    assert table["Upper Bound"].tolist() == [1.5, 3.0]


# Bins of a feature with missing values: the missing values sort last, so the bin that reaches them
# reads "nan" as its upper bound, and a bin of missing values only reads "nan" on both sides.
MISSING_BOUND_BINS = {
    "last bin reaches nan": ["0.5<=age<1.13", "1.13<=age<=nan"],
    "bin of nan only": ["0.5<=age<1.13", "1.13<=age<nan", "nan<=age<=nan"],
    # text indexes 10 and 11 group before 2: the rows in between keep their labels all the same
    "twelve bins": [f"{i}<=age<{i + 1}" for i in range(9)] + ["9<=age<nan", "nan<=age<nan", "nan<=age<=nan"],
}


@pytest.mark.parametrize("labels", MISSING_BOUND_BINS.values(), ids=MISSING_BOUND_BINS.keys())
def test_a_bin_with_a_missing_bound_keeps_its_row(fitted, labels):
    fitted.add_reference("gender", "Male")
    fitted.add_protected("gender", "Female")
    rows = [[str(i), label, 0.25 * (i + 1)] for i, label in enumerate(labels)]
    table = fitted.segmented_metrics_table([seg_array(rows)], "AIR", return_data=True)
    # one row per segment, as the grid draws them; a missing bound shows as NaN
    assert table["Segment"].tolist() == list(range(len(labels)))
    assert table["0-gender | AIR"].tolist() == [0.25 * (i + 1) for i in range(len(labels))]
    np.testing.assert_array_equal(table["Lower Bound"], [float(label.split("<=")[0]) for label in labels])
    np.testing.assert_array_equal(table["Upper Bound"], [float(label.split("<")[-1].lstrip("=")) for label in labels])
    # the rows with both bounds are exactly the table of those segments alone
    known = [row for row in rows if "nan" not in row[1]]
    alone = fitted.segmented_metrics_table([seg_array(known)], "AIR", return_data=True)
    pd.testing.assert_frame_equal(table[table["Upper Bound"].notna()], alone)


def test_a_missing_category_keeps_its_row_as_in_the_grid(fitted, shows):
    fitted.add_reference("gender", "Male")
    fitted.add_protected("gender", "Female")
    result = [np.array([[0.0, 1.0, 0.5], [1.0, np.nan, 0.25], [2.0, 2.0, 0.75]])]
    table = fitted.segmented_metrics_table(result, "AIR", sort_method="sort", return_data=True)
    ax = fitted.plot_segmented_metrics(result, "AIR", sort_method="sort", return_fig=True).axes[0]
    assert table["Segment"].tolist() == [int(t) for t in ticks(ax)] == [0, 1, 2]
    assert table["0-gender | AIR"].tolist() == [bar.get_height() for bar in ax.patches]
    assert sorted(table["0-gender | AIR"]) == [0.25, 0.5, 0.75]


# The integer 0 of the zero rule fills a whole array when no segment has a ratio; ratios that happen
# to be whole numbers are still floats.  Each metric column is typed by the values it holds.
ZERO = [[0.0, "s0", 0], [1.0, "s1", 0]]
WHOLE = [[0.0, "s0", 1.0], [1.0, "s1", 0.0]]
NUMBER_LABELS = {"ZERO": [[0.0, 1.0, 0], [1.0, 2.0, 0]], "FLOATS": np.array([[0.0, 1.0, 2.0], [1.0, 2.0, 0.0]])}


@pytest.mark.parametrize("first, second, types", [
    (ZERO, WHOLE, ("int64", "float64")),
    (WHOLE, ZERO, ("float64", "int64")),
    (WHOLE, WHOLE, ("float64", "float64")),
    (ZERO, ZERO, ("int64", "int64")),
    ([[0.0, "s0", 0], [1.0, "s1", np.nan]], ZERO, ("float64", "int64")),
    # bounds instead of text labels
    ([[0, "0<=age<1", 0], [1, "1<=age<=2", 0]], [[0, "0<=age<1", 2.0], [1, "1<=age<=2", 1.0]], ("int64", "float64")),
    # an array of numbers only is floating point throughout, beside an object array of integers
    (NUMBER_LABELS["FLOATS"], NUMBER_LABELS["ZERO"], ("float64", "int64")),
], ids=["zero, whole", "whole, zero", "whole, whole", "zero, zero", "nan", "bounds", "float array"])
def test_each_pair_column_keeps_the_type_of_its_own_metrics(fair, first, second, types):
    result = [seg_array(first), seg_array(second), seg_array([]), seg_array([])]
    if isinstance(first, np.ndarray):
        result[0] = first
    table = fair.segmented_metrics_table(result, "AIR", return_data=True)
    for column, rows, dtype in zip(["0-gender | AIR", "1-race | AIR"], (first, second), types):
        expected = pd.Series([np.nan_to_num(float(row[2])) for row in rows], index=table.index, name=column)
        pd.testing.assert_series_equal(table[column], expected.astype(dtype))


def test_segmented_metric_name_must_be_text(fair):
    with pytest.raises(TypeError, match="metric_name must be text"):
        fair.segmented_metrics_table([seg_array([[0.0, "a", 1.0]])] * 4, 5, return_data=True)


# ---- end to end from metrics_calculation --------------------------------------------------------

@pytest.fixture
def segments(fair):
    """Four equal-count bins of age with numerical labels, float codes, as a segment frame."""
    age = fair.df["age"].to_numpy()
    codes = np.minimum((np.arange(len(age)) * 4) // len(age), 3).astype(float)
    labels = []
    for c in codes:
        inside = age[codes == c]
        op = "<=" if c == 3 else "<"
        labels.append(f"{inside.min():.2f}<=age{op}{inside.max():.2f}")
    return pd.DataFrame({"Segment Index": codes, "Segment": labels})


@pytest.mark.parametrize("metric", ["adverse_impact_ratio", "recall_ratio"])
@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_per_segment_results_reach_the_table(fair, segments, metric):
    result = fair.metrics_calculation(metric, segment=segments)
    table = fair.segmented_metrics_table(result, "AIR", return_data=True)
    assert table["Segment"].tolist() == sorted(set(int(i) for arr in result for i in arr[:, 0]))
    for column in table.columns[3:]:
        pair = int(column.split("-")[0])
        got = dict(zip(table["Segment"], table[column]))
        for index, _, value in result[pair]:
            assert got[int(index)] == pytest.approx(value)
    assert table["Upper Bound"].iloc[-1] == fair.df["age"].max()


@pytest.mark.parametrize("storage", ["python", "pyarrow"])
@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_text_segments_from_metrics_calculation_follow_natural_order(fair, storage):
    n = len(fair.df)
    names = np.array(["band10", "band2", "band1"])[np.arange(n) % 3]
    labels = pd.Series(names, dtype=pd.StringDtype(storage))
    codes = pd.Series(np.arange(n) % 3, dtype=float)
    result = fair.metrics_calculation("adverse_impact_ratio", segment=pd.DataFrame({"Segment Index": codes, "Segment": labels}))
    table = fair.segmented_metrics_table(result, "AIR", return_data=True)
    assert table["Value"].tolist() == ["band1", "band2", "band10"]
    got = dict(zip(table["Value"], table["0-gender | AIR"]))
    assert got == {label: pytest.approx(value) for _, label, value in result[0]}


@pytest.mark.filterwarnings("ignore:.*is 0 where it has no value")  # undefined 0s are part of the data
def test_a_pair_under_the_zero_rule_keeps_integer_zeros_beside_ratios(fitted):
    fitted.add_reference("gender", "Male")
    fitted.add_protected("gender", "Female")
    fitted.add_reference("age", (10, 30))
    with pytest.warns(UserWarning, match="holds no row"):
        fitted.add_protected("age", (200, 300))  # no row: the zero rule in every segment
    n = len(fitted.df)
    segment = pd.DataFrame({"Segment Index": (np.arange(n) % 2).astype(float),
                            "Segment": np.array(["b10", "b2"])[np.arange(n) % 2]})
    result = fitted.metrics_calculation("adverse_impact_ratio", segment=segment)
    table = fitted.segmented_metrics_table(result, "AIR", return_data=True)
    assert table["0-gender | AIR"].dtype == np.float64
    assert table["1-age | AIR"].dtype == np.int64 and table["1-age | AIR"].tolist() == [0, 0]


def test_whole_data_results_reach_the_table(fair):
    result = fair.metrics_calculation("precision_ratio")
    table = fair.metrics_table(result, "Precision", return_data=True)
    assert table["Precision"].tolist() == pytest.approx(result, nan_ok=True)


# ---- refused input ------------------------------------------------------------------------------

WHOLE = ("metrics_table", "plot_metrics")
SEGMENTED = ("segmented_metrics_table", "plot_segmented_metrics")


@pytest.mark.parametrize("method", WHOLE + SEGMENTED)
@pytest.mark.parametrize("message", ["Not support for regression", "Not support for classification"])
def test_a_message_string_is_refused_quoting_it(fair, method, message):
    with pytest.raises(TypeError, match=f"'{message}'.*metric result list"):
        getattr(fair, method)(message, "AIR")


@pytest.mark.parametrize("method", WHOLE)
def test_whole_data_reports_refuse_a_segmented_list(fair, method):
    with pytest.raises(TypeError, match="needs a whole-data metric result list"):
        getattr(fair, method)([seg_array([[0.0, "a", 1.0]])] * 4, "AIR")


@pytest.mark.parametrize("method", SEGMENTED)
def test_segmented_reports_refuse_a_whole_data_list(fair, method):
    with pytest.raises(TypeError, match="needs a segmented metric result list"):
        getattr(fair, method)([0.5] * 4, "AIR")


@pytest.mark.parametrize(
    "method, result, error, match",
    [
        ("metrics_table", None, TypeError, "got NoneType"),
        ("metrics_table", {"gbm": [1.0]}, TypeError, "got dict"),
        ("metrics_table", ["a", 1.0, 1.0, 1.0], TypeError, "entry 0 of result is 'a', not a number"),
        ("segmented_metrics_table", [np.zeros((2, 2))] * 4, TypeError, "not a segment metric array"),
        ("segmented_metrics_table", [[[0, "a", 1.0], [1, "b"]]] * 4, TypeError, "not a segment metric array"),
        ("segmented_metrics_table", [seg_array([])] * 4, ValueError, "nothing to show"),
        ("plot_segmented_metrics", [seg_array([])] * 4, ValueError, "nothing to show"),
        ("segmented_metrics_table", [seg_array([])] * 3, ValueError, "3 entries but 4 group pairs"),
    ],
)
def test_bad_results_are_refused(fair, method, result, error, match):
    with pytest.raises(error, match=match):
        getattr(fair, method)(result, "AIR")


@pytest.mark.parametrize("method, result", [(m, [1.0]) for m in WHOLE] + [(m, [seg_array([[0, "a", 1.0]])]) for m in SEGMENTED])
def test_reports_need_a_group_pair(fitted, method, result):
    with pytest.raises(ValueError, match="no group pair is registered"):
        getattr(fitted, method)(result, "AIR")


@pytest.mark.parametrize("method", WHOLE + SEGMENTED)
def test_reports_need_fit(classifier, method):
    f = Fairness(classifier, ["a", "b", "c"], "target")
    with pytest.raises(NotFittedError, match=method):
        getattr(f, method)([1.0], "AIR")


def test_a_category_that_is_not_text_cannot_label_a_pair(fitted):
    fitted.add_weighted_pair("w_ref", "w_prot")
    fitted.group_categories[0] = 3  # the group operations only store text, but the list is public
    with pytest.raises(TypeError, match="category 3 of pair 0 is not text"):
        fitted.metrics_table([1.0], "AIR")


def test_reports_stand_after_the_calculators_with_their_defaults_and_help():
    names = [k for k in vars(Fairness) if not k.startswith("__")]
    reports = ["plot_segmented_metrics", "segmented_metrics_table", "plot_metrics", "metrics_table"]
    after = names[names.index("adverse_impact_ratio_cal") + 1:]
    assert [n for n in after if n in reports] == reports
    assert Fairness.plot_segmented_metrics.__defaults__ == (None, "sort", False, None)
    assert Fairness.segmented_metrics_table.__defaults__ == ("natsort", False)
    assert Fairness.plot_metrics.__defaults__ == (None, False, (8, 6))
    assert Fairness.metrics_table.__defaults__ == (False,)
    for name in reports:
        doc = getattr(Fairness, name).__doc__
        assert "Parameters\n----------" in doc and "Returns\n-------" in doc

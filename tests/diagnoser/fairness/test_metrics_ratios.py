"""Group-ratio calculators: hand-checked values, the zero rule, per-segment arrays and bad input."""
import inspect

import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness

F = Fairness(None, [], "t")

# rows 0-3 reference, 4-7 protected
OUT = pd.Series([1, 1, 0, 0, 1, 0, 0, 0])
LAB = pd.Series([1.0, 0.0, 1.0, 0.0, 1.0, 1.0, 2.0, 0.0])
REF = np.array([1.0, 1, 1, 1, 0, 0, 0, 0])
PRO = 1.0 - REF


@pytest.mark.parametrize("name, expected", [
    # protected rate / reference rate, counted by hand
    ("adverse_impact_ratio_cal", (1 / 4) / (2 / 4)),
    ("precision_ratio_cal", (1 / 1) / (1 / 2)),
    ("recall_ratio_cal", (1 / 2) / (1 / 2)),
    ("true_negative_rate_ratio_cal", (2 / 2) / (1 / 2)),   # label 2 counts as negative
    ("negative_predictive_value_ratio_cal", (2 / 3) / (1 / 2)),
    ("false_negative_rate_ratio_cal", (1 / 2) / (1 / 2)),
])
def test_whole_data_by_hand(name, expected):
    got = getattr(F, name)(OUT, REF, PRO, LAB)
    assert type(got) is np.float64 and got == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("ref, pro, expected", [
    (REF, PRO, 0),                 # no protected false positive
    (PRO, REF, 0),                 # no reference false positive while the protected group has one
    (np.zeros(8), np.zeros(8), 0),
])
def test_zero_rule_gives_integer_zero(ref, pro, expected):
    got = F.false_positive_rate_ratio_cal(OUT, ref, pro, LAB)
    assert type(got) is int and got == 0


def test_fractional_weights_and_rows_of_neither_group():
    ref = np.array([0.5, 2.0, 0, 0, 0, 0, 0, 0])
    pro = np.array([0, 0, 0, 0, 1.5, 0.5, 0, 0])
    # favourable share: protected 1.5 / 2.0, reference 0.5 / 2.5 (row 1 is favourable too: 2.5 / 2.5)
    assert F.adverse_impact_ratio_cal(OUT, ref, pro) == pytest.approx((1.5 / 2.0) / (2.5 / 2.5))


@pytest.mark.parametrize("favorable_class, expected", [
    (0, (3 / 4) / (2 / 4)),
    (5, 0),          # no outcome equals it
    ("1", 0),        # Python equality: the text "1" is not the number 1
])
def test_adverse_impact_favorable_class(favorable_class, expected):
    assert F.adverse_impact_ratio_cal(OUT, REF, PRO, favorable_class=favorable_class) == expected


def test_confusion_ratios_ignore_favorable_class():
    assert F.recall_ratio_cal(OUT, REF, PRO, LAB, 0) == F.recall_ratio_cal(OUT, REF, PRO, LAB, 1)


def test_nan_weight_on_selected_row_makes_whole_data_result_nan_not_a_crash():
    ref = REF.copy()
    ref[0] = np.nan
    assert np.isnan(F.adverse_impact_ratio_cal(OUT, ref, PRO))


# ---- per segment ----------------------------------------------------------------------------------------

def seg(index, label=None):
    index = list(index)
    return pd.DataFrame({"Segment Index": index, "Segment": index if label is None else list(label)})


def test_recall_segments_without_denominator_rows_are_left_out():
    #            a: positives, both groups    b: no actual positive     c: positives, none predicted
    out = pd.Series([1, 0, 1, 1, 1, 0, 0, 0, 0])
    lab = pd.Series([1.0, 1, 1, 1, 0, 0, 1, 1, 1])
    ref = np.array([1.0, 1, 0, 0, 1, 0, 1, 0, 0])
    pro = np.array([0.0, 0, 1, 1, 0, 1, 0, 1, 1])
    s = seg([0.0, 0, 0, 0, 1, 1, 2, 2, 2], ["a"] * 4 + ["b"] * 2 + ["c"] * 3)
    got = F.recall_ratio_cal(out, ref, pro, lab, segment=s)
    assert got.dtype == object and got.shape == (2, 3)
    assert got[:, 0].tolist() == [0.0, 2.0] and got[:, 1].tolist() == ["a", "c"]
    assert got[0, 2] == pytest.approx((2 / 2) / (1 / 2)) and got[1, 2] == 0


def test_all_zero_metrics_stay_integers_and_numbers_make_a_float_array():
    s = seg([0.0, 0, 1, 1], [10.0, 10.0, 20.0, 20.0])
    got = F.adverse_impact_ratio_cal(pd.Series([0, 0, 0, 0]), np.ones(4), np.ones(4), segment=s)
    assert got.dtype == np.float64 and got.tolist() == [[0.0, 10.0, 0.0], [1.0, 20.0, 0.0]]
    got = F.adverse_impact_ratio_cal(pd.Series([0, 0, 0, 0]), np.ones(4), np.ones(4), segment=seg(["x", "x", "y", "y"]))
    assert got.dtype == object and [type(v) for v in got[:, 2]] == [int, int]


def test_text_indices_sort_as_text_and_duplicates_collapse():
    idx = [str(i) for i in range(12)] * 2
    got = F.adverse_impact_ratio_cal(pd.Series([1] * 24), np.ones(24), np.ones(24), segment=seg(idx))
    assert got[:, 0].tolist() == sorted(str(i) for i in range(12))
    assert got[:, 0].tolist()[:4] == ["0", "1", "10", "11"]
    assert got[:, 2].tolist() == [1.0] * 12


def test_rows_without_a_segment_index_belong_to_no_segment():
    s = seg([0.0, np.nan, 0.0, 1.0], ["a", "?", "a", "b"])
    got = F.adverse_impact_ratio_cal(pd.Series([1, 1, 0, 1]), np.ones(4), np.ones(4), segment=s)
    assert got[:, 1].tolist() == ["a", "b"]


def test_no_denominator_row_at_all_gives_an_empty_array():
    got = F.precision_ratio_cal(pd.Series([0, 0, 0]), np.ones(3), np.ones(3), pd.Series([1, 1, 1]),
                                segment=seg([0.0, 1.0, 1.0]))
    assert got.shape == (0, 3)


@pytest.mark.parametrize("index, labels", [
    ([0.0, 0.0], ["a", "b"]),
    (["x", "x"], ["a", "b"]),
    (["x", "y", "x"], ["a", "b", "ab"]),
    ([3, 3], [1.0, 2.0]),
    (["x", "x"], ["a", None]),
    (pd.Series(["x", "x"], dtype="string"), pd.Series(["a", "\u00e9"], dtype="string")),
])
def test_one_index_with_two_labels_is_refused(index, labels):
    n = len(index)
    with pytest.raises(ValueError, match="two different \"Segment\" labels"):
        F.adverse_impact_ratio_cal(pd.Series([1] * n), np.ones(n), np.ones(n), segment=seg(index, labels))


@pytest.mark.parametrize("index, labels", [
    (["x", "x"], ["a", "a"]),          # equal text in two objects
    (["x", "x"], [None, np.nan]),      # missing labels are one label
    ([1, 1.0], ["a", "a"]),
])
def test_equal_labels_of_one_index_are_accepted(index, labels):
    labels = pd.Series(labels, dtype=object)
    if isinstance(labels[0], str):
        labels = pd.Series(["".join(list(v)) for v in labels], dtype=object)  # distinct objects
    got = F.adverse_impact_ratio_cal(pd.Series([1, 1]), np.ones(2), np.ones(2), segment=seg(index, labels))
    assert got.shape == (1, 3)


# ---- bad input ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, error", [
    ({"reference_index": np.ones(7)}, ValueError),                      # wrong length
    ({"protected_index": np.ones((8, 1))}, ValueError),                 # not one-dimensional
    ({"protected_index": np.array(["1"] * 8)}, TypeError),              # text weights
    ({"protected_index": np.array(["a"] * 8, dtype=object)}, TypeError),
    ({"label": None}, ValueError),                                      # no label for a confusion ratio
    ({"label": LAB[:5]}, ValueError),
    ({"segment": [0] * 8}, TypeError),                                  # not a data frame
    ({"segment": pd.DataFrame({"Segment Index": [0.0] * 8})}, KeyError),  # no "Segment"
    ({"segment": seg([0.0] * 7)}, ValueError),                          # wrong length
])
def test_bad_input_raises(kwargs, error):
    args = {"outcome": OUT, "reference_index": REF, "protected_index": PRO, "label": LAB, **kwargs}
    with pytest.raises(error):
        F.recall_ratio_cal(**args)


def test_integer_and_list_weights_are_converted_once():
    assert F.recall_ratio_cal(OUT.tolist(), REF.astype(int).tolist(), PRO.astype(int), LAB) == \
        F.recall_ratio_cal(OUT, REF, PRO, LAB)


CALCULATORS = ["precision_ratio_cal", "negative_predictive_value_ratio_cal", "true_negative_rate_ratio_cal",
               "recall_ratio_cal", "false_positive_rate_ratio_cal", "false_negative_rate_ratio_cal",
               "standardized_mean_difference_cal", "adverse_impact_ratio_cal"]


@pytest.mark.parametrize("name", CALCULATORS)
def test_calculator_signature(name):
    label = "label=None" if name in ("adverse_impact_ratio_cal", "standardized_mean_difference_cal") else "label"
    assert str(inspect.signature(getattr(Fairness, name))) == (
        f"(self, outcome, reference_index, protected_index, {label}, favorable_class=1, segment=None)")


@pytest.mark.parametrize("name", CALCULATORS)
def test_calculator_reads_each_argument_by_its_name(name):
    # keywords in another order than the signature's: each must reach its own role
    rng = np.random.default_rng(3)
    outcome = pd.Series(rng.integers(0, 2, 40)) if name != "standardized_mean_difference_cal" \
        else pd.Series(rng.normal(size=40))
    ref, pro = (rng.random(40) < 0.5).astype(float), rng.random(40)
    label = pd.Series(rng.integers(0, 2, 40).astype(float))
    codes = rng.integers(0, 3, 40).astype(float)
    segment = pd.DataFrame({"Segment Index": codes, "Segment": codes + 0.5})
    calc = getattr(F, name)
    positional = calc(outcome, ref, pro, label, 0, segment)
    by_name = calc(segment=segment, favorable_class=0, label=label, protected_index=pro, reference_index=ref,
                   outcome=outcome)
    np.testing.assert_array_equal(by_name, positional)
    swapped = calc(outcome, pro, ref, label, 0, segment)  # the two groups' roles do matter
    assert not np.array_equal(swapped, positional)

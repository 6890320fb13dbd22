"""calculate_distance: PSI, WD1 and KS between two one-dimensional samples, numerical and categorical."""
import inspect
import math
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
import scipy.stats
from hypothesis import given, settings
from hypothesis import strategies as st

from zelqa.diagnoser.utils import calculate_distance

METHODS = ["PSI", "WD1", "KS"]
REL = 1e-12

finite = st.floats(min_value=-1e6, max_value=1e6, allow_nan=False, allow_infinity=False)
samples = st.lists(finite, min_size=1, max_size=60)
# few distinct values: many ties within and across samples
tied_samples = st.lists(st.integers(-3, 3).map(float), min_size=1, max_size=60)
# derandomized: the same examples on every run, so a failure reproduces
hypothesis_settings = settings(max_examples=300, deadline=None, database=None, derandomize=True)


def ks_oracle(x1, x2):
    # only the statistic is compared: the p-value's warnings on tiny or tied samples are not ours
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return scipy.stats.ks_2samp(x1, x2, method="asymp").statistic


DECILES = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


def psi_reference(x1, x2):
    """The PSI recipe written with numpy: quantile edges of x1, searchsorted 'right', floor 1e-4; a value
    two or more deciles fall on gets a bin [v, v] of its own (values above it move one bin up)."""
    deciles = np.quantile(x1, DECILES)
    edges, shared = np.unique(deciles[~np.isnan(deciles)] + 0.0, return_counts=True)
    masses = edges[shared >= 2]
    bins = len(edges) + len(masses) + 1

    def bin_of(x):
        return np.searchsorted(edges, x, side="right") + np.searchsorted(masses, x, side="left")

    p = np.bincount(bin_of(x1), minlength=bins) / len(x1)
    q = np.bincount(bin_of(x2), minlength=bins) / len(x2)
    p, q = np.maximum(p, 1e-4), np.maximum(q, 1e-4)
    return float(np.sum((p - q) * np.log(p / q)))


def psi_without_masses(x1, x2):
    """PSI with the duplicate edges merely removed (no bin for a point mass), the terms summed exactly:
    what calculate_distance gives, to the last bit, when no two deciles of x1 coincide."""
    edges = np.unique(np.quantile(x1, DECILES))
    bins = len(edges) + 1
    p = np.bincount(np.searchsorted(edges, x1, side="right"), minlength=bins) / len(x1)
    q = np.bincount(np.searchsorted(edges, x2, side="right"), minlength=bins) / len(x2)
    p, q = np.maximum(p, 1e-4), np.maximum(q, 1e-4)
    return math.fsum((a - b) * math.log(a / b) for a, b in zip(p.tolist(), q.tolist()))


def distinct_deciles(x):
    return len(np.unique(np.quantile(x, DECILES))) == len(DECILES)


# ---------------------------------------------------------------------------------------------------
# signature and errors


def test_signature_and_metadata():
    sig = inspect.signature(calculate_distance)
    assert str(sig) == "(x1, x2, method='PSI', samples_type='numerical')"
    kinds = {p.kind for p in sig.parameters.values()}
    assert kinds == {inspect.Parameter.POSITIONAL_OR_KEYWORD}
    assert calculate_distance.__defaults__ == ("PSI", "numerical")
    assert calculate_distance.__name__ == "calculate_distance"
    assert calculate_distance.__module__ == "zelqa.diagnoser.utils"
    assert "PSI" in calculate_distance.__doc__


def test_defaults_are_psi_numerical():
    rng = np.random.default_rng(5)
    x1, x2 = rng.normal(size=200), rng.normal(0.5, 1.0, size=150)
    default = calculate_distance(x1, x2)
    assert default == calculate_distance(x1, x2, "PSI", "numerical")
    assert default == calculate_distance(x2=x2, x1=x1, samples_type="numerical", method="PSI")


def test_returns_python_float():
    assert type(calculate_distance([1.0, 2.0], [2.0, 3.0], "WD1")) is float
    assert type(calculate_distance(["a"], ["b"], "KS", "categorical")) is float
    assert type(calculate_distance([], [1.0])) is float


@pytest.mark.parametrize("method", ["psi", "wd1", "ks", "WD", "", None, 1])
@pytest.mark.parametrize("samples_type", ["numerical", "categorical"])
def test_bad_method_raises_value_error_naming_the_three(method, samples_type):
    with pytest.raises(ValueError) as info:
        calculate_distance([1, 2, 3], [1, 2], method=method, samples_type=samples_type)
    for name in METHODS:
        assert name in str(info.value)


def test_bad_method_raises_even_for_empty_samples():
    with pytest.raises(ValueError, match="PSI"):
        calculate_distance([], [], method="L2")


def test_wrong_call_is_a_type_error():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'x2'"):
        calculate_distance([1.0])
    with pytest.raises(TypeError, match="unexpected keyword argument 'metric'"):
        calculate_distance([1.0], [2.0], metric="KS")


@pytest.mark.parametrize(
    "x1",
    [["a", "b"], pd.Series(["a", "b"]), pd.Series([1.0, "b"], dtype=object), [1 + 2j],
     pd.Series(pd.to_datetime(["2020-01-01"]))],
)
def test_numerical_refuses_non_numeric(x1):
    with pytest.raises(TypeError, match="x1 must hold numbers"):
        calculate_distance(x1, [1.0, 2.0], "WD1")
    with pytest.raises(TypeError, match="x2 must hold numbers"):
        calculate_distance([1.0, 2.0], x1, "KS")


@pytest.mark.parametrize("x1", [5, "abc", {"a": 1}])
def test_refuses_non_array_like(x1):
    with pytest.raises(TypeError, match="one-dimensional"):
        calculate_distance(x1, [1.0])


@pytest.mark.parametrize("samples_type", ["numerical", "categorical"])
def test_refuses_two_dimensional(samples_type):
    with pytest.raises(ValueError, match="one-dimensional"):
        calculate_distance(np.ones((3, 2)), [1.0], samples_type=samples_type)
    with pytest.raises(ValueError, match="one-dimensional"):
        calculate_distance([1.0], pd.DataFrame({"a": [1.0], "b": [2.0]}), samples_type=samples_type)


# ---------------------------------------------------------------------------------------------------
# WD1 and KS (numerical): scipy is the oracle


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("sizes", [(1, 1), (1, 50), (37, 1000), (500, 499), (5000, 3000)])
def test_wd1_and_ks_match_scipy_on_random_samples(seed, sizes):
    rng = np.random.default_rng(seed)
    x1 = rng.normal(size=sizes[0]) * 3.0
    x2 = rng.standard_t(3, size=sizes[1]) + 0.4
    assert calculate_distance(x1, x2, "WD1") == pytest.approx(
        scipy.stats.wasserstein_distance(x1, x2), rel=REL)
    assert calculate_distance(x1, x2, "KS") == pytest.approx(
        ks_oracle(x1, x2), rel=REL)


@pytest.mark.parametrize("seed", [3, 4])
def test_wd1_and_ks_match_scipy_with_ties(seed):
    rng = np.random.default_rng(seed)
    x1 = rng.integers(0, 5, size=301).astype(float)
    x2 = rng.integers(2, 9, size=120).astype(float)
    assert calculate_distance(x1, x2, "WD1") == pytest.approx(
        scipy.stats.wasserstein_distance(x1, x2), rel=REL)
    assert calculate_distance(x1, x2, "KS") == pytest.approx(
        ks_oracle(x1, x2), rel=REL)


@hypothesis_settings
@given(samples | tied_samples, samples | tied_samples)
def test_wd1_and_ks_match_scipy_property(x1, x2):
    wd = calculate_distance(x1, x2, "WD1")
    assert wd == pytest.approx(scipy.stats.wasserstein_distance(x1, x2), rel=1e-9, abs=1e-9)
    ks = calculate_distance(x1, x2, "KS")
    assert ks == pytest.approx(ks_oracle(x1, x2), rel=REL)
    assert 0.0 <= ks <= 1.0
    assert calculate_distance(x2, x1, "WD1") == pytest.approx(wd, rel=1e-9, abs=1e-9)
    assert calculate_distance(x2, x1, "KS") == ks


def test_wd1_hand_case():
    # F1 - F2 is 1/2 on [0, 1) and on [2, 3): the area is 1
    assert calculate_distance([0.0, 2.0], [1.0, 3.0], "WD1") == 1.0
    assert calculate_distance([0.0, 2.0], [1.0, 3.0], "KS") == 0.5
    assert calculate_distance([1.0, 1.0], [1.0], "WD1") == 0.0


# ---------------------------------------------------------------------------------------------------
# PSI (numerical)


def test_psi_hand_case_with_duplicate_edges():
    # x1 sorted: 0 0 0 0 0 1 2 3 4 5; linear quantiles at 0.1..0.9 (index 9q):
    # 0, 0, 0, 0, 0.5, 1.4, 2.3, 3.2, 4.1 -> edges 0, 0.5, 1.4, 2.3, 3.2, 4.1 (duplicates removed);
    # four deciles fall on 0, which gets a bin of its own
    # bins (-inf,0) [0,0] (0,.5) [.5,1.4) [1.4,2.3) [2.3,3.2) [3.2,4.1) [4.1,inf)
    # x1 counts 0 5 0 1 1 1 1 1 (n=10): p = 0, .5, 0, .1, .1, .1, .1, .1 -> floored p0 = p2 = 1e-4
    # x2 = -1 | 0 | - | .5 .5 | 2 | 2.3 | - | 6 7 (n=8; .5 and 2.3 sit on edges and go above):
    # q = .125, .125, 0, .25, .125, .125, 0, .25 -> floored q2 = q6 = 1e-4; bin 2 gives 0
    # PSI = (1e-4-.125) ln(1e-4/.125) + .375 ln 4 + 2 (-.15) ln .4 + 2 (-.025) ln .8 + .0999 ln 1000
    x1 = [3.0, 0.0, 5.0, 0.0, 1.0, 0.0, 4.0, 0.0, 2.0, 0.0]
    x2 = [-1.0, 0.0, 0.5, 0.5, 2.0, 2.3, 6.0, 7.0]
    expected = 2.3866387988222453
    assert calculate_distance(x1, x2, "PSI") == pytest.approx(expected, rel=REL)
    assert calculate_distance(x1, x2) == pytest.approx(expected, rel=REL)


def test_psi_hand_case_all_mass_in_one_bin():
    # x1 = 1..10: ten bins of p = .1 each; x2 all 1 falls in the first bin (-inf, 1.9):
    # PSI = (.1 - 1) ln(.1 / 1) + 9 (.1 - 1e-4) ln(.1 / 1e-4) = .9 ln 10 + .8991 ln 1000
    x1 = np.arange(1.0, 11.0)
    assert calculate_distance(x1, [1.0] * 5) == pytest.approx(8.283089355027482, rel=REL)
    assert calculate_distance(x1, x1) == 0.0


def test_psi_single_value_reference():
    # every decile is 7: one edge and a point mass, bins (-inf, 7), [7, 7], (7, inf); p = 0, 1, 0
    # (floored 1e-4); x2 = 6, 7, 8: q = 1/3 each
    # PSI = 2 (1e-4 - 1/3) ln(3e-4) + (1 - 1/3) ln 3
    expected = 2 * (1e-4 - 1 / 3) * math.log(1e-4 * 3) + (1 - 1 / 3) * math.log(3)
    assert calculate_distance([7.0, 7.0], [6.0, 7.0, 8.0]) == pytest.approx(expected, rel=REL)
    assert calculate_distance([7.0], [7.0, 7.0]) == 0.0


def test_psi_hand_case_point_mass_between_edges():
    # n = 11: the decile positions 10q are whole, so the deciles are order statistics 1..9 of
    # x1 sorted 0 0 0 0 0 0 1 2 3 4 5: 0 0 0 0 0 1 2 3 4 -> edges 0 1 2 3 4, five deciles on 0
    # bins (-inf,0) [0,0] (0,1) [1,2) [2,3) [3,4) [4,inf)
    # x1 counts 0 6 0 1 1 1 2 (n=11)
    # x2 = -1 | 0 0 | .5 .5 | 1 | 2.5 | - | 4 (n=8; 1 and 4 sit on edges and go above)
    x1 = [2.0, 0.0, 0.0, 5.0, 0.0, 1.0, 0.0, 4.0, 0.0, 3.0, 0.0]
    x2 = [0.5, -1.0, 0.0, 4.0, 1.0, 0.5, 2.5, 0.0]
    p = [1e-4, 6 / 11, 1e-4, 1 / 11, 1 / 11, 1 / 11, 2 / 11]  # empty bins floored at 1e-4
    q = [1 / 8, 2 / 8, 2 / 8, 1 / 8, 1 / 8, 1e-4, 1 / 8]
    expected = ((1e-4 - 1 / 8) * math.log(1e-4 / (1 / 8))
                + (6 / 11 - 2 / 8) * math.log((6 / 11) / (2 / 8))
                + (1e-4 - 2 / 8) * math.log(1e-4 / (2 / 8))
                + 2 * (1 / 11 - 1 / 8) * math.log((1 / 11) / (1 / 8))
                + (1 / 11 - 1e-4) * math.log((1 / 11) / 1e-4)
                + (2 / 11 - 1 / 8) * math.log((2 / 11) / (1 / 8)))
    assert expected == pytest.approx(sum((a - b) * math.log(a / b) for a, b in zip(p, q)), rel=REL)
    assert calculate_distance(x1, x2) == pytest.approx(expected, rel=REL)
    # the mass that moved from 0 to just above it is what the shared bin [0, 1) could not see
    assert calculate_distance(x1, x2) > psi_without_masses(np.array(x1), np.array(x2))


@pytest.mark.parametrize("n", [1_000, 50_000])  # deciles from a full sort, and by bucketed selection
def test_psi_zero_inflated_feature(n):
    # 92% zeros in x1, 84% in x2: every decile of x1 is 0, so with duplicate edges merely removed all
    # values share the bin [0, inf) and PSI is 0, while KS sees the 0.08 that moved above 0.
    # With [0, 0] a bin of its own: p = .92, .08 and q = .84, .16 (the bin below 0 is empty in both)
    rng = np.random.default_rng(21)
    x1 = rng.permutation(np.concatenate([np.zeros(n * 92 // 100), rng.lognormal(8.0, 1.0, size=n * 8 // 100)]))
    x2 = rng.permutation(np.concatenate([np.zeros(n * 84 // 100), rng.lognormal(8.0, 1.0, size=n * 16 // 100)]))
    assert calculate_distance(x1, x2, "KS") == pytest.approx(0.08, abs=1e-3)
    assert psi_without_masses(x1, x2) == 0.0
    expected = (0.92 - 0.84) * math.log(0.92 / 0.84) + (0.08 - 0.16) * math.log(0.08 / 0.16)
    psi = calculate_distance(x1, x2, "PSI")
    assert psi > 0.0
    assert psi == pytest.approx(expected, rel=REL)
    # one group of the same make-up: nothing moved
    assert calculate_distance(x1, rng.permutation(x1)) == 0.0


@pytest.mark.parametrize("n1", [2, 3, 10, 11, 500, 1_023, 1_025, 16_383, 16_385, 60_000])
def test_psi_without_point_mass_is_unchanged_to_the_bit(n1):
    # continuous samples (no two deciles coincide) keep the bins of the duplicate-free edges exactly,
    # on every route: full sort, radix sort, bucketed selection
    rng = np.random.default_rng(n1)
    for x1, x2 in [(rng.normal(size=n1), rng.normal(0.3, 1.2, size=777)),
                   (rng.lognormal(size=n1), rng.lognormal(0.2, 1.0, size=5)),
                   (rng.uniform(-5.0, 5.0, size=n1), rng.standard_t(3, size=20_001))]:
        assert distinct_deciles(x1)
        assert calculate_distance(x1, x2) == psi_without_masses(x1, x2)


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("sizes", [(1, 5), (9, 30), (11, 11), (1000, 2500)])
def test_psi_matches_numpy_recipe(seed, sizes):
    rng = np.random.default_rng(seed)
    x1 = rng.lognormal(size=sizes[0])
    x2 = rng.lognormal(0.3, 1.2, size=sizes[1])
    assert calculate_distance(x1, x2) == pytest.approx(psi_reference(x1, x2), rel=REL)


@hypothesis_settings
@given(samples | tied_samples, samples | tied_samples)
def test_psi_matches_numpy_recipe_property(x1, x2):
    psi = calculate_distance(x1, x2, "PSI")
    assert psi >= 0.0
    assert psi == pytest.approx(psi_reference(np.array(x1), np.array(x2)), rel=1e-10, abs=1e-12)
    if distinct_deciles(x1):  # ties, but no point mass: the bins of the duplicate-free edges
        assert psi == psi_without_masses(np.array(x1), np.array(x2))


# ---------------------------------------------------------------------------------------------------
# categorical forms


def test_categorical_hand_case_with_strings():
    # p: a .5, b .25, c .25, d 0;  q: a .25, b .5, c 0, d .25  (c only in x1, d only in x2)
    x1 = ["a", "a", "b", "c"]
    x2 = pd.Series(["a", "b", "b", "d"])
    # total variation: (.25 + .25 + .25 + .25) / 2
    assert calculate_distance(x1, x2, "WD1", "categorical") == pytest.approx(0.5, rel=REL)
    assert calculate_distance(x1, x2, "KS", "categorical") == pytest.approx(0.25, rel=REL)
    # .25 ln 2 + .25 ln 2 + (.25 - 1e-4) ln 2500 + (.25 - 1e-4) ln 2500
    assert calculate_distance(x1, x2, "PSI", "categorical") == pytest.approx(
        4.257031786505947, rel=REL)
    assert calculate_distance(x1, x2, samples_type="categorical") == pytest.approx(
        4.257031786505947, rel=REL)


def test_categorical_union_of_categories():
    # "z" appears only in x2: p_z = 0, q_z = 1/2; the shared "y" has p = 1, q = 1/2
    assert calculate_distance(["y"], ["y", "z"], "WD1", "categorical") == pytest.approx(0.5)
    assert calculate_distance(["y"], ["y", "z"], "KS", "categorical") == pytest.approx(0.5)
    expected = (1 - 0.5) * math.log(2) + (1e-4 - 0.5) * math.log(1e-4 / 0.5)
    assert calculate_distance(["y"], ["y", "z"], "PSI", "categorical") == pytest.approx(
        expected, rel=REL)
    # disjoint samples
    assert calculate_distance(["a", "b"], ["c"], "WD1", "categorical") == 1.0
    assert calculate_distance(["a", "b"], ["c"], "KS", "categorical") == 1.0


def test_categorical_numbers_and_equal_values_across_dtypes():
    # integer 1 in x1 and float 1.0 in x2 are one category
    x1 = np.array([1, 1, 2, 3])
    x2 = pd.Series([1.0, 2.0, 2.0, 4.0])
    # p: 1 .5, 2 .25, 3 .25, 4 0;  q: 1 .25, 2 .5, 3 0, 4 .25
    assert calculate_distance(x1, x2, "WD1", "categorical") == pytest.approx(0.5, rel=REL)
    assert calculate_distance(x1, x2, "KS", "categorical") == pytest.approx(0.25, rel=REL)
    assert calculate_distance(x1, x2, "PSI", "categorical") == pytest.approx(
        4.257031786505947, rel=REL)


def test_categorical_pandas_category_dtype():
    x1 = pd.Series(["a", "a", "b", "c"], dtype="category")
    x2 = pd.Series(["a", "b", "b", "d"], dtype=pd.CategoricalDtype(["a", "b", "d", "unused"]))
    assert calculate_distance(x1, x2, "WD1", "categorical") == pytest.approx(0.5, rel=REL)
    assert calculate_distance(x1, x2, "PSI", "categorical") == pytest.approx(
        4.257031786505947, rel=REL)


@pytest.mark.parametrize("samples_type", ["Numerical", "continuous", None, 0])
def test_any_other_samples_type_is_numerical(samples_type):
    x1, x2 = [0.0, 2.0], [1.0, 3.0]
    assert calculate_distance(x1, x2, "WD1", samples_type) == 1.0


@hypothesis_settings
@given(st.lists(st.sampled_from("abcde"), min_size=1, max_size=40),
       st.lists(st.sampled_from("cdefg"), min_size=1, max_size=40))
def test_categorical_forms_property(x1, x2):
    cats = sorted(set(x1) | set(x2))
    p = np.array([x1.count(c) for c in cats]) / len(x1)
    q = np.array([x2.count(c) for c in cats]) / len(x2)
    tv = calculate_distance(x1, x2, "WD1", "categorical")
    ks = calculate_distance(x1, x2, "KS", "categorical")
    psi = calculate_distance(x1, x2, "PSI", "categorical")
    assert tv == pytest.approx(0.5 * np.abs(p - q).sum(), rel=REL, abs=1e-15)
    assert ks == pytest.approx(np.abs(p - q).max(), rel=REL, abs=1e-15)
    pf, qf = np.maximum(p, 1e-4), np.maximum(q, 1e-4)
    assert psi == pytest.approx(np.sum((pf - qf) * np.log(pf / qf)), rel=REL, abs=1e-15)
    assert 0.0 <= ks <= tv * (1 + 1e-12) <= 1.0 + 1e-12


# ---------------------------------------------------------------------------------------------------
# missing values, empty samples, input types


@pytest.mark.parametrize("method", METHODS)
def test_numerical_missing_values_are_dropped(method):
    clean1, clean2 = [0.5, 3.0, 1.0, 2.0], [1.5, 4.0, 2.5]
    with_nan = [0.5, np.nan, 3.0, None, 1.0, 2.0]
    with_na = pd.Series([1.5, pd.NA, 4.0, 2.5], dtype="Float64")
    expected = calculate_distance(clean1, clean2, method)
    assert calculate_distance(with_nan, with_na, method) == expected
    assert calculate_distance([0.5, pd.NA, 3.0, None, 1.0, 2.0], [1.5, 4.0, 2.5], method) == expected
    assert calculate_distance(np.array(with_nan, dtype=float), clean2, method) == expected


@pytest.mark.parametrize("method", METHODS)
def test_categorical_missing_values_are_dropped(method):
    x1, x2 = ["a", "a", "b", "c"], ["a", "b", "b", "d"]
    expected = calculate_distance(x1, x2, method, "categorical")
    x1_missing = [None, "a", np.nan, "a", "b", pd.NA, "c"]
    x2_missing = pd.Series(["a", None, "b", "b", "d"], dtype="string")
    assert calculate_distance(x1_missing, x2_missing, method, "categorical") == expected


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("samples_type", ["numerical", "categorical"])
@pytest.mark.parametrize(
    "x1, x2",
    [([], [1.0, 2.0]), ([1.0, 2.0], []), ([], []), ([np.nan, None], [1.0]),
     ([1.0], pd.Series([pd.NA], dtype="Float64")), (np.array([]), np.array([np.nan]))],
)
def test_empty_sample_gives_nan(method, samples_type, x1, x2):
    assert math.isnan(calculate_distance(x1, x2, method, samples_type))


@pytest.mark.parametrize("method", METHODS)
def test_array_like_inputs_agree(method):
    values1 = [0.5, 3.0, 1.0, 2.0, 2.0]
    values2 = [1.5, 4.0, 2.5]
    expected = calculate_distance(np.array(values1), np.array(values2), method)
    variants = [
        (values1, values2),
        (tuple(values1), tuple(values2)),
        (pd.Series(values1, index=[10, 3, 7, 1, 0]), pd.Series(values2, index=list("xyz"))),
        (pd.Series([1, 6, 2, 4, 4], dtype="Int64") / 2, pd.array([1.5, 4.0, 2.5], dtype="Float64")),
        (pd.Index(values1), np.array(values2, dtype=np.float32)),
        (np.array(values1)[::-1], np.array(values2 + values2)[::2][:3]),  # strided views
    ]
    for x1, x2 in variants:
        assert calculate_distance(x1, x2, method) == pytest.approx(expected, rel=REL)


def test_integer_and_boolean_samples_are_numerical():
    assert calculate_distance([0, 2], [1, 3], "WD1") == 1.0
    assert calculate_distance(np.array([True, False]), np.array([True, True]), "WD1") == 0.5


def test_read_only_input_is_not_written():
    x1 = np.array([3.0, 1.0, 2.0])
    x1.flags.writeable = False
    calculate_distance(x1, [2.0, 5.0], "WD1")
    assert list(x1) == [3.0, 1.0, 2.0]


# ---------------------------------------------------------------------------------------------------
# infinite values: no crash, IEEE results


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    "x1, x2",
    [([np.inf], [np.inf]), ([-np.inf, np.inf], [0.0]), ([np.inf, 1.0, 2.0], [np.inf, -np.inf]),
     ([1.0, 2.0, 3.0], [np.inf] * 3), ([np.inf] * 20 + [0.0], [1.0, np.inf])],
)
def test_infinite_values_do_not_crash(method, x1, x2):
    result = calculate_distance(x1, x2, method)
    assert isinstance(result, float)


def test_infinite_values_results():
    assert calculate_distance([np.inf, 1.0], [1.0, 2.0], "KS") == ks_oracle([np.inf, 1.0], [1.0, 2.0])
    assert calculate_distance([0.0], [np.inf], "WD1") == np.inf
    # the mass at +inf is matched; the finite halves are 1 apart
    assert calculate_distance([0.0, np.inf], [1.0, np.inf], "WD1") == 0.5
    assert calculate_distance([np.inf, np.inf], [np.inf], "WD1") == 0.0
    assert calculate_distance([np.inf, np.inf], [np.inf], "KS") == 0.0
    assert calculate_distance([np.inf, np.inf], [np.inf], "PSI") == 0.0


# ---------------------------------------------------------------------------------------------------
# large inputs (the kernel runs without the GIL)


def test_large_inputs_from_threads():
    rng = np.random.default_rng(11)
    x1 = rng.normal(size=200_000)
    x2 = rng.normal(0.1, 1.0, size=150_000)
    expected = {m: calculate_distance(x1, x2, m) for m in METHODS}
    assert expected["WD1"] == pytest.approx(scipy.stats.wasserstein_distance(x1, x2), rel=1e-11)
    assert expected["KS"] == pytest.approx(ks_oracle(x1, x2), rel=REL)
    assert expected["PSI"] == pytest.approx(psi_reference(x1, x2), rel=1e-11)
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda m: (m, calculate_distance(x1, x2, m)), METHODS * 4))
    for m, value in results:
        assert value == expected[m]

    c1 = rng.integers(0, 50, size=100_000).astype(str)
    c2 = rng.integers(10, 60, size=80_000).astype(str)
    tv = calculate_distance(c1, c2, "WD1", "categorical")
    p = pd.Series(c1).value_counts(normalize=True)
    q = pd.Series(c2).value_counts(normalize=True)
    p, q = p.align(q, fill_value=0.0)
    assert tv == pytest.approx(0.5 * np.abs(p - q).sum(), rel=1e-12)


# Large samples take other routes than small ones (radix sort; PSI edges by bucketed selection instead
# of a full sort): shapes that stress them, against the oracles.
def _large_sample(kind, rng, size, shift):
    if kind == "normal":
        return rng.normal(shift, 1.0, size=size)
    if kind == "ties":  # few distinct values, many equal across the samples
        return rng.integers(0, 7, size=size).astype(float) + shift
    if kind == "narrow":  # every value shares its leading bits: one selection bucket holds them all
        return 1000.0 + rng.random(size) * 1e-6 * (1 + shift)
    if kind == "signed_zeros":  # -0.0 and 0.0 are one value
        return np.where(rng.random(size) < 0.5, -0.0, 0.0) + np.where(
            rng.random(size) < 0.3, rng.normal(shift, 1.0, size=size), 0.0)
    if kind == "wide":  # magnitudes over many binades, both signs
        return rng.standard_cauchy(size=size) * 10.0 ** rng.integers(-200, 200, size=size) + shift
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["normal", "ties", "narrow", "signed_zeros", "wide"])
@pytest.mark.parametrize("sizes", [(20_000, 30_000), (70_001, 1_500)])
def test_large_samples_match_oracles(kind, sizes):
    rng = np.random.default_rng(sum(map(ord, kind)))
    x1 = _large_sample(kind, rng, sizes[0], 0.0)
    x2 = _large_sample(kind, rng, sizes[1], 0.5)
    assert calculate_distance(x1, x2, "KS") == pytest.approx(ks_oracle(x1, x2), rel=REL)
    assert calculate_distance(x1, x2, "PSI") == pytest.approx(psi_reference(x1, x2), rel=1e-11)
    if kind != "wide":  # scipy's sum of magnitudes 1e200 apart has no reference accuracy
        assert calculate_distance(x1, x2, "WD1") == pytest.approx(
            scipy.stats.wasserstein_distance(x1, x2), rel=1e-11)


def test_large_samples_with_missing_and_infinite_values():
    rng = np.random.default_rng(12)
    x1 = rng.normal(size=40_000)
    x2 = rng.normal(0.2, 1.0, size=25_000)
    x1_dirty = x1.copy()
    x1_dirty[::7] = np.nan
    clean1 = x1_dirty[~np.isnan(x1_dirty)]
    for method in METHODS:
        assert calculate_distance(x1_dirty, x2, method) == calculate_distance(clean1, x2, method)
    x2_inf = np.concatenate([x2, [np.inf, -np.inf]])
    assert calculate_distance(x1, x2_inf, "KS") == pytest.approx(ks_oracle(x1, x2_inf), rel=REL)
    assert calculate_distance(x1, x2_inf, "PSI") == pytest.approx(psi_reference(x1, x2_inf), rel=REL)
    assert calculate_distance(x1, x2_inf, "WD1") == np.inf

"""calculate_distance and prediction_distance against baselines measured in the same run.

1. calculate_distance on 1,000,000 against 1,000,000 values:
   WD1 against scipy.stats.wasserstein_distance, KS against scipy.stats.ks_2samp (target: at least as
   fast, aim 2x), PSI against numpy's quantile + histogram on the same data (target: at least as fast),
   and PSI on a zero-inflated feature (its zeros a bin of their own) against the numpy recipe of that rule.
   Results equal to scipy's and numpy's within 1e-12 relative.
2. prediction_distance on 1,000,000 rows, 10 numerical features and 8 value pairs, against the 80
   calculate_distance calls on samples extracted beforehand (target: at most 1.3x); then the same
   with the pairs on two columns, whose groups take two passes over each feature column.

Run by hand:  PYTHONPATH=$(scripts/dev-build bench | tail -1) python3 benchmarks/bench_distance.py
"""
import os
import time
import warnings

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np  # noqa: E402
import scipy.stats  # noqa: E402
from sklearn.base import BaseEstimator, ClassifierMixin  # noqa: E402

from zelqa.diagnoser.fairness import Fairness  # noqa: E402
from zelqa.diagnoser.utils import calculate_distance  # noqa: E402

N = 1_000_000
REPEAT = 5
N_FEATURES = 10
N_PAIRS = 8


def best_of(fn, repeat=REPEAT):
    """The fastest of `repeat` runs (the machine may be shared) and the last result."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def interleaved(a, b, repeat=REPEAT):
    """Best times of two functions measured in turn, so that load changes hit both alike."""
    ta = tb = float("inf")
    ra = rb = None
    for _ in range(repeat):
        t, ra = best_of(a, 1)
        ta = min(ta, t)
        t, rb = best_of(b, 1)
        tb = min(tb, t)
    return ta, ra, tb, rb


def ks_scipy(x1, x2):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return scipy.stats.ks_2samp(x1, x2).statistic


def psi_numpy(x1, x2):
    edges = np.unique(np.quantile(x1, np.arange(1, 10) / 10))
    bins = np.concatenate([[-np.inf], edges, [np.inf]])
    p = np.histogram(x1, bins)[0] / len(x1)
    q = np.histogram(x2, bins)[0] / len(x2)
    p, q = np.maximum(p, 1e-4), np.maximum(q, 1e-4)
    return float(np.sum((p - q) * np.log(p / q)))


def psi_numpy_point_masses(x1, x2):
    """The PSI rule where a value two or more deciles fall on gets a bin of its own."""
    deciles = np.quantile(x1, np.arange(1, 10) / 10)
    edges, shared = np.unique(deciles, return_counts=True)
    masses = edges[shared >= 2]
    bins = len(edges) + len(masses) + 1

    def proportions(x):
        codes = np.searchsorted(edges, x, side="right") + np.searchsorted(masses, x, side="left")
        return np.bincount(codes, minlength=bins) / len(x)

    p, q = np.maximum(proportions(x1), 1e-4), np.maximum(proportions(x2), 1e-4)
    return float(np.sum((p - q) * np.log(p / q)))


def zero_inflated(rng, share_of_zeros, size):
    return np.where(rng.random(size) < share_of_zeros, 0.0, rng.lognormal(8.0, 1.0, size=size))


def bench_calculate_distance():
    rng = np.random.default_rng(0)
    x1 = rng.normal(size=N)
    x2 = rng.standard_t(5, size=N) * 1.1 + 0.05
    z1, z2 = zero_inflated(rng, 0.92, N), zero_inflated(rng, 0.84, N)
    print(f"calculate_distance, {N:,} vs {N:,} values (best of {REPEAT}, interleaved)")
    print(f"  {'method':6} {'baseline':32} {'ours ms':>9} {'base ms':>9} {'speed-up':>9} {'rel. diff':>10}")
    cases = [
        ("WD1", "scipy.stats.wasserstein_distance", lambda: scipy.stats.wasserstein_distance(x1, x2)),
        ("KS", "scipy.stats.ks_2samp", lambda: ks_scipy(x1, x2)),
        ("PSI", "numpy quantile + histogram", lambda: psi_numpy(x1, x2)),
    ]
    for method, name, baseline in cases:
        ours_t, ours, base_t, base = interleaved(lambda: calculate_distance(x1, x2, method), baseline)
        rel = abs(ours - base) / abs(base)
        print(f"  {method:6} {name:32} {ours_t * 1e3:9.1f} {base_t * 1e3:9.1f} {base_t / ours_t:8.2f}x {rel:10.1e}")
    ours_t, ours, base_t, base = interleaved(lambda: calculate_distance(z1, z2, "PSI"),
                                             lambda: psi_numpy_point_masses(z1, z2))
    rel = abs(ours - base) / abs(base)
    print(f"  {'PSI':6} {'zero-inflated, numpy recipe':32} {ours_t * 1e3:9.1f} {base_t * 1e3:9.1f} "
          f"{base_t / ours_t:8.2f}x {rel:10.1e}")


class ConstantClassifier(ClassifierMixin, BaseEstimator):
    """Predictions do not enter the distances: a stand-in model that costs nothing to fit."""

    def predict_proba(self, x):
        return np.full((len(x), 2), 0.5)


def fitted_fairness(two_columns=False):
    """8 value pairs on one column; or 4 on each of two columns, whose groups together hold twice the
    rows of df, so that their samples take two passes over each feature column."""
    rng = np.random.default_rng(1)
    features = [f"x{i}" for i in range(N_FEATURES)]
    x = rng.normal(size=(N, N_FEATURES))
    half = N_PAIRS // 2
    x[:, 0] = rng.integers(0, (half if two_columns else N_PAIRS) + 1, size=N)  # value 0 against the rest
    x[:, 1] = rng.integers(0, half + 1, size=N)
    y = rng.integers(0, 2, size=N).astype(float)
    meta = {name: {"type": "numerical"} for name in features}
    fair = Fairness(ConstantClassifier(), features, "y", feature_types=meta)
    fair.fit(x, y)
    for column in ["x0", "x1"] if two_columns else ["x0"]:
        fair.add_reference(column, (-0.5, 0.5))
        for k in range(1, (half if two_columns else N_PAIRS) + 1):
            fair.add_protected(column, (k - 0.5, k + 0.5))
    return fair, features, meta


def bench_prediction_distance(two_columns=False):
    fair, features, meta = fitted_fairness(two_columns)
    df = fair.df
    samples = []
    for ref, pro in zip(fair.reference_groups, fair.protected_groups):
        ref_rows, pro_rows = df[ref].to_numpy() == 1, df[pro].to_numpy() == 1
        for name in features:
            values = df[name].to_numpy()
            samples.append((values[ref_rows], values[pro_rows], meta[name]["type"]))
    n_ref = int((df[fair.reference_groups[0]] == 1).sum())
    where = "4 on each of two columns" if two_columns else "one column"
    print(f"\nprediction_distance, {N:,} rows, {N_FEATURES} numerical features, {N_PAIRS} value pairs, {where} "
          f"(reference {n_ref:,} rows, each protected group about {n_ref:,})")
    print(f"  {'method':6} {'ours ms':>9} {'80 calls ms':>12} {'ratio':>7}  (target <= 1.3)")
    for method in ["PSI", "WD1", "KS"]:
        def calls():
            return [calculate_distance(a, b, method=method, samples_type=t) for a, b, t in samples]

        ours_t, result, base_t, expected = interleaved(lambda: fair.prediction_distance(method), calls)
        got = [v for _, values in result["value"]["distance_value"] for v in values]
        assert got == expected, "prediction_distance differs from the calls it stands for"
        print(f"  {method:6} {ours_t * 1e3:9.1f} {base_t * 1e3:12.1f} {ours_t / base_t:7.2f}")


if __name__ == "__main__":
    bench_calculate_distance()
    bench_prediction_distance()
    bench_prediction_distance(two_columns=True)

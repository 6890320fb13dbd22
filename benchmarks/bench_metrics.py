"""metrics_calculation on 1,000,000 rows and 8 group pairs, against two baselines measured in the same run.

1. A plain pandas/numpy implementation of the same steps (masks, weighted sums, groupby/merge per segment).
   Target: at least 10x faster per segment, 5x on the whole data; results equal within 1e-12 relative.
2. One numpy pass that only sums the arrays the metric reads (outcome, label and the two weight columns of
   every pair).  Target: at most 2x that time.
3. Text segment frames (pyarrow and python string storage, object columns) against the same segments as
   float codes.  Target: at most 1.5x the float codes' time.

Run by hand:  PYTHONPATH=$(scripts/dev-build bench | tail -1) python3 benchmarks/bench_metrics.py
"""
import os
import sys
import time
from pathlib import Path
from types import SimpleNamespace

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.linear_model import LinearRegression, LogisticRegression  # noqa: E402
from sklearn.pipeline import FeatureUnion, Pipeline  # noqa: E402
from sklearn.preprocessing import FunctionTransformer  # noqa: E402

from zelqa.diagnoser.fairness import Fairness  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "diagnoser" / "fairness"))
from reference import close, pandas_ratio, pandas_smd  # noqa: E402

N = 1_000_000
REPEAT = 5
FAST_REPEAT = 15
FEATURES = ["cat", "num", "age", "seg", "x"]
META = {"cat": {"type": "categorical"}, "num": {"type": "numerical"}, "age": {"type": "numerical"},
        "seg": {"type": "categorical"}, "x": {"type": "numerical"}}


# ---- baseline: the same steps in plain pandas/numpy (the tests' reference) ---------------------------

def baseline(f, metric, segment):
    df = f.df
    if metric == "standardized_mean_difference":
        outcome = df["Prediction"]
    else:
        outcome = (df["Prediction"] >= 0.5).astype(int)
    label = df[f.target_name]
    out = []
    for r, p in zip(f.reference_groups, f.protected_groups):
        ref, pro = df[r].values, df[p].values
        if metric == "standardized_mean_difference":
            out.append(pandas_smd(outcome, ref, pro, segment))
        else:
            out.append(pandas_ratio(metric, outcome, ref, pro, label, segment=segment))
    return out


def numpy_pass(f, metric):
    df = f.df
    total = df["Prediction"].values.sum()
    if metric != "standardized_mean_difference":
        total += df[f.target_name].values.sum()
    for r, p in zip(f.reference_groups, f.protected_groups):
        total += df[r].values.sum() + df[p].values.sum()
    return total


# ---- data ---------------------------------------------------------------------------------------------

def make_data(rng):
    x = np.column_stack([
        rng.integers(0, 5, N).astype(float),      # cat: value groups
        rng.uniform(0, 100, N),                   # num: range groups
        rng.uniform(18, 80, N),                   # age: range groups
        rng.integers(0, 10, N).astype(float),     # seg: the 10 segments
        rng.normal(size=N),
    ])
    score = x[:, 4] + 0.01 * (x[:, 1] - 50) + 0.3 * (x[:, 0] == 2)
    return x, score


def register(f, rng):
    f.add_reference(column="cat", reference=0.0)
    for v in (1.0, 2.0, 3.0, 4.0):
        f.add_protected(column="cat", protected=v)
    f.add_reference(column="num", reference=(0, 50))
    f.add_protected(column="num", protected=(50, 100))
    f.add_reference(column="age", reference=(18, 40))
    f.add_protected(column="age", protected=(40, 80))
    for i in range(2):
        f.df[f"w{i}r"] = rng.random(N)
        f.df[f"w{i}p"] = rng.random(N)
        f.add_weighted_pair(f"w{i}r", f"w{i}p", f"W{i}")
    assert len(f.protected_groups) == 8, f.protected_groups


def segment_frames(df):
    codes = df["seg"].values.copy()
    float_codes = pd.DataFrame({"Segment Index": codes, "Segment": codes + 0.5})
    text = codes.astype(int).astype(str)
    labels = np.char.add("bin", text)
    frames = {"float codes": float_codes}
    # pandas' two text storages, and plain object columns
    for name, dtype in [("arrow", pd.StringDtype("pyarrow")), ("python", pd.StringDtype("python")),
                        ("object", object)]:
        frames[f"text {name}"] = pd.DataFrame({"Segment Index": pd.Series(text, dtype=dtype),
                                               "Segment": pd.Series(labels, dtype=dtype)})
    return frames


# ---- measuring ----------------------------------------------------------------------------------------

def best_time(fn, repeat=REPEAT):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def same(got, want, scale=0.0):
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if type(g) is not type(w):
            return False
        if isinstance(w, np.ndarray):
            if g.shape != w.shape or g.dtype != w.dtype:
                return False
            if not all(gr[0] == wr[0] and gr[1] == wr[1] and close(gr[2], wr[2], scale) for gr, wr in zip(g, w)):
                return False
        elif not close(g, w, scale):
            return False
    return True


def run(f, metric, segment, name, float_time=None):
    # the fast calls get more runs: on a shared machine their best of five still wanders
    ours, got = best_time(lambda: f.metrics_calculation(metric, segment=segment), FAST_REPEAT)
    base, want = best_time(lambda: baseline(f, metric, segment))
    npass, _ = best_time(lambda: numpy_pass(f, metric), FAST_REPEAT)
    # The difference of two close means cancels: there numpy's plain pairwise sums are off by a few
    # 1e-12 relative (the compensated sums agree with math.fsum), so the SMD is compared at the scale
    # of the means it subtracts.
    scale = 0.0
    if metric == "standardized_mean_difference":
        y = f.df["Prediction"]
        scale = abs(y.mean()) / y.std() * 100
    ok = same(got, want, scale)
    against_float = "" if float_time is None else f"   float codes {ours / float_time:5.2f}x its time"
    print(f"{metric:30s} {name:24s} {ours * 1e3:8.1f} ms   pandas {base / ours:6.1f}x faster   "
          f"numpy pass {ours / npass:5.2f}x its time   identical: {ok}{against_float}")
    return ok, ours


def main():
    rng = np.random.default_rng(0)
    x, score = make_data(rng)
    y_class = (score + rng.normal(size=N) > 0).astype(float)
    clf = LogisticRegression().fit(x[:20000], y_class[:20000])
    fc = Fairness(clf, FEATURES, "y", META)
    fc.fit(x, y_class)
    register(fc, rng)

    y_reg = 3 * score + rng.normal(size=N) + 10
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([("identity", FunctionTransformer())]))]))])
    chain.fit(y_reg[:10].reshape(-1, 1))
    reg = LinearRegression().fit(x[:20000], y_reg[:20000])
    fr = Fairness(reg, FEATURES, "y", META, SimpleNamespace(transformer_=chain))
    fr.fit(x, y_reg)
    register(fr, rng)

    frames = segment_frames(fc.df)
    print(f"{N:,} rows, 8 group pairs (4 value, 2 range, 2 weighted), best of {FAST_REPEAT} ({REPEAT} for pandas)")
    ok = True
    for f, metric in [(fc, "adverse_impact_ratio"), (fc, "recall_ratio"), (fr, "standardized_mean_difference")]:
        ok &= run(f, metric, None, "whole data")[0]
        float_time = None
        for name, frame in frames.items():
            good, seconds = run(f, metric, frame, f"10 segments, {name}", float_time)
            ok &= good
            float_time = float_time or seconds  # the float codes come first
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

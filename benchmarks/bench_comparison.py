"""FairnessComp on 1,000,000 rows and 3 models, each figure against a baseline measured in the same run.

1. Equal-count binning of one numeric column into 10 bins (segmented's frame step, one model, no
   pairs, metric call replaced by a no-op) vs one numpy.argsort(kind="stable") of that column.
   Target: at most 1.5x.
2. segmented for 3 models, 10 bins, one pair vs the three models' own metrics_calculation calls with the
   segment frame prepared beforehand.  Target: at most 1.2x.
3. The same segmented vs a plain pandas transcription of the same steps (argsort, runs, labels,
   groupby/merge per segment).  Target: at least 10x faster, same results.
4. FairnessComp.metrics for 3 models vs the three metrics_calculation calls.  Target: at most 1.1x.
5. What the group pairs add to a metrics call: their checks against every model and their registration
   on every model (segmented shares both), measured as metrics with the metric calls replaced by a
   no-op, with the pair against without it, vs the three metrics_calculation calls.  Target: at most
   0.02x, nothing a metrics or segmented call would show.

The models share one data frame of untransformed data (ori_x), as FairnessComp is meant to be used.
Every figure is the best of REPEAT runs, the garbage collector paused while timing (as timeit does).

Run by hand:  PYTHONPATH=$(scripts/dev-build bench | tail -1) python3 benchmarks/bench_comparison.py
"""
import contextlib
import gc
import io
import os
import sys
import time

os.environ.setdefault("MPLBACKEND", "Agg")
# idle BLAS threads left by the model fits spin and take cores from the timed code
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402

from zelqa.diagnoser.fairness import FairnessComp  # noqa: E402

N = 1_000_000
BINS = 10
REPEAT = 7
FEATURES = ["sex", "age", "income"]
META = {"sex": {"type": "categorical"}, "age": {"type": "numerical"}, "income": {"type": "numerical"}}
PAIR = (["sex"], [0.0], [1.0])


def best(fn, repeat=REPEAT):
    """Best time of `repeat` runs, with the cyclic garbage collector paused as timeit does."""
    times = []
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
        finally:
            gc.enable()
    return min(times)


def quiet(fn):
    """Repeated pairs print their refusal once per model; keep the output out of the timing."""
    def run():
        with contextlib.redirect_stdout(io.StringIO()):
            return fn()
    return run


def build():
    rng = np.random.default_rng(0)
    x = np.column_stack([rng.integers(0, 2, N), rng.integers(18, 90, N), rng.lognormal(10, 1, N)]).astype(float)
    y = (0.02 * x[:, 1] + rng.normal(size=N) > 1.2).astype(float)
    ori = pd.DataFrame(x, columns=FEATURES).assign(t=y)
    models = {f"m{i}": LogisticRegression(C=10.0 ** -i).fit(x[:20_000], y[:20_000]) for i in range(3)}
    comp = FairnessComp(models, {m: FEATURES for m in models}, {m: "t" for m in models}, META)
    comp.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori)
    quiet(lambda: comp.metrics(*PAIR))()
    return comp


def capture_frames(comp, feature):
    frames = {}
    for m, f in comp.fairness_dict.items():
        f.metrics_calculation = lambda _m=m, **kw: frames.setdefault(_m, kw["segment"]) is None or []
    quiet(lambda: comp.segmented(*PAIR, segmented_feature=feature, bins=BINS))()
    for f in comp.fairness_dict.values():
        del f.metrics_calculation
    return frames


# ---- baseline: the same steps in plain pandas/numpy --------------------------------------------

def pandas_frame(values, bins, name):
    order = np.argsort(values, kind="stable")
    n = len(values)
    cut, left = n // bins, n % bins
    index = np.zeros(n).astype(str).astype(object)
    label = index.copy()
    end = 0
    for i in range(bins):
        start, end = end, end + (cut + 1 if i < left else cut)
        rows = order[start:end]
        lower, upper = np.round(values[rows[0]], 2), np.round(values[rows[-1]], 2)
        index[rows] = str(i)
        label[rows] = f"{lower}<={name}{'<=' if i == bins - 1 else '<'}{upper}"
    return pd.DataFrame({"Segment Index": index, "Segment": label}, dtype=object)


def pandas_air(outcome, ref, pro, segment):
    data = pd.concat([pd.Series(pro, name="protected"), pd.Series(ref, name="reference"), segment], axis=1)

    def grouped(mask, column, name):
        rows = data if mask is None else data[mask]
        t = rows.groupby("Segment Index")[column].sum().reset_index()
        t.columns = ["Segment Index", name]
        return t

    fav = outcome == 1
    t = pd.merge(grouped(fav, "protected", "pro_fav"), grouped(None, "protected", "pro_sample"),
                 on="Segment Index", how="outer")
    t = pd.merge(t, grouped(fav, "reference", "ref_fav"), on="Segment Index", how="outer")
    t = pd.merge(t, grouped(None, "reference", "ref_sample"), on="Segment Index", how="outer").fillna(0)
    metrics = t.apply(lambda r: (r["pro_fav"] / r["pro_sample"]) / (r["ref_fav"] / r["ref_sample"])
                      if r["pro_fav"] != 0 and r["ref_fav"] != 0 else 0, axis=1).rename("metrics")
    seg = segment.drop_duplicates().reset_index(drop=True).sort_values("Segment Index")
    joined = pd.merge(seg, t, on="Segment Index")
    return pd.concat([joined, metrics], axis=1)[["Segment Index", "Segment", "metrics"]].values


def pandas_segmented(comp, feature):
    result = {}
    for m, f in comp.fairness_dict.items():
        df = f.df
        segment = pandas_frame(df[feature].to_numpy(), BINS, feature)
        outcome = (df["Prediction"] >= 0.5).astype(int)
        result[m] = [pandas_air(outcome, df[r].values, df[p].values, segment)
                     for r, p in zip(f.reference_groups, f.protected_groups)]
    return result


def same(a, b):
    assert list(a) == list(b)
    for m in a:
        for x, y in zip(a[m], b[m]):
            assert x[:, 0].tolist() == y[:, 0].tolist() and x[:, 1].tolist() == y[:, 1].tolist()
            np.testing.assert_allclose(x[:, 2].astype(float), y[:, 2].astype(float), rtol=1e-12)


def main():
    comp = build()
    feature = "income"
    values = comp.fairness_dict["m0"].df[feature].to_numpy()
    figures = []

    # 1. binning alone: one model, no pairs, a no-op metric call
    single = FairnessComp({"m0": comp.estimator["m0"]}, {"m0": FEATURES}, {"m0": "t"}, META)
    single.fairness_dict["m0"] = comp.fairness_dict["m0"]
    noop = comp.fairness_dict["m0"]
    noop.metrics_calculation = lambda **kw: []
    t_bin = best(lambda: single.segmented(segmented_feature=feature, bins=BINS))
    del noop.metrics_calculation
    t_argsort = best(lambda: np.argsort(values, kind="stable"))
    figures.append(("equal-count binning (frame) / numpy stable argsort", t_bin / t_argsort, "<= 1.5"))

    # 2. segmented vs the metric calls on prepared frames
    frames = capture_frames(comp, feature)
    t_seg = best(quiet(lambda: comp.segmented(*PAIR, segmented_feature=feature, bins=BINS)))
    t_calls = best(lambda: [f.metrics_calculation("adverse_impact_ratio", segment=frames[m])
                            for m, f in comp.fairness_dict.items()])
    figures.append(("segmented / metrics_calculation with prepared frames", t_seg / t_calls, "<= 1.2"))

    # 3. segmented vs plain pandas, same results
    ours = quiet(lambda: comp.segmented(*PAIR, segmented_feature=feature, bins=BINS))()
    theirs = pandas_segmented(comp, feature)
    same(ours, theirs)
    t_pandas = best(lambda: pandas_segmented(comp, feature), repeat=2)
    figures.append(("plain pandas / segmented (speed-up)", t_pandas / t_seg, ">= 10"))

    # 4. metrics vs the metric calls
    t_metrics = best(quiet(lambda: comp.metrics(*PAIR)))
    t_whole = best(lambda: [f.metrics_calculation("adverse_impact_ratio") for f in comp.fairness_dict.values()])
    figures.append(("FairnessComp.metrics / metrics_calculation calls", t_metrics / t_whole, "<= 1.1"))

    # 5. the pairs' checks and registration alone
    for f in comp.fairness_dict.values():
        f.metrics_calculation = lambda **kw: []
    t_pairs = best(quiet(lambda: comp.metrics(*PAIR)), repeat=5 * REPEAT)
    t_none = best(quiet(lambda: comp.metrics()), repeat=5 * REPEAT)
    for f in comp.fairness_dict.values():
        del f.metrics_calculation
    figures.append(("pair checks and registration / metrics_calculation calls", max(t_pairs - t_none, 0) / t_whole,
                    "<= 0.02"))

    print(f"{N:,} rows, {len(comp.fairness_dict)} models, {BINS} bins, best of {REPEAT}")
    for name, ratio, target in figures:
        print(f"  {name:<58} {ratio:7.3f}x   (target {target})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

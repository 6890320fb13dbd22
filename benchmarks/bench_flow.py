"""The whole analysis at 1,000,000 and 10,000,000 rows: fit with ori_x, 8 group pairs (4 value pairs on a
text column, 2 range pairs, 2 weighted pairs), the seven ratios on the whole data and per 10 segments, and
the metric tables where they exist.

Every step's time is printed against one numpy pass (np.sum over a float64 column of the same length,
measured in the same run); registrations also against pandas' own way of making the same column.  fit is
set against a pandas concat of ori_x and the prediction plus the model's predict_proba.  Peak memory
(tracemalloc: numpy and Python allocations; pyarrow's own pool is not traced) is set against the size of
the final df.

Targets: a registration at most 5x one numpy pass (10x on text, either string storage); fit within 2x its
baseline; the flow's peak within 1.5x the size of df.

Run by hand:  PYTHONPATH=$(scripts/dev-build bench | tail -1) python3 benchmarks/bench_flow.py [rows ...]
"""
import gc
import os
import sys
import time
import tracemalloc

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402

from zelqa.diagnoser.fairness import Fairness  # noqa: E402

REPEAT = 3
RATIOS = ["adverse_impact_ratio", "precision_ratio", "recall_ratio", "false_positive_rate_ratio",
          "false_negative_rate_ratio", "negative_predictive_value_ratio", "true_negative_rate_ratio"]
META = {"race": {"type": "categorical"}, "age": {"type": "numerical"}}


def best(f, repeat=REPEAT):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def make_data(n, storage, rng):
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] + rng.normal(size=n) > 0).astype(float)
    races = np.array(["W", "B", "A", "H", "O"], dtype=object)[rng.integers(0, 5, n)]
    text = pd.StringDtype(storage, na_value=np.nan)
    ori = pd.DataFrame({
        "race": pd.Series(races, dtype=text),
        "age": rng.integers(18, 90, n),
        "income": rng.lognormal(10, 1, n),
        **{f"f{i}": x[:, i] for i in range(3)},
        "w_ref": rng.random(n),
        "w_pro": rng.random(n),
        "region": rng.integers(0, 10, n).astype(float),
        "target": y,
    })
    model = LogisticRegression().fit(x[:10_000], y[:10_000])
    return x, y, ori, model


def timed(label, seconds, unit, extra=""):
    print(f"  {label:<52} {seconds * 1e3:9.1f} ms  {seconds / unit:7.1f}x numpy pass{extra}")


def flow(n, storage, seed=0):
    rng = np.random.default_rng(seed)
    x, y, ori, model = make_data(n, storage, rng)
    column = ori["income"].to_numpy()
    unit = best(lambda: np.sum(column), 7)
    print(f"\n{n:,} rows, {storage} string storage; one numpy pass {unit * 1e3:.2f} ms")

    gc.collect()
    tracemalloc.start()
    tracemalloc.reset_peak()
    base_traced = tracemalloc.get_traced_memory()[0]

    f = Fairness(model, ["f0", "f1", "f2"], "target", META)
    t_fit = best(lambda: f.fit(x, y, ori_x=ori), 1)
    t_concat = best(lambda: pd.concat((ori, pd.Series(model.predict_proba(x)[:, -1], name="Prediction")),
                                      axis=1), 1)
    timed("fit with ori_x", t_fit, unit, f"   {t_fit / t_concat:5.2f}x concat + predict_proba")

    steps = [("add_reference race W", lambda: f.add_reference("race", "W"))]
    steps += [(f"add_protected race {v}", lambda v=v: f.add_protected("race", v)) for v in ["B", "A", "H", "O"]]
    steps += [("add_reference age (18, 30)", lambda: f.add_reference("age", (18, 30))),
              ("add_protected age (30, 50)", lambda: f.add_protected("age", (30, 50))),
              ("add_protected age (50, 90)", lambda: f.add_protected("age", (50, 90))),
              ("add_weighted_pair w_ref/w_pro", lambda: f.add_weighted_pair("w_ref", "w_pro")),
              ("add_weighted_pair w_ref/w_pro (B)", lambda: f.add_weighted_pair("w_ref", "w_pro", "B"))]
    race, age = ori["race"], ori["age"]
    pandas_way = {
        "race": lambda v: pd.concat((f.df, pd.DataFrame({"g": (race == v).to_numpy("float64", na_value=0.0)})),
                                    axis=1),
        "age": lambda lo, hi: pd.concat((f.df, pd.DataFrame(
            {"g": ((age > lo) & (age < hi)).to_numpy("float64", na_value=0.0)})), axis=1),
    }
    for label, step in steps:
        t = best(step, 1)
        extra = ""
        if label.startswith("add_") and " race " in label:
            extra = f"   pandas {best(lambda: pandas_way['race'](label[-1])) / t:5.1f}x slower"
        elif " age " in label:
            lo, hi = eval(label.split("age ")[1])
            extra = f"   pandas {best(lambda: pandas_way['age'](lo, hi)) / t:5.1f}x slower"
        timed(label, t, unit, extra)
    assert len(f.protected_groups) == 8, f.protected_groups

    deciles = pd.qcut(f.df["income"], 10, labels=False)
    segment = pd.DataFrame({"Segment Index": deciles, "Segment": deciles.map(lambda d: f"decile {d}")})
    results = {}
    for metric in RATIOS:
        results[metric] = f.metrics_calculation(metric)
    t_whole = best(lambda: [f.metrics_calculation(m) for m in RATIOS], 1)
    timed("seven ratios, whole data, 8 pairs", t_whole, unit)
    t_seg = best(lambda: [f.metrics_calculation(m, segment=segment) for m in RATIOS], 1)
    timed("seven ratios, 10 segments, 8 pairs", t_seg, unit)
    if hasattr(Fairness, "metrics_table"):
        t_tab = best(lambda: [f.metrics_table(results[m], m, return_data=True) for m in RATIOS], 1)
        timed("seven metric tables", t_tab, unit)

    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    df_size = int(f.df.memory_usage(index=True, deep=False).sum())
    inputs = x.nbytes + y.nbytes + int(ori.memory_usage(index=True, deep=False).sum())
    flow_peak = peak - base_traced
    print(f"  final df {df_size / 2**20:,.0f} MiB; peak allocated during the flow {flow_peak / 2**20:,.0f} MiB "
          f"= {flow_peak / df_size:.2f}x df; with the inputs it shares "
          f"{(flow_peak + inputs) / df_size:.2f}x df")


if __name__ == "__main__":
    sizes = [int(float(a)) for a in sys.argv[1:]] or [1_000_000, 10_000_000]
    for n in sizes:
        for storage in ("python", "pyarrow"):
            flow(n, storage)

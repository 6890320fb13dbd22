"""The whole analysis at 1,000,000 and 10,000,000 rows: fit with ori_x, 8 group pairs (4 value pairs on a
text column, 2 range pairs, 2 weighted pairs), the seven ratios on the whole data and per 10 segments, and
the metric tables where they exist.

Two passes over the flow for each size and string storage:
- timing, with tracemalloc off (it hooks every allocation and slows Python code many times over): every
  step's time against one numpy pass, each registration in the flow also beside numpy writing a new
  column it keeps (the cost of first touching memory, which some machines make far above a pass) (np.sum over a float64 column of the same length, measured in the
  same run); each registration also alone, best of several on a fresh object, against pandas' own way
  of making the same column; fit against a pandas concat of ori_x and the prediction plus the model's
  predict_proba.  The collector is paused while a step runs, as the other benchmarks do.
- memory, the same flow once under tracemalloc (numpy and Python allocations; pyarrow's own pool is
  reported apart): the peak against the size of the final df.

A weighted pair alone is also set beside the two float copies of its weight columns that it registers
(numpy copying each into new memory) and beside pandas' own way of registering them (`df[name] =
df[column].astype(float)`, which pandas 3 makes without copying a float column): what it costs beyond
the latter is its checks of the weights, one native pass over each column, given in numpy passes.  Both
for weights of one sign and for weights of both signs (which warn, and are summed).

Targets: a registration at most 5x one numpy pass (10x on text, either string storage); a weighted pair
at most 2x the two float copies, its checks at most 1.5 numpy passes a column (also for weights of both
signs, which the pass counts and sums from the first one below 0); fit within 2x its baseline; the flow's
peak within 1.5x the size of df.

Run by hand:  PYTHONPATH=$(scripts/dev-build bench | tail -1) python3 benchmarks/bench_flow.py [rows ...]
"""
import gc
import os
import sys
import tracemalloc
import warnings

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402

from timing import best  # noqa: E402
from zelqa.diagnoser.fairness import Fairness  # noqa: E402

try:
    import pyarrow as pa  # noqa: E402
except ImportError:  # pragma: no cover - the pyarrow storage is then skipped
    pa = None

RATIOS = ["adverse_impact_ratio", "precision_ratio", "recall_ratio", "false_positive_rate_ratio",
          "false_negative_rate_ratio", "negative_predictive_value_ratio", "true_negative_rate_ratio"]
META = {"race": {"type": "categorical"}, "age": {"type": "numerical"}}
VALUE_PAIRS = ("W", ["B", "A", "H", "O"])
RANGE_PAIRS = ((18, 30), [(30, 50), (50, 90)])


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
        "w_signed": rng.random(n) - 0.25,
        "region": rng.integers(0, 10, n).astype(float),
        "target": y,
    })
    model = LogisticRegression().fit(x[:10_000], y[:10_000])
    return x, y, ori, model


def steps(f):
    out = []
    for column, (ref, pros) in [("race", VALUE_PAIRS), ("age", RANGE_PAIRS)]:
        out += [(f"add_reference {column} {ref}", lambda c=column, v=ref: f.add_reference(c, v))]
        out += [(f"add_protected {column} {v}", lambda c=column, v=v: f.add_protected(c, v)) for v in pros]
    out += [("add_weighted_pair w_ref/w_pro", lambda: f.add_weighted_pair("w_ref", "w_pro")),
            ("add_weighted_pair w_ref/w_pro (B)", lambda: f.add_weighted_pair("w_ref", "w_pro", "B"))]
    return out


def segments(f):
    deciles = pd.qcut(f.df["income"], 10, labels=False)
    return pd.DataFrame({"Segment Index": deciles, "Segment": deciles.map(lambda d: f"decile {d}")})


def timed(label, seconds, unit, extra=""):
    print(f"  {label:<40} {seconds * 1e3:9.2f} ms  {seconds / unit:6.1f}x numpy pass{extra}")


def time_flow(n, storage, seed=0):
    rng = np.random.default_rng(seed)
    x, y, ori, model = make_data(n, storage, rng)
    column = ori["income"].to_numpy()
    unit = best(lambda: np.sum(column), 9)
    print(f"\n{n:,} rows, {storage} string storage; one numpy pass {unit * 1e3:.2f} ms; timing (no tracemalloc)")

    f = Fairness(model, ["f0", "f1", "f2"], "target", META)
    t_fit = best(lambda: f.fit(x, y, ori_x=ori), 3)
    t_concat = best(lambda: pd.concat((ori, pd.Series(model.predict_proba(x)[:, -1], name="Prediction")),
                                      axis=1), 3)
    timed("fit with ori_x", t_fit, unit, f"   {t_fit / t_concat:5.2f}x concat + predict_proba")
    fitted = f.df

    # each registration alone: a fresh object on the fitted df (the protected ones after their reference)
    race, age = fitted["race"], fitted["age"]

    def fresh(column=None, reference=None):
        def make():
            g = Fairness(model, ["f0", "f1", "f2"], "target", META)
            g.df, g.sample_weight = fitted, None
            if column is not None:
                g.add_reference(column, reference)
            return g
        return make

    def pandas_way(mask):
        return pd.concat((fitted, pd.DataFrame({"g": mask.to_numpy("float64", na_value=0.0)})), axis=1)

    print("  registrations alone (best of several, fresh object):")
    ref, pros = VALUE_PAIRS
    for kind, value in [("reference", ref), ("protected", pros[0])]:
        setup = fresh() if kind == "reference" else fresh("race", ref)
        t = best(lambda g: getattr(g, f"add_{kind}")("race", value), setup=setup)
        t_pd = best(lambda: pandas_way(race == value))
        timed(f"add_{kind} race {value!r}", t, unit, f"   pandas {t_pd / t:5.1f}x slower")
    ref, pros = RANGE_PAIRS
    for kind, value in [("reference", ref), ("protected", pros[0])]:
        setup = fresh() if kind == "reference" else fresh("age", ref)
        t = best(lambda g: getattr(g, f"add_{kind}")("age", value), setup=setup)
        t_pd = best(lambda: pandas_way((age > value[0]) & (age < value[1])))
        timed(f"add_{kind} age {value}", t, unit, f"   pandas {t_pd / t:5.1f}x slower")

    # a weighted pair on a shallow copy of the fitted df: it writes its two columns into the frame itself
    def weighted_fresh():
        g = Fairness(model, ["f0", "f1", "f2"], "target", META)
        g.df, g.sample_weight = fitted.copy(deep=False), None
        return g

    def pandas_pair(d, ref):
        d["By Weights:" + ref] = d[ref].astype(float)
        d["By Weights:w_pro"] = d["w_pro"].astype(float)

    for ref, label in [("w_ref", "weights of one sign"), ("w_signed", "weights of both signs")]:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the negative weights warn
            t = best(lambda g: g.add_weighted_pair(ref, "w_pro"), setup=weighted_fresh)
        t_copies = best(lambda: (np.array(fitted[ref], dtype=np.float64), np.array(fitted["w_pro"], dtype=np.float64)))
        t_pd = best(lambda d: pandas_pair(d, ref), setup=lambda: fitted.copy(deep=False))
        timed(f"add_weighted_pair {ref}/w_pro", t, unit,
              f"   {t / t_copies:5.2f}x two float copies; checks {max(t - t_pd, 0) / unit / 2:4.2f} numpy passes a "
              f"column ({label})")

    # A registration keeps a new column, so it touches memory the process has not used before.  Where
    # the kernel hands that memory over slowly (on a VM whose balloon takes freed blocks back, each first
    # touch is refilled by the host), numpy pays the same when it writes a new array it keeps: that
    # cost, measured just before each step, is printed beside the step.
    print("  the flow, step by step (beside: numpy writing a new column it keeps, just before the step):")
    kept = []

    def new_column():
        kept.append(np.multiply(column, 1.0, out=np.empty(n)))

    for label, step in steps(f):
        t_new = best(new_column, 1)
        t = best(step, 1)
        timed(label, t, unit, f"   numpy new column {t_new / unit:6.1f}x, the step beyond it {max(t - t_new, 0) / unit:5.1f}x")
    del kept
    assert len(f.protected_groups) == 8, f.protected_groups

    segment = segments(f)
    results = {m: f.metrics_calculation(m) for m in RATIOS}
    timed("seven ratios, whole data, 8 pairs", best(lambda: [f.metrics_calculation(m) for m in RATIOS], 3), unit)
    timed("seven ratios, 10 segments, 8 pairs",
          best(lambda: [f.metrics_calculation(m, segment=segment) for m in RATIOS], 3), unit)
    if hasattr(Fairness, "metrics_table"):
        timed("seven metric tables",
              best(lambda: [f.metrics_table(results[m], m, return_data=True) for m in RATIOS], 3), unit)


def memory_flow(n, storage, seed=0):
    rng = np.random.default_rng(seed)
    x, y, ori, model = make_data(n, storage, rng)
    gc.collect()
    arrow_base = pa.total_allocated_bytes() if pa else 0
    tracemalloc.start()
    base = tracemalloc.get_traced_memory()[0]
    f = Fairness(model, ["f0", "f1", "f2"], "target", META)
    f.fit(x, y, ori_x=ori)
    for _, step in steps(f):
        step()
    segment = segments(f)
    results = {m: f.metrics_calculation(m) for m in RATIOS}
    for m in RATIOS:
        f.metrics_calculation(m, segment=segment)
        if hasattr(Fairness, "metrics_table"):
            f.metrics_table(results[m], m, return_data=True)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    arrow_now = (pa.total_allocated_bytes() if pa else 0) - arrow_base
    df_size = int(f.df.memory_usage(index=True, deep=False).sum())
    inputs = x.nbytes + y.nbytes + int(ori.memory_usage(index=True, deep=False).sum())
    flow_peak = peak - base
    print(f"  memory (one pass under tracemalloc): final df {df_size / 2**20:,.0f} MiB; peak allocated during the "
          f"flow {flow_peak / 2**20:,.0f} MiB = {flow_peak / df_size:.2f}x df; with the inputs it shares "
          f"{(flow_peak + inputs) / df_size:.2f}x df; pyarrow pool still held {arrow_now / 2**20:,.1f} MiB")


if __name__ == "__main__":
    sizes = [int(float(a)) for a in sys.argv[1:]] or [1_000_000, 10_000_000]
    for n in sizes:
        for storage in ("python", "pyarrow") if pa else ("python",):
            time_flow(n, storage)
            memory_flow(n, storage)

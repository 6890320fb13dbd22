"""Fairness.fit and FairnessComp.fit under two builds, side by side: each figure is this build's best time
over the baseline build's, measured in one run.

Each round runs every case once under each build, in child processes, alternating which build goes first;
each case is the best of several calls within a child (the collector paused, as timeit does), and the best
over the rounds counts.  The cases (1,000,000 rows by default), every one with an ori_x of ten columns:
- a classifier whose target is float 0/1, the same target as python ints (object dtype), and as int64;
- a regressor whose target transformer scales, with y in the target's original scale and in the scale
  the model was trained in;
- FairnessComp.fit with 3 classifiers.
Every case is an ordinary one: a warning fails the run.  Target: at most 1.10x.

Run by hand, after building both (scripts/dev-build prints a stage directory):
    python3 benchmarks/bench_fit.py BASELINE_STAGE [STAGE] [--rows N] [--rounds R]
STAGE defaults to the current build staged by `scripts/dev-build bench`.
"""
import argparse
import gc
import json
import os
import subprocess
import sys
import time

CASES = ["fit classifier, float target", "fit classifier, object target", "fit classifier, int64 target",
         "fit regressor, y as given", "fit regressor, y transformed", "FairnessComp.fit, 3 models"]
REPEAT = 7
TARGET = 1.10


def best(f, repeat=REPEAT):
    """Shortest of `repeat` runs of f, the collector paused while f runs."""
    times = []
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            t = time.perf_counter()
            f()
            times.append(time.perf_counter() - t)
        finally:
            gc.enable()
    return min(times)


def child(n):
    """Times every case under the build on sys.path; prints one JSON line of seconds."""
    import warnings
    from types import SimpleNamespace

    import numpy as np
    import pandas as pd
    from sklearn.linear_model import LinearRegression, LogisticRegression
    from sklearn.pipeline import FeatureUnion, Pipeline
    from sklearn.preprocessing import StandardScaler

    from zelqa.diagnoser.fairness import Fairness, FairnessComp

    warnings.simplefilter("error")  # an ordinary case must stay silent
    rng = np.random.default_rng(0)
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] + rng.normal(size=n) > 0).astype(float)
    races = np.array(["W", "B", "A", "H", "O"], dtype=object)[rng.integers(0, 5, n)]
    ori = pd.DataFrame({"race": races, "age": rng.integers(18, 90, n), "income": rng.lognormal(10, 1, n),
                        **{f"f{i}": x[:, i] for i in range(3)},
                        "w_ref": rng.random(n), "w_pro": rng.random(n), "w_other": rng.random(n), "target": y})
    names = ["f0", "f1", "f2"]
    clf = LogisticRegression().fit(x[:10_000], y[:10_000])

    amount = x @ np.array([3.0, -2.0, 1.0]) + 50 + rng.normal(size=n)
    scaling = StandardScaler().fit(amount.reshape(-1, 1))
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([("scaling", scaling)]))]))])
    y_transformer = SimpleNamespace(transformer_=chain)
    scaled = scaling.transform(amount.reshape(-1, 1)).ravel()
    reg = LinearRegression().fit(x[:10_000], scaled[:10_000])

    out = {}
    f = Fairness(clf, names, "target")
    for case, target in zip(CASES[:3], [y, y.astype(int).astype(object), y.astype(np.int64)]):
        frame = ori.assign(target=target)
        out[case] = best(lambda frame=frame: f.fit(x, y, ori_x=frame))
    r = Fairness(reg, names, "target", None, y_transformer)
    frame = ori.assign(target=amount)
    out[CASES[3]] = best(lambda: r.fit(x, amount, ori_x=frame))
    out[CASES[4]] = best(lambda: r.fit(x, scaled, ori_x=frame))

    models = {name: LogisticRegression(C=c).fit(x[:10_000], y[:10_000])
              for name, c in [("a", 1.0), ("b", 0.1), ("c", 0.01)]}
    comp = FairnessComp(models, {m: names for m in models}, {m: "target" for m in models})
    out[CASES[5]] = best(lambda: comp.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori), repeat=5)
    print(json.dumps(out))


def run(stage, n):
    env = dict(os.environ, PYTHONPATH=stage, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "--rows", str(n)], env=env,
                          check=True, capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baseline", nargs="?")
    parser.add_argument("stage", nargs="?")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--child", action="store_true")
    args = parser.parse_args()
    if args.child:
        return child(args.rows)
    if args.baseline is None:
        parser.error("give the baseline's stage directory")
    stage = args.stage
    if stage is None:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        stage = subprocess.run([os.path.join(root, "scripts", "dev-build"), "bench"], check=True,
                               capture_output=True, text=True).stdout.strip().splitlines()[-1]
    best_of = {"baseline": {}, "this": {}}
    for i in range(args.rounds):
        order = [("baseline", args.baseline), ("this", stage)]
        for which, path in order if i % 2 == 0 else order[::-1]:
            for case, seconds in run(path, args.rows).items():
                best_of[which][case] = min(seconds, best_of[which].get(case, float("inf")))
    base, this = best_of["baseline"], best_of["this"]
    print(f"{args.rows:,} rows, best of {args.rounds} rounds x several calls; target at most {TARGET:.2f}x")
    print(f"  baseline: {args.baseline}\n  this:     {stage}")
    print(f"  {'case':32} {'baseline ms':>12} {'this ms':>10} {'ratio':>7}")
    for case in CASES:
        ratio = this[case] / base[case]
        print(f"  {case:32} {base[case] * 1e3:12.2f} {this[case] * 1e3:10.2f} {ratio:7.2f}"
              + ("" if ratio <= TARGET else "  over target"))


if __name__ == "__main__":
    main()

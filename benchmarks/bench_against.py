"""The same calls under two builds, side by side: each figure is this build's best time over the other's.

Each round runs every case once under each build, in child processes, alternating which build goes first;
each case is the best of several calls within a child, and the best over the rounds counts.  The cases
(1,000,000 rows by default):
- Fairness.fit with ori_x: a classifier whose 0/1 target is float, python ints (object dtype) or int64;
  a regressor whose target transformer scales, with y in the target's scale and in the model's;
- add_weighted_pair with weights of one sign and of both signs, each also beside the two float column
  copies it makes (`df[w].astype(float)` twice), measured in the same child.  pandas 3 makes that copy
  lazily (a float column's astype(float) shares its data until written), so the copies are timed as
  pandas before 3 and any non-float weight column make them: written out in full;
- FairnessComp with 3 models: fit, metrics (4 value pairs and 2 range pairs), segmented (5 bins).

Run by hand, after building both (scripts/dev-build prints a stage directory):
    python3 benchmarks/bench_against.py BASELINE_STAGE [STAGE] [--rows N] [--rounds R]
STAGE defaults to the current build staged by `scripts/dev-build bench`.
"""
import argparse
import json
import os
import subprocess
import sys

from timing import best

CASES = ["fit classifier, float target", "fit classifier, object target", "fit classifier, int64 target",
         "fit regressor, y as given", "fit regressor, y in the model's scale",
         "add_weighted_pair, one sign", "add_weighted_pair, both signs",
         "FairnessComp.fit, 3 models", "FairnessComp.metrics, 6 pairs", "FairnessComp.segmented, 5 bins"]
COPIES = "two float column copies"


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
    warnings.filterwarnings("ignore", "group .* has negative weights")  # the both-signs case, on purpose
    rng = np.random.default_rng(0)
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] + rng.normal(size=n) > 0).astype(float)
    races = np.array(["W", "B", "A", "H", "O"], dtype=object)[rng.integers(0, 5, n)]
    ori = pd.DataFrame({"race": races, "age": rng.integers(18, 90, n), "income": rng.lognormal(10, 1, n),
                        **{f"f{i}": x[:, i] for i in range(3)},
                        "w_ref": rng.random(n), "w_pro": rng.random(n),
                        "w_mixed": rng.random(n) - 0.25, "target": y})
    ori_object = ori.assign(target=ori["target"].astype(int).astype(object))
    names = ["f0", "f1", "f2"]
    meta = {"race": {"type": "categorical"}, "age": {"type": "numerical"}, "income": {"type": "numerical"},
            **{name: {"type": "numerical"} for name in names}}
    clf = LogisticRegression().fit(x[:10_000], y[:10_000])

    amount = x @ np.array([3.0, -2.0, 1.0]) + 50 + rng.normal(size=n)
    scaling = StandardScaler().fit(amount.reshape(-1, 1))
    chain = Pipeline([("union", FeatureUnion([("ntransformer", Pipeline([("scaling", scaling)]))]))])
    y_transformer = SimpleNamespace(transformer_=chain)
    scaled = scaling.transform(amount.reshape(-1, 1)).ravel()
    reg = LinearRegression().fit(x[:10_000], scaled[:10_000])
    ori_amount = ori.assign(target=amount)

    out = {}
    f = Fairness(clf, names, "target", meta)
    for case, frame in zip(CASES[:3], [ori, ori_object, ori.assign(target=y.astype(np.int64))]):
        out[case] = best(lambda frame=frame: f.fit(x, y, ori_x=frame))
    r = Fairness(reg, names, "target", meta, y_transformer)
    out[CASES[3]] = best(lambda: r.fit(x, amount, ori_x=ori_amount))
    out[CASES[4]] = best(lambda: r.fit(x, scaled, ori_x=ori_amount))

    f.fit(x, y, ori_x=ori)
    fitted = f.df

    def fresh():
        g = Fairness(clf, names, "target", meta)
        g.df, g.sample_weight = fitted.copy(deep=False), None
        return g

    out[CASES[5]] = best(lambda g: g.add_weighted_pair("w_ref", "w_pro"), setup=fresh)
    out[CASES[6]] = best(lambda g: g.add_weighted_pair("w_ref", "w_mixed"), setup=fresh)
    out[COPIES] = best(lambda: (fitted["w_ref"].to_numpy(dtype=float, copy=True),
                                fitted["w_pro"].to_numpy(dtype=float, copy=True)))

    models = {name: LogisticRegression(C=c).fit(x[:10_000], y[:10_000])
              for name, c in [("a", 1.0), ("b", 0.1), ("c", 0.01)]}
    comp = FairnessComp(models, {m: names for m in models}, {m: "target" for m in models}, feature_types=meta)
    out[CASES[7]] = best(lambda: comp.fit({m: x for m in models}, {m: y for m in models}, ori_x=ori), repeat=3)
    pairs = dict(group_category=["race"] * 4 + ["age"] * 2, reference_group=["W"] * 4 + [(18, 30)] * 2,
                 protected_group=["B", "A", "H", "O", (30, 50), (50, 90)])
    out[CASES[8]] = best(lambda: comp.metrics(**pairs, metric="recall_ratio"), repeat=3)
    out[CASES[9]] = best(lambda: comp.segmented(**pairs, segmented_feature="income", metric="recall_ratio", bins=5),
                         repeat=3)
    print(json.dumps(out))


def run(stage, n):
    env = dict(os.environ, PYTHONPATH=stage, OMP_NUM_THREADS="1", MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, __file__, "--child", "--rows", str(n)], env=env, check=True,
                          capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baseline", nargs="?")
    parser.add_argument("stage", nargs="?")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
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
    print(f"{args.rows:,} rows, best of {args.rounds} rounds x several calls")
    print(f"  baseline: {args.baseline}\n  this:     {stage}")
    print(f"  {'case':38} {'baseline ms':>12} {'this ms':>10} {'ratio':>7}")
    for case in CASES:
        print(f"  {case:38} {base[case] * 1e3:12.2f} {this[case] * 1e3:10.2f} {this[case] / base[case]:7.2f}")
    for case in CASES[5:7]:
        print(f"  {case}: {this[case] / this[COPIES]:.2f}x the {COPIES} (baseline build "
              f"{base[case] / base[COPIES]:.2f}x)")


if __name__ == "__main__":
    main()

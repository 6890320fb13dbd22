"""Depth-2 boosted trees against plain XGBoost, measured in one run on the same data.

    PYTHONPATH=$(scripts/dev-build bench | tail -1) python3 benchmarks/bench_xgb2.py

Prints three ratios (lower is better) with their targets:
  XGB2Regressor.fit / XGBRegressor.fit with the same parameters    target <= 1.10
  model_unwrapper (unwrapper fit) / XGBRegressor.fit                target <= 0.50
  unwrapper predict / XGBoost predict, 100,000 rows                 target <= 2.00
"""

import argparse
import time

import numpy as np
import xgboost

from zelqa.models.xgb2.xgboost import XGB2Regressor


def best_of(repeats, fn):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--features", type=int, default=10)
    parser.add_argument("--trees", type=int, default=300)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    x = rng.normal(size=(args.rows, args.features))
    y = (x[:, 0] + np.sin(2 * x[:, 1]) + x[:, 2] * x[:, 3] - 0.5 * np.abs(x[:, 4])
         + 0.3 * rng.normal(size=args.rows))
    x_new = rng.normal(size=(args.rows, args.features))

    model = XGB2Regressor(n_estimators=args.trees, mono_increasing_list=("X0",))
    raw = xgboost.XGBRegressor(max_depth=2, n_estimators=args.trees, eta=0.3, gamma=0, tree_method="auto",
                               max_bin=256, reg_lambda=1, reg_alpha=0,
                               monotone_constraints=str((1,) + (0,) * (args.features - 1)), random_state=0)

    # alternate the two fits so that machine load hits both alike
    # (the model hands XGBoost unit weights when none are given; the last fit shows what that costs XGBoost)
    ones = np.ones(args.rows)
    t_model = t_raw = t_raw_weighted = float("inf")
    for _ in range(args.repeats):
        t_raw = min(t_raw, best_of(1, lambda: raw.fit(x, y)))
        t_model = min(t_model, best_of(1, lambda: model.fit(x, y)))
        t_raw_weighted = min(t_raw_weighted, best_of(1, lambda: raw.fit(x, y, sample_weight=ones)))
    np.testing.assert_allclose(model.predict(x_new), raw.predict(x_new), rtol=1e-6, atol=1e-6)

    holder = {}
    t_unwrap = best_of(args.repeats, lambda: holder.update(u=model.model_unwrapper(x, y)))
    unwrapper = holder["u"]

    t_xgb_predict = best_of(2 * args.repeats, lambda: model.estimator_.predict(x_new))
    t_unwrap_predict = best_of(2 * args.repeats, lambda: unwrapper.predict(x_new))
    err = np.max(np.abs(unwrapper.predict(x_new) - model.estimator_.predict(x_new, output_margin=True)))

    print(f"data: {args.rows} rows x {args.features} features, {args.trees} trees; best of {args.repeats}")
    print(f"fit       XGB2Regressor / XGBRegressor      {t_model / t_raw:6.3f}   (target <= 1.10)")
    print(f"          XGB2Regressor / XGBRegressor with unit weights {t_model / t_raw_weighted:6.3f}")
    print(f"unwrap    model_unwrapper / XGBRegressor.fit {t_unwrap / t_raw:6.3f}   (target <= 0.50)")
    print(f"predict   unwrapper / XGBoost                {t_unwrap_predict / t_xgb_predict:6.3f}   (target <= 2.00)")
    print(f"largest |unwrapper - XGBoost margin| on new rows: {err:.2e}")


if __name__ == "__main__":
    main()

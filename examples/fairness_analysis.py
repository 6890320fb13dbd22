"""A fairness analysis of a credit-approval model on generated data.

Run from the repository root after installing the package (see README.md).
"""
import numpy as np
import pandas as pd

from sklearn.linear_model import LogisticRegression

from zelqa.diagnoser.fairness import Fairness, FairnessComp
from zelqa.models.xgb2.xgboost import XGB2Classifier


def make_applicants(n=5000, seed=7):
    rng = np.random.default_rng(seed)
    gender = rng.choice(["Female", "Male"], size=n)
    age = rng.integers(18, 80, size=n)
    income = rng.lognormal(mean=10.5, sigma=0.5, size=n) * np.where(gender == "Male", 1.1, 1.0)
    debt_ratio = rng.beta(2, 5, size=n)
    score = 0.8 * np.log(income) - 3.0 * debt_ratio + 0.01 * age - 8.0 + rng.normal(0, 0.5, n)
    approved = (score > 0).astype(int)
    return pd.DataFrame(
        {"Gender": gender, "Age": age, "Income": income, "DebtRatio": debt_ratio, "Approved": approved}
    )


def main():
    data = make_applicants()
    features = ["LogIncome", "DebtRatio", "Age"]
    x = np.column_stack([np.log(data["Income"]), data["DebtRatio"], data["Age"]])
    y = data["Approved"].to_numpy()

    # An interpretable model: depth-2 boosted trees, decomposed into main effects and interactions.
    model = XGB2Classifier(n_estimators=100, feature_names=features).fit(x, y)
    anova = model.model_unwrapper(x, y)
    print(f"Intercept (log-odds): {anova.intercept_:.3f}")
    for name, (thresholds, values) in anova.main_effects_.items():
        print(f"  main effect {name}: {len(thresholds)} thresholds, range {np.ptp(values):.3f}")
    print(f"  {len(anova.interactions_)} pairwise interactions")

    # Does the model treat the groups alike?
    meta = {"Gender": {"type": "categorical"}, "Age": {"type": "numerical"},
            "Income": {"type": "numerical"}, "DebtRatio": {"type": "numerical"}}
    fair = Fairness(model, features, "Approved", feature_types=meta)
    fair.fit(x, y, ori_x=data)
    print("\nWorking frame (original scale, with the model's predicted approval probability):")
    print(fair.df.head().to_string())

    fair.add_reference(column="Gender", reference="Male")
    fair.add_protected(column="Gender", protected="Female")
    fair.add_reference(column="Age", reference=(30, 60))
    fair.add_protected(column="Age", protected=(60, 80))
    print("\nGroup pairs:")
    print(fair.get_group_df().to_string(index=False))

    for metric in ("adverse_impact_ratio", "precision_ratio", "recall_ratio"):
        values = fair.metrics_calculation(metric)
        print(f"{metric}: " + ", ".join(f"pair {i}: {v:.3f}" for i, v in enumerate(values)))

    compare_models(data, x, y, model, features, meta)


def compare_models(data, x, y, boosted, features, meta):
    """The boosted trees beside a logistic regression on the same data and group pairs."""
    models = {"xgb2": boosted, "logistic": LogisticRegression(max_iter=1000).fit(x, y)}
    comp = FairnessComp(models, {m: features for m in models}, {m: "Approved" for m in models},
                        feature_types=meta)
    comp.fit({m: x for m in models}, {m: y for m in models}, ori_x=data)
    pairs = dict(group_category=["Gender", "Age"], reference_group=["Male", (30, 60)],
                 protected_group=["Female", (60, 80)])
    print("\nAdverse impact ratio per model:")
    for name, values in comp.metrics(**pairs).items():
        print(f"  {name}: " + ", ".join(f"pair {i}: {v:.3f}" for i, v in enumerate(values)))
    print("\nAdverse impact ratio of Gender by income band (equal-count bins):")
    # the pairs stay registered on every model: passing them again would only print refusals
    result = comp.segmented(segmented_feature="Income", bins=4)
    for name, per_pair in result.items():
        for _, label, value in per_pair[0]:
            print(f"  {name:>8}  {label:<28} {value:.3f}")


if __name__ == "__main__":
    main()

"""A fairness analysis of a credit-approval model on generated data.

Run from the repository root after installing the package (see README.md).
"""
import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split

from zelqa.diagnoser.fairness import Fairness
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


def model_inputs(frame):
    """The model's view of the applicants: log income, debt ratio and age."""
    return np.column_stack([np.log(frame["Income"]), frame["DebtRatio"], frame["Age"]])


def main():
    data = make_applicants()
    features = ["LogIncome", "DebtRatio", "Age"]
    # train on one part, judge the model on applicants it has not seen
    train, test = train_test_split(data, test_size=0.3, random_state=0, stratify=data["Approved"])
    x_train, y_train = model_inputs(train), train["Approved"].to_numpy()
    x_test, y_test = model_inputs(test), test["Approved"]

    # An interpretable model: depth-2 boosted trees, decomposed into main effects and interactions.
    model = XGB2Classifier(n_estimators=100, feature_names=features).fit(x_train, y_train)
    anova = model.model_unwrapper(x_train, y_train)
    print(f"Intercept (log-odds): {anova.intercept_:.3f}")
    for name, (thresholds, values) in anova.main_effects_.items():
        print(f"  main effect {name}: {len(thresholds)} thresholds, range {np.ptp(values):.3f}")
    print(f"  {len(anova.interactions_)} pairwise interactions")

    # Does the model treat the groups alike? The held-out frame goes in as the split left it.
    meta = {"Gender": {"type": "categorical"}, "Age": {"type": "numerical"},
            "Income": {"type": "numerical"}, "DebtRatio": {"type": "numerical"}}
    fair = Fairness(model, features, "Approved", feature_types=meta)
    fair.fit(x_test, y_test, ori_x=test)
    print(f"\nWorking frame ({len(test)} held-out applicants, original scale, with the model's "
          "predicted approval probability):")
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


if __name__ == "__main__":
    main()

"""A fairness analysis of a credit-approval model on generated data.

Run from the repository root after installing the package (see README.md).
"""
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression

from zelqa.diagnoser.fairness import Fairness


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
    model = LogisticRegression(max_iter=1000).fit(x, y)

    meta = {"Gender": {"type": "categorical"}, "Age": {"type": "numerical"},
            "Income": {"type": "numerical"}, "DebtRatio": {"type": "numerical"}}
    fair = Fairness(model, features, "Approved", feature_types=meta)
    fair.fit(x, y, ori_x=data)
    print("Working frame (original scale, with the model's predicted approval probability):")
    print(fair.df.head().to_string())


if __name__ == "__main__":
    main()

"""A fairness analysis of a credit-approval model on generated data.

Run from the repository root after installing the package (see README.md).
"""
from pathlib import Path

import matplotlib
import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split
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


def model_inputs(frame):
    """The model's view of the applicants: log income, debt ratio and age."""
    return np.column_stack([np.log(frame["Income"]), frame["DebtRatio"], frame["Age"]])


def feature_distances(model, x, y, data, features, meta):
    """How far the protected groups' feature values lie from the reference groups' (PSI per feature)."""
    # the model's own feature columns beside the original ones, so that each can be measured
    ori = data.assign(LogIncome=np.log(data["Income"]))
    fair = Fairness(model, features, "Approved", feature_types={**meta, "LogIncome": {"type": "numerical"}})
    fair.fit(x, y, ori_x=ori)
    fair.add_reference(column="Gender", reference="Male")
    fair.add_protected(column="Gender", protected="Female")
    fair.add_reference(column="Age", reference=(30, 60))
    fair.add_protected(column="Age", protected=(60, 80))

    result = fair.prediction_distance("PSI")
    print("\nPopulation stability index of each feature, protected vs. reference group:")
    for k, (names, values) in enumerate(result["value"]["distance_value"]):
        label = f"{fair.protected_groups[k]} vs. {fair.reference_groups[k]}"
        print(f"  pair {k} ({label}): " + ", ".join(f"{n} {v:.4f}" for n, v in zip(names, values)))

    # the grid shows each pair's distances with the model's feature importances beside them
    importances = model.estimator_.feature_importances_
    result["value"]["vi"] = pd.DataFrame({"Feature Name": features, "Importance": importances})
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fair.plot_marginal_distance(result)
    out = Path(__file__).resolve().parent / "output"
    out.mkdir(exist_ok=True)
    plt.gcf().savefig(out / "marginal_distance.png", dpi=100)
    plt.close("all")
    print(f"Saved {out / 'marginal_distance.png'}")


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

    metric_reports(fair, test)
    feature_distances(model, x_test, y_test, test, features, meta)
    comparison_reports(train, test, model, features, meta)


def equal_count_segments(values, name, bins=4):
    """Equal-count bins of a feature as a segment frame, labelled lower<=name<upper (the last <=upper)."""
    codes = pd.qcut(values, bins, labels=False, duplicates="drop").astype(float)
    labels = np.empty(len(values), dtype=object)
    last = codes.max()
    for code in np.unique(codes):
        inside = values[codes == code]
        upper = "<=" if code == last else "<"
        labels[codes == code] = f"{inside.min():.2f}<={name}{upper}{inside.max():.2f}"
    return pd.DataFrame({"Segment Index": codes, "Segment": labels})


def metric_reports(fair, data, out_dir=Path(__file__).parent / "output"):
    """Prints the metric tables and saves the bar plot and the segmented grid as PNG files."""
    import matplotlib.pyplot as plt

    plt.switch_backend("Agg")  # files only, no window
    out_dir.mkdir(parents=True, exist_ok=True)

    air = fair.metrics_calculation("adverse_impact_ratio")
    print("\nAdverse impact ratio per group pair:")
    print(fair.metrics_table(air, "AIR", return_data=True).to_string(index=False))
    fig = fair.plot_metrics(air, "AIR", metric_threshold=0.8, return_fig=True)
    fig.savefig(out_dir / "metrics_air.png", dpi=100)
    plt.close(fig)

    income_bands = equal_count_segments(data["Income"].to_numpy(), "Income")
    recall = fair.metrics_calculation("recall_ratio", segment=income_bands)
    print("\nRecall ratio per income band:")
    print(fair.segmented_metrics_table(recall, "Recall", return_data=True).to_string(index=False))
    fig = fair.plot_segmented_metrics(recall, "Recall", metric_threshold=0.8, return_fig=True)
    fig.savefig(out_dir / "segmented_recall.png", dpi=100)
    plt.close(fig)
    print(f"\nFigures saved under {out_dir}")


def comparison_reports(train, test, model, features, meta, out_dir=Path(__file__).parent / "output"):
    """Compares the boosted trees with a logistic regression trained on the same rows, on the same
    held-out applicants and group pairs: prints the comparison tables and saves the comparison plots."""
    import matplotlib.pyplot as plt

    plt.switch_backend("Agg")
    out_dir.mkdir(parents=True, exist_ok=True)
    names = ("xgb2", "logistic")
    logistic = LogisticRegression(max_iter=1000).fit(model_inputs(train), train["Approved"])
    estimators = {"xgb2": model, "logistic": logistic}
    comp = FairnessComp(estimators, dict.fromkeys(names, features), dict.fromkeys(names, "Approved"),
                        feature_types=meta)
    x, y = model_inputs(test), test["Approved"]
    comp.fit(dict.fromkeys(names, x), dict.fromkeys(names, y), ori_x=test)
    pairs = dict(group_category=["Gender", "Age"], reference_group=["Male", (30, 60)],
                 protected_group=["Female", (60, 80)])

    air = comp.metrics(**pairs, metric="adverse_impact_ratio")
    print("\nAdverse impact ratio, boosted trees beside logistic regression:")
    print(comp.metrics_table(air, "AIR", return_data=True).to_string(index=False))
    fig = comp.plot_metrics(air, "AIR", metric_threshold=0.8, return_fig=True)
    fig.savefig(out_dir / "comparison_air.png", dpi=100)
    plt.close(fig)

    # the pairs stay registered on every model, so segmented needs only the feature to cut
    recall = comp.segmented(segmented_feature="Income", metric="recall_ratio", bins=4)
    print("\nRecall ratio per income band, boosted trees beside logistic regression:")
    print(comp.segmented_metrics_table(recall, "Recall", return_data=True).to_string(index=False))
    fig = comp.plot_segmented_metrics(recall, "Recall", metric_threshold=0.8, return_fig=True)
    fig.savefig(out_dir / "comparison_segmented_recall.png", dpi=100)
    plt.close(fig)
    print(f"\nComparison figures saved under {out_dir}")


if __name__ == "__main__":
    main()

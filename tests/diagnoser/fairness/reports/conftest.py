import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness

META = {"gender": {"type": "categorical"}, "race": {"type": "categorical"}, "age": {"type": "numerical"}}


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture
def shows(monkeypatch):
    """Counts pyplot.show calls (the reports look pyplot up at call time)."""
    calls = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: calls.append(plt.gcf()))
    return calls


@pytest.fixture
def fitted(classifier, class_data):
    """A fitted Fairness without group pairs; its data carry text, numeric-code and weight columns."""
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "target", META)
    f.fit(x, y, ori_x=original_data(y))
    return f


def original_data(y):
    """Untransformed data beside the model inputs: text, numeric-code and weight columns."""
    n = len(y)
    return pd.DataFrame({
        "gender": (["Male", "Female", "Other"] * n)[:n],
        "race": np.arange(n) % 3,
        "age": np.arange(n) + 10,
        "w_ref": np.tile([0.5, 2.0, 0.0], n // 3),
        "w_prot": np.arange(n) % 2,
        "target": y,
    })


def register_pairs(f):
    """Four pairs: two value groups (text and numeric code), a range group and a weighted pair."""
    f.add_reference("gender", "Male")
    f.add_protected("gender", "Female")
    f.add_reference("race", 1)
    f.add_protected("race", 2)
    f.add_reference("age", (18, 30))
    f.add_protected("age", (30, 65))
    f.add_weighted_pair("w_ref", "w_prot")
    return f


@pytest.fixture
def fair(fitted):
    return register_pairs(fitted)


# ---- two models side by side --------------------------------------------------------------------

@pytest.fixture
def models(classifier, class_data, fitted):
    """model name -> Fairness: a depth-2 boosted-tree classifier and a logistic regression, fitted on
    the same data with the same four pairs."""
    from zelqa.models.xgb2.xgboost import XGB2Classifier

    x, y = class_data
    xgb = Fairness(XGB2Classifier(n_estimators=10).fit(x, y), ["a", "b", "c"], "target", META)
    xgb.fit(x, y, ori_x=original_data(y))
    return {"xgb": register_pairs(xgb), "lr": register_pairs(fitted)}


def comparison(fairness_dict):
    """A FairnessComp holding these Fairness objects, made without its constructor."""
    from zelqa.diagnoser.fairness import FairnessComp

    fc = object.__new__(FairnessComp)
    fc.fairness_dict = fairness_dict
    return fc


@pytest.fixture
def make_comparison():
    return comparison


@pytest.fixture
def comp(models):
    return comparison(models)


@pytest.fixture
def segment_frames(fitted):
    """Segment frames of the comparison data: four equal-count bins of age (numeric codes, bound
    labels) and three text bands (numeric codes, text labels)."""
    n = len(fitted.df)
    age = fitted.df["age"].to_numpy()
    codes = np.minimum((np.arange(n) * 4) // n, 3).astype(float)
    labels = []
    for c in codes:
        inside = age[codes == c]
        op = "<=" if c == 3 else "<"
        labels.append(f"{inside.min():.2f}<=age{op}{inside.max():.2f}")
    bands = np.array(["band10", "band2", "band1"])[np.arange(n) % 3]
    return {
        "numerical": pd.DataFrame({"Segment Index": codes, "Segment": labels}),
        "categorical": pd.DataFrame({"Segment Index": (np.arange(n) % 3).astype(float), "Segment": bands}),
    }

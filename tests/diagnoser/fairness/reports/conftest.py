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
    n = len(y)
    ori = pd.DataFrame({
        "gender": (["Male", "Female", "Other"] * n)[:n],
        "race": np.arange(n) % 3,
        "age": np.arange(n) + 10,
        "w_ref": np.tile([0.5, 2.0, 0.0], n // 3),
        "w_prot": np.arange(n) % 2,
        "target": y,
    })
    f = Fairness(classifier, ["a", "b", "c"], "target", META)
    f.fit(x, y, ori_x=ori)
    return f


@pytest.fixture
def fair(fitted):
    """Four pairs: two value groups (text and numeric code), a range group and a weighted pair."""
    fitted.add_reference("gender", "Male")
    fitted.add_protected("gender", "Female")
    fitted.add_reference("race", 1)
    fitted.add_protected("race", 2)
    fitted.add_reference("age", (18, 30))
    fitted.add_protected("age", (30, 65))
    fitted.add_weighted_pair("w_ref", "w_prot")
    return fitted


"""The fitted Fairness object the group tests share."""
import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness


@pytest.fixture
def meta():
    # "income" is described but not in the data
    return {
        "gender": {"type": "categorical"},
        "grade": {"type": "categorical"},
        "age": {"type": "numerical"},
        "x": {"type": "numerical"},
        "income": {"type": "numerical"},
    }


@pytest.fixture
def fair(classifier, class_data, meta, text_dtype):
    """A fitted classifier object whose df holds a text (in each string storage), an integer-coded and two numeric columns, and two
    weight columns (fractional and integer)."""
    x, y = class_data
    n = len(y)
    ori = pd.DataFrame({
        "gender": pd.Series((["Male", "Female", "Other"] * n)[:n], dtype=text_dtype),
        "grade": np.arange(n) % 3,
        "age": np.arange(n) + 10,
        "x": np.linspace(0, 20, n),
        "w_ref": np.tile([0.5, 2.0, 0.0], n // 3),
        "w_prot": np.arange(n) % 2,
        "target": y,
    })
    f = Fairness(classifier, ["a", "b", "c"], "target", meta)
    f.fit(x, y, ori_x=ori)
    return f

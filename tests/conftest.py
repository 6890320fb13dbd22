import os

# XGBoost's OpenMP pool can make a small fit very slow on a busy machine; must be set before import.
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402

matplotlib.use("Agg")


@pytest.fixture
def class_data():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(60, 3))
    y = (x[:, 0] + 0.5 * rng.normal(size=60) > 0).astype(float)
    return x, y


@pytest.fixture
def classifier(class_data):
    x, y = class_data
    return LogisticRegression().fit(x, y)


@pytest.fixture
def reg_data():
    rng = np.random.default_rng(1)
    x = rng.normal(size=(50, 2))
    y = 3.0 * x[:, 0] - x[:, 1] + 10.0 + 0.1 * rng.normal(size=50)
    return x, y

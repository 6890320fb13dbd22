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


@pytest.fixture(params=["python", "pyarrow"])
def string_storage(request):
    """Runs a test with each of pandas' two string storages.  Text that pandas infers during the test
    takes this storage (pandas 3); `text_dtype` names it explicitly on every pandas version."""
    import pandas as pd

    if request.param == "pyarrow":
        pytest.importorskip("pyarrow")
    with pd.option_context("mode.string_storage", request.param):
        yield request.param


@pytest.fixture
def text_dtype(string_storage):
    """The text dtype of `string_storage`: pandas 3's default "str" (NaN for missing) where pandas has
    it, else the "string" dtype (NA for missing)."""
    import pandas as pd

    try:
        return pd.StringDtype(string_storage, na_value=np.nan)
    except TypeError:  # pandas before 2.3
        return pd.StringDtype(string_storage)

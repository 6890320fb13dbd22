import numpy as np
import pytest


@pytest.fixture
def reg_xy():
    rng = np.random.default_rng(7)
    x = rng.normal(size=(300, 4))
    y = 1.5 * x[:, 0] - np.sin(2 * x[:, 1]) + x[:, 2] * x[:, 3] + 0.1 * rng.normal(size=300)
    return x, y


@pytest.fixture
def clf_xy(reg_xy):
    x, y = reg_xy
    return x, (y > 0.2).astype(int)

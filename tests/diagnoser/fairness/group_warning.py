"""The warning of a group registration: given exactly when the group holds no row."""
import contextlib
import warnings

import pytest


@contextlib.contextmanager
def registering(empty):
    """Expects the no-row warning when `empty`, and no warning at all otherwise."""
    if empty:
        with pytest.warns(UserWarning, match="holds no row"):
            yield
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            yield

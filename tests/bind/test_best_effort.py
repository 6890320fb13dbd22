"""The diagnostics behind the warnings run best effort: what pandas raises on odd data there is dropped
and the call goes on, while any other error (a fault of the check itself) surfaces."""
import decimal
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from zelqa.diagnoser.fairness import Fairness, FairnessComp
from zelqa.diagnoser.utils import MissingEntryError

N = 40


@pytest.fixture(scope="module")
def setting():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(N, 2))
    y = (x[:, 0] > 0).astype(float)
    return x, y, LogisticRegression().fit(x, y)


def frame(x, **columns):
    df = pd.DataFrame(x, columns=["a", "b"])
    for name, values in columns.items():
        df[name] = values
    return df


# pandas 2.0 reports the InvalidOperation it meets in isna as unraisable, and goes on
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_target_checks_that_pandas_cannot_compute_leave_fit_done(setting):
    # comparing decimal's signalling NaN raises InvalidOperation (an ArithmeticError) in the checks
    x, y, model = setting
    f = Fairness(model, ["a", "b"], "t")
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        f.fit(x, y, ori_x=frame(x, t=pd.Series([decimal.Decimal("sNaN")] * N, dtype=object)))
    assert list(f.df.columns) == ["a", "b", "t", "Prediction"]


def test_group_description_that_pandas_cannot_compute_leaves_the_warning(setting):
    # pyarrow (with pandas past 2.0) has no kernel to find the distinct lists: the warning then goes
    # without what the column holds
    pa = pytest.importorskip("pyarrow")
    x, y, model = setting
    column = pd.Series([[1]] * N, dtype=pd.ArrowDtype(pa.list_(pa.int64())))
    f = Fairness(model, ["a", "b"], "t", {"g": {"type": "categorical"}})
    f.fit(x, y, ori_x=frame(x, t=y, g=column))
    with pytest.warns(UserWarning, match=r"group 'g:zz' holds no row: no entry of column 'g' equals 'zz'(; column 'g' holds \[1\])?\. It is"):
        f.add_reference("g", "zz")
    assert "g:zz" in f.df.columns


def test_mapping_whose_keys_cannot_be_listed_is_refused_as_no_mapping(setting):
    x, y, model = setting

    class NoKeys:
        keys = 3  # not callable: TypeError

        def __getitem__(self, name):
            raise KeyError(name)

    comp = FairnessComp({"A": model}, {"A": ["a", "b"]}, {"A": "t"})
    with pytest.raises(MissingEntryError, match="x must map every model name of estimator to that model's entry; "
                                                "got NoKeys, which has no entry for the model 'A'"):
        comp.fit(NoKeys(), {"A": y})


@pytest.mark.parametrize("error", [AttributeError, NameError, KeyError, RuntimeError])
def test_fault_of_a_check_surfaces(setting, monkeypatch, error):
    # the target coding check finds the values other than 0 and 1 with isin: a fault there (as from a
    # misspelt attribute) must not vanish with the warning it would have given
    x, y, model = setting
    target = np.where(y == 1, ">50K", "<=50K")

    def broken(self, values):
        raise error("fault of the check")

    monkeypatch.setattr(pd.Series, "isin", broken)
    f = Fairness(model, ["a", "b"], "t")
    with pytest.raises(error, match="fault of the check"):
        f.fit(x, y, ori_x=frame(x, t=target))

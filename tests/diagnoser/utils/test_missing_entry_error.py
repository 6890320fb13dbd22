"""MissingEntryError: what the fairness module raises for an entry the data or a mapping lacks.  It is
a ValueError and a KeyError, shows its message unquoted, and pickles as itself from the module that
holds it."""
import copy
import pickle
import subprocess
import sys

import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression

from zelqa.diagnoser import fairness
from zelqa.diagnoser.fairness import FairnessComp
from zelqa.diagnoser.utils import MissingEntryError

MESSAGE = "FairnessComp.fit: x has no entry for the model 'A' (its keys: ['B']); it needs one per model of estimator"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(40, 3))
    return x, (x[:, 0] > 0).astype(float)


@pytest.fixture(scope="module")
def raised(data):
    """The error as FairnessComp.fit raises it, for a mapping of x that lacks a model."""
    x, y = data
    models = {"B": LogisticRegression().fit(x, y), "A": LogisticRegression().fit(x, y)}
    comp = FairnessComp(models, {m: ["a", "b", "c"] for m in models}, {m: "t" for m in models})
    with pytest.raises(MissingEntryError) as info:
        comp.fit({"B": x}, {"B": y, "A": y})
    return info.value


def test_the_class_lives_in_utils_only():
    assert MissingEntryError.__module__ == "zelqa.diagnoser.utils"
    assert MissingEntryError.__qualname__ == "MissingEntryError"
    assert MissingEntryError.__bases__ == (ValueError, KeyError)
    assert "MissingEntryError" not in vars(fairness)


def test_raised_error_is_a_value_and_key_error_with_its_message_unquoted(raised):
    assert type(raised) is MissingEntryError
    assert isinstance(raised, ValueError) and isinstance(raised, KeyError)
    assert str(raised) == MESSAGE
    assert raised.args == (MESSAGE,)


@pytest.mark.parametrize("clone", [lambda e: pickle.loads(pickle.dumps(e)), copy.copy, copy.deepcopy])
def test_copies_are_the_same_class_with_the_same_message(raised, clone):
    again = clone(raised)
    assert type(again) is MissingEntryError
    assert str(again) == MESSAGE and again.args == raised.args


def test_unpickles_where_only_utils_can_be_imported(raised):
    # a fresh interpreter: unpickling imports zelqa.diagnoser.utils, and nothing of the fairness module
    code = (
        "import pickle, sys\n"
        "e = pickle.loads(sys.stdin.buffer.read())\n"
        "print(type(e).__module__, type(e).__qualname__, isinstance(e, ValueError), isinstance(e, KeyError))\n"
        "print(str(e))\n"
        "print('zelqa.diagnoser.fairness' in sys.modules)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(raised), capture_output=True,
                         check=True).stdout.decode().splitlines()
    assert out == ["zelqa.diagnoser.utils MissingEntryError True True", MESSAGE, "False"]

"""Native methods must look and behave like Python functions to callers, inspect, pydoc and pickle."""
import copy
import inspect
import pickle
import pydoc
import subprocess
import sys
import textwrap
import types

import numpy as np
import pytest
from sklearn.svm import LinearSVC

from zelqa.diagnoser import fairness
from zelqa.diagnoser.fairness import Fairness, FairnessComp

# A pure-Python twin of the same signatures: its error messages and help are the reference.  It
# needs a module name, or help() marks its methods as defined elsewhere.
_TWIN_NS: dict = {"__name__": "twin"}
exec(
    textwrap.dedent(
        """
        class Fairness:
            def __init__(self, estimator, feature_names, target_name, feature_types=None,
                         y_transformer=None):
                pass
            def fit(self, x, y, sample_weight=None, ori_x=None):
                pass
        """
    ),
    _TWIN_NS,
)
PyFairness = _TWIN_NS["Fairness"]


def test_module_binds_its_names_in_order():
    public = [k for k in vars(fairness) if not k.startswith("__")]
    assert public == [
        "np", "pd", "is_regressor", "plt", "display", "sns", "reduce", "natsorted",
        "OrdinalEncoder", "ZelWidget", "calculate_distance", "Fairness", "FairnessComp",
    ]
    from zelqa.dashboard.widgets import ZelWidget
    from zelqa.diagnoser.utils import calculate_distance

    assert fairness.ZelWidget is ZelWidget
    assert fairness.calculate_distance is calculate_distance
    assert fairness.plt is sys.modules["matplotlib.pyplot"]


def test_classes_are_plain_python_classes():
    for cls in (Fairness, FairnessComp):
        assert cls.__bases__ == (object,)
        assert type(cls) is type
        assert cls.__module__ == "zelqa.diagnoser.fairness"
        assert cls.__doc__ is None
    assert not issubclass(FairnessComp, Fairness)


def test_method_metadata():
    fit = Fairness.fit
    assert fit.__name__ == "fit"
    assert fit.__qualname__ == "Fairness.fit"
    assert fit.__module__ == "zelqa.diagnoser.fairness"
    assert fit.__defaults__ == (None, None)
    assert Fairness.__init__.__defaults__ == (None, None)
    assert inspect.signature(fit) == inspect.signature(PyFairness.fit)
    assert inspect.signature(Fairness) == inspect.signature(PyFairness)
    assert str(inspect.signature(Fairness.fit)) == "(self, x, y, sample_weight=None, ori_x=None)"
    assert inspect.isroutine(fit)
    assert "<function Fairness.fit at" in repr(fit)


def test_binding_like_a_function(classifier, class_data):
    f = Fairness(classifier, ["a", "b", "c"], "t")
    assert isinstance(f.fit, types.MethodType)
    assert f.fit.__self__ is f and f.fit.__func__ is Fairness.fit
    assert str(inspect.signature(f.fit)) == "(x, y, sample_weight=None, ori_x=None)"
    x, y = class_data
    assert Fairness.fit(f, x, y) is None  # explicit self on the class
    assert f.fit(y=y, x=x, ori_x=None) is None


@pytest.mark.parametrize(
    "call",
    [
        lambda F, f: f.fit(),
        lambda F, f: f.fit(1),
        lambda F, f: f.fit(1, 2, 3, 4, 5),
        lambda F, f: f.fit(1, 2, z=3),
        lambda F, f: f.fit(1, 2, x=3),
        lambda F, f: f.fit(1, 2, **{"ori_x\x00junk": 3}),
        lambda F, f: F.fit(),
        lambda F, f: F(),
        lambda F, f: F(1),
        lambda F, f: F(1, 2, 3, 4, 5, 6),
        lambda F, f: F(1, 2, 3, feature_types=None, estimator=1),
    ],
)
def test_wrong_calls_raise_pythons_own_type_error(call):
    with pytest.raises(TypeError) as expected:
        call(PyFairness, PyFairness(1, 2, 3))
    with pytest.raises(TypeError) as got:
        call(Fairness, Fairness(1, 2, 3))
    assert str(got.value) == str(expected.value)


def _signature_in_help(text, name):
    """The lines of a class's help that show method `name`'s signature."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(f" |  {name}("))
    end = next(i for i in range(start, len(lines)) if lines[i].endswith(")"))
    return lines[start : end + 1]


def test_help_shows_signatures():
    # laid out as for the twin: pydoc spreads a long signature over several lines from Python 3.13 on
    text = pydoc.render_doc(Fairness, renderer=pydoc.plaintext)
    twin = pydoc.render_doc(PyFairness, renderer=pydoc.plaintext)
    for name in ("__init__", "fit"):
        assert _signature_in_help(text, name) == _signature_in_help(twin, name)
    assert " |  fit(self, x, y, sample_weight=None, ori_x=None)" in text.splitlines()


def test_pickle_and_deepcopy_of_fitted_object(classifier, class_data):
    x, y = class_data
    f = Fairness(classifier, ["a", "b", "c"], "t", {"a": {"type": "numerical"}})
    f.fit(x, y, sample_weight=np.ones(len(y)))
    for clone in (pickle.loads(pickle.dumps(f)), copy.deepcopy(f)):
        assert type(clone) is Fairness
        assert list(vars(clone)) == list(vars(f))
        assert clone.df.equals(f.df)
        assert clone.meta_info == f.meta_info
        np.testing.assert_array_equal(clone.estimator.predict_proba(x), classifier.predict_proba(x))
        # the reused arguments still point at the clone's own live objects
        assert clone.reused_arguments["group_data"] is clone.df
        assert clone.reused_arguments["protected_groups"] is clone.protected_groups
    assert pickle.loads(pickle.dumps(Fairness.fit)) is Fairness.fit


def test_errors_of_the_method_body_propagate_unchanged(class_data):
    x, y = class_data
    f = Fairness(LinearSVC(dual=False).fit(x, y), ["a", "b", "c"], "t")  # a classifier without predict_proba
    with pytest.raises(AttributeError, match="predict_proba"):
        f.fit(x, y)


_STARTUP = textwrap.dedent(
    """
    import sys, types
    {setup}
    try:
        import zelqa.diagnoser.fairness
    except BaseException as e:
        print(type(e).__name__, "|", e)
        print("fairness" in sys.modules.get("zelqa.diagnoser").__dict__)
    else:
        print("imported")
    """
)


@pytest.mark.parametrize(
    "setup, error",
    [
        ("sys.modules['natsort'] = None",
         "ModuleNotFoundError | import of natsort halted; None in sys.modules"),
        ("sys.modules['IPython'] = None",
         "ModuleNotFoundError | No module named 'IPython.display'; 'IPython' is not a package"),
        ("import zelqa.dashboard; sys.modules['zelqa.dashboard.widgets'] = types.ModuleType('zelqa.dashboard.widgets')",
         "ImportError | cannot import name 'ZelWidget' from 'zelqa.dashboard.widgets' (unknown location)"),
        ("import zelqa.diagnoser; sys.modules['zelqa.diagnoser.utils'] = None",
         "ModuleNotFoundError | import of zelqa.diagnoser.utils halted; None in sys.modules"),
    ],
)
def test_failing_import_fails_the_module_with_its_own_error(setup, error):
    out = subprocess.run(
        [sys.executable, "-c", _STARTUP.format(setup=setup)],
        capture_output=True, text=True, check=True,
    ).stdout.splitlines()
    assert out == [error, "False"]

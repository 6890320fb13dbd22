"""Help texts: a one-line summary, then numpydoc sections that list the method's own parameters."""
import inspect
import re

import pytest

from zelqa.diagnoser.fairness import Fairness


def public_methods(cls):
    return [name for name, value in vars(cls).items()
            if callable(value) and (name == "__init__" or not name.startswith("_"))]


def section(doc, title):
    """The lines of a numpydoc section, or None when the text has no such section."""
    match = re.search(rf"^{title}\n-+\n(.*?)(?=^\w[\w ]*\n-+\n|\Z)", doc, re.M | re.S)
    return None if match is None else match.group(1)


@pytest.mark.parametrize("name", public_methods(Fairness))
def test_fairness_method_help(name):
    method = getattr(Fairness, name)
    doc = method.__doc__
    assert doc, f"{name} has no help text"
    summary, blank, *_ = doc.split("\n")
    assert summary.endswith(".") and blank == ""
    expected = [p for p in inspect.signature(method).parameters if p != "self"]
    parameters = section(doc, "Parameters")
    documented = [] if parameters is None else re.findall(r"^(\w+) : ", parameters, re.M)
    assert documented == expected
    if name != "__init__":
        assert section(doc, "Returns"), f"{name} does not say what it returns"

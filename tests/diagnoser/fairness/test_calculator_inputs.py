"""The metric calculators say which argument is wrong and what they expect."""
import numpy as np
import pandas as pd
import pytest

from zelqa.diagnoser.fairness import Fairness

OUTCOME = np.array([1, 0, 1])
W = np.ones(3)


@pytest.mark.parametrize("method, kwargs, error, message", [
    ("precision_ratio_cal", {"label": None}, ValueError, "label must give one entry per row"),
    ("precision_ratio_cal", {"label": OUTCOME[:2]}, ValueError, r"label has 2 entries, expected 3 \(one per row\)"),
    ("recall_ratio_cal", {"protected_index": W[:2]}, ValueError, "protected_index has 2 entries, expected 3"),
    ("adverse_impact_ratio_cal", {"reference_index": np.array(["a", "b", "c"])}, TypeError,
     "reference_index must hold numbers"),
    ("standardized_mean_difference_cal", {"outcome": np.array(["a", "b", "c"])}, TypeError,
     "outcome must hold numbers"),
    ("precision_ratio_cal", {"segment": [0, 1, 1]}, TypeError,
     "segment must be a data frame with the columns \"Segment Index\" and \"Segment\", got list"),
    ("precision_ratio_cal", {"segment": pd.DataFrame({"Segment Index": [0, 1, 1]})}, KeyError,
     r'segment must have the columns "Segment Index" and "Segment"; it has "Segment Index"'),
    ("standardized_mean_difference_cal", {"segment": pd.DataFrame({"Segment Index": [0, 1], "Segment": ["a", "b"]})},
     ValueError, "segment has 2 entries, expected 3"),
])
def test_calculator_argument_errors(classifier, method, kwargs, error, message):
    args = {"outcome": OUTCOME, "reference_index": W, "protected_index": W, "label": OUTCOME, **kwargs}
    with pytest.raises(error, match=message):
        getattr(Fairness(classifier, ["a"], "t"), method)(**args)

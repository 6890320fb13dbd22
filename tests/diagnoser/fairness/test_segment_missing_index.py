"""metrics_calculation warns of the segment frame's rows whose "Segment Index" is missing: they take no
segment, so every segment's metric leaves them out."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from score_model import ScoreColumn
from zelqa.diagnoser.fairness import Fairness, FairnessComp

N = 12


@pytest.fixture(params=["classifier", "regressor"])
def fair(request):
    """Two groups of alternate rows with ordinary metrics in every segment."""
    rng = np.random.default_rng(4)
    regressor = request.param == "regressor"
    f = Fairness(LinearRegression() if regressor else LogisticRegression(), ["g"], "t", {"g": {"type": "categorical"}})
    prediction = np.tile([0.9, 0.9, 0.1, 0.9], N // 4) if not regressor else rng.normal(10.0, 3.0, N)
    f.df = pd.DataFrame({"g": np.arange(N) % 2, "t": np.ones(N), "Prediction": prediction})
    f.sample_weight = None
    f.add_reference(column="g", reference=0)
    f.add_protected(column="g", protected=1)
    f.metric = "standardized_mean_difference" if regressor else "adverse_impact_ratio"
    return f


def keys(kind, text_dtype=None):
    """Three segments of four rows (rows i, i + 3, ...), the keys of rows 2 and 7 missing."""
    base = np.arange(N) % 3
    if kind == "float codes":
        k = base.astype(float)
    elif kind == "float fractions":  # not whole numbers: coded through the table of first appearances
        k = base / 3.0
    elif kind == "objects":
        k = np.array([f"s{v}" for v in base], dtype=object)
    elif kind == "categories":
        k = pd.Categorical([f"s{v}" for v in base])
    else:
        k = pd.Series([f"s{v}" for v in base], dtype=text_dtype)
    k = pd.Series(k)
    k[[2, 7]] = None
    return k


def segment_of(index):
    return pd.DataFrame({"Segment Index": index, "Segment": index.astype(str)})


MESSAGE = ('metrics_calculation: 2 of 12 rows of segment have no "Segment Index" (a missing value) and are left '
           "out of every segment")


@pytest.mark.parametrize("kind", ["float codes", "float fractions", "objects", "categories"])
def test_rows_without_an_index_are_counted(fair, kind):
    with pytest.warns(UserWarning, match="^" + re.escape(MESSAGE) + "$"):
        (got,) = fair.metrics_calculation(fair.metric, segment=segment_of(keys(kind)))
    assert len(got) == 3


def test_rows_without_a_text_index_are_counted_in_both_storages(fair, text_dtype):
    with pytest.warns(UserWarning, match="^" + re.escape(MESSAGE) + "$"):
        (got,) = fair.metrics_calculation(fair.metric, segment=segment_of(keys("text", text_dtype)))
    assert got[:, 0].tolist() == ["s0", "s1", "s2"]


@pytest.mark.parametrize("index", [np.arange(N) % 3, (np.arange(N) % 3).astype(float), np.full(N, "one")])
def test_a_frame_with_every_index_is_silent(fair, index):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fair.metrics_calculation(fair.metric, segment=segment_of(pd.Series(index)))


def test_the_segment_help_says_rows_match_by_position():
    for method in [Fairness.metrics_calculation, Fairness.recall_ratio_cal, Fairness.standardized_mean_difference_cal]:
        text = " ".join(method.__doc__.split())
        assert "by position" in text and "re-sorted" in text


def test_fairness_comp_segmented_names_the_model():
    # a categorical feature with missing values: its rows get no code, so no segment
    x = pd.DataFrame({"g": np.arange(N) % 2 * 1.0, "score": np.tile([0.9, 0.1, 0.9], N // 3),
                      "s": np.where(np.arange(N) % 5 == 0, np.nan, np.arange(N) // 2 % 2)})
    names = ["g", "score", "s"]
    meta = {"g": {"type": "categorical"}, "score": {"type": "numerical"}, "s": {"type": "categorical"}}
    c = FairnessComp({"m": ScoreColumn()}, {"m": names}, {"m": "t"}, meta)
    c.fit({"m": x}, {"m": pd.Series(np.ones(N))})
    with pytest.warns(UserWarning) as record:
        c.segmented(["g"], [0.0], [1.0], segmented_feature="s")
    assert [str(w.message) for w in record] == [
        "metrics_calculation of model 'm': 3 of 12 rows of segment have no \"Segment Index\" (a missing value) "
        "and are left out of every segment"]

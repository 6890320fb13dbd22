"""A fitted classifier whose probability is a column of x: tests set each row's score by hand."""
import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin


class ScoreColumn(ClassifierMixin, BaseEstimator):
    """A fitted classifier whose probability is the second column of x (the feature "score")."""

    classes_ = np.array([0, 1])

    def predict_proba(self, x):
        score = np.asarray(x, dtype=float)[:, 1]
        return np.column_stack([1 - score, score])

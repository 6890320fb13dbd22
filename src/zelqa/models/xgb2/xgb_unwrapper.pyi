from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray
from typing_extensions import Self
from xgboost import XGBModel

class XGBUnwrapperRegressor:
    estimator: XGBModel
    purification: bool
    feature_names: Sequence[str] | None
    feature_types: Sequence[str] | None

    intercept_: float
    main_effects_: dict[str, tuple[NDArray[np.float64], NDArray[np.float64]]]
    interactions_: dict[tuple[str, str], tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]]]
    feature_names_: list[Any]
    feature_types_: list[Any]
    n_features_in_: int

    def __init__(
        self,
        estimator: XGBModel,
        purification: bool = True,
        feature_names: Sequence[str] | None = None,
        feature_types: Sequence[str] | None = None,
    ) -> None: ...
    def fit(self, X: ArrayLike, y: ArrayLike | None = None, sample_weight: ArrayLike | None = None) -> Self: ...
    def predict(self, X: ArrayLike) -> NDArray[np.float64]: ...

class XGBUnwrapperClassifier:
    estimator: XGBModel
    purification: bool
    feature_names: Sequence[str] | None
    feature_types: Sequence[str] | None

    intercept_: float
    main_effects_: dict[str, tuple[NDArray[np.float64], NDArray[np.float64]]]
    interactions_: dict[tuple[str, str], tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]]]
    feature_names_: list[Any]
    feature_types_: list[Any]
    n_features_in_: int

    def __init__(
        self,
        estimator: XGBModel,
        purification: bool = True,
        feature_names: Sequence[str] | None = None,
        feature_types: Sequence[str] | None = None,
    ) -> None: ...
    def fit(self, X: ArrayLike, y: ArrayLike | None = None, sample_weight: ArrayLike | None = None) -> Self: ...
    def decision_function(self, X: ArrayLike) -> NDArray[np.float64]: ...
    def predict_proba(self, X: ArrayLike) -> NDArray[np.float64]: ...
    def predict(self, X: ArrayLike) -> NDArray[np.int64]: ...

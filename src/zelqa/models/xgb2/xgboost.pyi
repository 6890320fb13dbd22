from collections.abc import Callable, Sequence
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray
from sklearn.base import (  # type: ignore[import-untyped]
    BaseEstimator,
    ClassifierMixin,
    RegressorMixin,
)
from typing_extensions import Self
from xgboost import XGBClassifier, XGBRegressor

from .xgb_unwrapper import XGBUnwrapperClassifier, XGBUnwrapperRegressor

class XGB2Base(BaseEstimator):
    n_estimators: int
    eta: float
    max_depth: int
    tree_method: str
    max_bin: int
    reg_lambda: float
    reg_alpha: float
    gamma: float
    feature_names: Sequence[str] | None
    feature_types: Sequence[str] | None
    mono_increasing_list: Sequence[str]
    mono_decreasing_list: Sequence[str]
    random_state: int

    n_features_in_: int
    feature_names_in_: NDArray[np.object_]
    feature_names_: list[Any]
    feature_types_: list[Any]
    boundary: dict[Any, tuple[Any, Any]]
    xgb_params_: dict[str, Any]
    estimator_: XGBRegressor | XGBClassifier
    is_fitted_: bool
    n_splits_raw_: int

    def __init__(
        self,
        n_estimators: int = 100,
        eta: float = 0.3,
        max_depth: int = 2,
        tree_method: str = "auto",
        max_bin: int = 20,
        reg_lambda: float = 1,
        reg_alpha: float = 0,
        gamma: float = 0,
        feature_names: Sequence[str] | None = None,
        feature_types: Sequence[str] | None = None,
        mono_increasing_list: Sequence[str] = (),
        mono_decreasing_list: Sequence[str] = (),
        random_state: int = 0,
    ) -> None: ...
    def _get_predict_func(
        self, fidx: int, splits: ArrayLike, values: ArrayLike, right_inclusive: bool = False
    ) -> Callable[[ArrayLike], NDArray[Any]]: ...
    def _base_extract_rules(self) -> dict[Any, NDArray[np.float64]]: ...
    def _fit_xgb_raw(self, X: ArrayLike, y: ArrayLike, sample_weight: ArrayLike | None = None) -> None: ...
    def fit(self, X: ArrayLike, y: ArrayLike, sample_weight: ArrayLike | None = None) -> Self: ...

class XGB2Regressor(RegressorMixin, XGB2Base):
    estimator_: XGBRegressor

    def __init__(
        self,
        n_estimators: int = 100,
        eta: float = 0.3,
        max_depth: int = 2,
        tree_method: str = "auto",
        max_bin: int = 256,
        reg_lambda: float = 1,
        reg_alpha: float = 0,
        gamma: float = 0,
        feature_names: Sequence[str] | None = None,
        feature_types: Sequence[str] | None = None,
        mono_increasing_list: Sequence[str] = (),
        mono_decreasing_list: Sequence[str] = (),
        random_state: int = 0,
    ) -> None: ...
    def _more_tags(self) -> dict[str, Any]: ...
    def __sklearn_tags__(self) -> Any: ...
    def _validate_input(
        self, x: ArrayLike, y: ArrayLike, sample_weight: ArrayLike | None
    ) -> tuple[NDArray[Any], NDArray[Any], NDArray[np.float64]]: ...
    def predict(self, X: ArrayLike) -> NDArray[Any]: ...
    def model_unwrapper(
        self, X: ArrayLike, y: ArrayLike, sample_weight: ArrayLike | None = None
    ) -> XGBUnwrapperRegressor | str: ...
    def set_score_request(self, *, sample_weight: bool | str | None = ...) -> Self: ...

class XGB2Classifier(ClassifierMixin, XGB2Base):
    estimator_: XGBClassifier
    label_binarizer_: Any
    classes_: NDArray[Any]

    def __init__(
        self,
        n_estimators: int = 100,
        eta: float = 0.3,
        max_depth: int = 2,
        tree_method: str = "auto",
        max_bin: int = 256,
        reg_lambda: float = 1,
        reg_alpha: float = 0,
        gamma: float = 0,
        feature_names: Sequence[str] | None = None,
        feature_types: Sequence[str] | None = None,
        mono_increasing_list: Sequence[str] = (),
        mono_decreasing_list: Sequence[str] = (),
        random_state: int = 0,
    ) -> None: ...
    def _more_tags(self) -> dict[str, Any]: ...
    def __sklearn_tags__(self) -> Any: ...
    def _validate_input(
        self, x: ArrayLike, y: ArrayLike, sample_weight: ArrayLike | None
    ) -> tuple[NDArray[Any], NDArray[np.float64], NDArray[np.float64]]: ...
    def decision_function(self, X: ArrayLike) -> NDArray[np.float64]: ...
    def predict_proba(self, X: ArrayLike) -> NDArray[np.float32]: ...
    def predict(self, X: ArrayLike) -> NDArray[Any]: ...
    def model_unwrapper(
        self, X: ArrayLike, y: ArrayLike, sample_weight: ArrayLike | None = None
    ) -> XGBUnwrapperClassifier | str: ...
    def set_score_request(self, *, sample_weight: bool | str | None = ...) -> Self: ...

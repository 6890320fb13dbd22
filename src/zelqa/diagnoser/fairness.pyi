# Type stubs of the native module zelqa.diagnoser.fairness.
# pandas ships no type information, so its frames and series are typed as Any here.
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import numpy as np
from matplotlib.figure import Figure
from numpy.typing import ArrayLike

_FeatureTypes = Mapping[Any, Mapping[str, Any]]
_MetricValue = float | np.ndarray[Any, Any]

class Fairness:
    estimator: Any
    feature_names: Iterable[Any]
    target_name: Any
    meta_info: _FeatureTypes | None
    y_transformer: Any
    protected_groups: list[Any]
    reference_groups: list[Any]
    group_categories: list[Any]
    reference_dict: dict[Any, Any]
    reference_value_dict: dict[Any, Any]
    initial_value_dict: dict[Any, Any]
    weighted_group: list[Any]
    df: Any
    sample_weight: Any
    reused_arguments: dict[str, Any]
    def __init__(
        self,
        estimator: Any,
        feature_names: Iterable[Any],
        target_name: Any,
        feature_types: _FeatureTypes | None = None,
        y_transformer: Any = None,
    ) -> None: ...
    def fit(self, x: ArrayLike, y: ArrayLike, sample_weight: ArrayLike | None = None, ori_x: Any = None) -> None: ...
    def add_reference(self, column: str, reference: Any) -> None: ...
    def add_protected(self, column: str, protected: Any) -> None: ...
    def add_weighted_pair(self, reference: str, protected: str, category: str | None = None) -> None: ...
    def get_group_df(self) -> Any: ...
    def remove_pair(self, protected: str | None = None, remove_id: int | None = None) -> None: ...
    def get_outcome(
        self, target_threshold: float | None = None, target_favorable: int | None = None, class_result: bool = False
    ) -> Any: ...
    def metrics_calculation(
        self, metric: str, favorable_class: Any = 1, target_threshold: float | None = None, segment: Any = None
    ) -> list[_MetricValue] | str: ...
    def precision_ratio_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def negative_predictive_value_ratio_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def true_negative_rate_ratio_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def recall_ratio_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def false_positive_rate_ratio_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def false_negative_rate_ratio_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def standardized_mean_difference_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike | None = None,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def adverse_impact_ratio_cal(
        self,
        outcome: ArrayLike,
        reference_index: ArrayLike,
        protected_index: ArrayLike,
        label: ArrayLike | None = None,
        favorable_class: Any = 1,
        segment: Any = None,
    ) -> _MetricValue: ...
    def prediction_distance(self, metric_name: str = "PSI", favorable_class: Any = 1) -> dict[str, Any]: ...
    def plot_marginal_distance(
        self, result: Mapping[str, Any], figsize: tuple[float, float] | None = None
    ) -> None: ...
    def plot_distance_distribution_shift(
        self, result: Mapping[str, Any], figsize: tuple[float, float] = ...
    ) -> None: ...
    def plot_segmented_metrics(
        self,
        result: Sequence[Any],
        metric_name: str,
        metric_threshold: float | None = None,
        sort_method: str = "sort",
        return_fig: bool = False,
        figsize: tuple[float, float] | None = None,
    ) -> Figure | None: ...
    def segmented_metrics_table(
        self, result: Sequence[Any], metric_name: str, sort_method: str = "natsort", return_data: bool = False
    ) -> Any: ...
    def plot_metrics(
        self,
        result: Sequence[Any],
        metric_name: str,
        metric_threshold: float | None = None,
        return_fig: bool = False,
        figsize: tuple[float, float] = ...,
    ) -> Figure | None: ...
    def metrics_table(self, result: Sequence[Any], metric_name: str, return_data: bool = False) -> Any: ...

class FairnessComp:
    estimator: Mapping[str, Any]
    feature_names: Mapping[str, Iterable[Any]]
    target_name: Mapping[str, Any]
    meta_info: _FeatureTypes | None
    y_transformer: Mapping[str, Any] | None
    original_scale: bool
    highcode_mode: bool
    fairness_dict: dict[str, Fairness]
    sort_method: str
    def __init__(
        self,
        estimator: Mapping[str, Any],
        feature_names: Mapping[str, Iterable[Any]],
        target_name: Mapping[str, Any],
        feature_types: _FeatureTypes | None = None,
        y_transformer: Mapping[str, Any] | None = None,
        original_scale: bool = True,
        highcode_mode: bool = False,
    ) -> None: ...
    def fit(
        self,
        x: Mapping[str, ArrayLike],
        y: Mapping[str, ArrayLike],
        sample_weight: Any = None,
        ori_x: Any = None,
    ) -> None: ...
    def metrics(
        self,
        group_category: Sequence[Any] | None = None,
        reference_group: Sequence[Any] | None = None,
        protected_group: Sequence[Any] | None = None,
        metric: str = "adverse_impact_ratio",
        favorable_class: Any = 1,
        favorable_threshold: float | None = None,
        weighted: Iterable[int] | None = None,
    ) -> dict[str, list[_MetricValue]] | str: ...
    def segmented(
        self,
        group_category: Sequence[Any] | None = None,
        reference_group: Sequence[Any] | None = None,
        protected_group: Sequence[Any] | None = None,
        segmented_feature: str | None = None,
        metric: str = "adverse_impact_ratio",
        favorable_class: Any = 1,
        favorable_threshold: float | None = None,
        bins: int = 5,
        original_scale: bool | None = None,
        weighted: Iterable[int] | None = None,
    ) -> dict[str, list[np.ndarray[Any, Any]]] | str: ...
    def plot_segmented_metrics(
        self,
        fairness_result: Mapping[str, Any],
        metric_name: str,
        metric_threshold: float | None = None,
        sort_method: str = "sort",
        return_fig: bool = False,
        figsize: tuple[float, float] | None = None,
    ) -> Figure | None: ...
    def segmented_metrics_table(
        self,
        fairness_result: Mapping[str, Any],
        metric_name: str,
        sort_method: str = "natsort",
        return_data: bool = False,
    ) -> Any: ...
    def plot_metrics(
        self,
        fairness_result: Mapping[str, Any],
        metric_name: str,
        metric_threshold: float | None = None,
        return_fig: bool = False,
        figsize: tuple[float, float] = ...,
    ) -> Figure | None: ...
    def metrics_table(self, fairness_result: Mapping[str, Any], metric_name: str, return_data: bool = False) -> Any: ...

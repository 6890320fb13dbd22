// The methods of Fairness and FairnessComp, one function per method, grouped by the file that
// implements them; fairness_module.cpp puts them in class order.
#pragma once

#include "bind/class_builder.hpp"

namespace zelqa::fairness {

namespace py = pybind11;
using bind::Args;
using bind::Method;
using bind::Param;

// fairness_object.cpp
Method fairness_init();
Method fairness_fit();
// Points `reused_arguments` at the live df, registry lists and sample weight.
void rebuild_reused_arguments(const py::handle& self);
// Raises scikit-learn's NotFittedError (a ValueError and AttributeError) unless `fit` has bound data;
// `what` names the refused operation in the message.
void require_fitted(const py::handle& self, const char* what);

// group_registry.cpp
Method fairness_add_reference();
Method fairness_add_protected();
// group_pairs.cpp
Method fairness_add_weighted_pair();
Method fairness_get_group_df();
Method fairness_remove_pair();
// outcome.cpp
Method fairness_get_outcome();
// metric_dispatch.cpp
Method fairness_metrics_calculation();
// group_ratios.cpp
Method fairness_precision_ratio_cal();
Method fairness_negative_predictive_value_ratio_cal();
Method fairness_true_negative_rate_ratio_cal();
Method fairness_recall_ratio_cal();
Method fairness_false_positive_rate_ratio_cal();
Method fairness_false_negative_rate_ratio_cal();
Method fairness_adverse_impact_ratio_cal();
// standardized_mean_difference.cpp
Method fairness_standardized_mean_difference_cal();
// reports/
Method fairness_plot_segmented_metrics();
Method fairness_segmented_metrics_table();
Method fairness_plot_metrics();
Method fairness_metrics_table();
// reports/comparison_*.cpp (FairnessComp)
Method comparison_plot_segmented_metrics();
Method comparison_segmented_metrics_table();
Method comparison_plot_metrics();
Method comparison_metrics_table();

}  // namespace zelqa::fairness

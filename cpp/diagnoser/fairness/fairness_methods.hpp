// The methods of Fairness and FairnessComp, one function per method, grouped by the file that
// implements them; fairness_module.cpp puts them in class order.
#pragma once

#include "bind/class_builder.hpp"

#include <string>

namespace zelqa::fairness {

namespace py = pybind11;
using bind::Args;
using bind::Key;
using bind::Method;
using bind::Param;

// fairness_object.cpp
Method fairness_init();
// The keys of what both classes' constructors take first.
struct ModelArgumentKeys : bind::Keys {
    using Keys::Keys;
    Key estimator = key("estimator"), feature_names = key("feature_names"), target_name = key("target_name"),
        feature_types = key("feature_types"), y_transformer = key("y_transformer");
};
// Stores what both classes' constructors take first, as given: estimator, feature_names, target_name,
// feature_types (as meta_info) and y_transformer.
void store_model_arguments(const Args& a, const ModelArgumentKeys& k);
Method fairness_fit();
// What Fairness.fit does on `self`, reached directly by FairnessComp.fit so that the target warnings can
// name the model: `model` as they quote it ("'xgb2'"), "" for none.  `a` is the native call in progress,
// read only for the module's names (pd, np, is_regressor).
void fit_fairness(const Args& a, const py::object& self, const py::object& x, const py::object& y,
                  const py::object& sample_weight, const py::object& ori_x, const std::string& model);
// Points `reused_arguments` at the live df, registry lists and sample weight.
void rebuild_reused_arguments(const py::handle& self);
// Raises scikit-learn's NotFittedError (a ValueError and AttributeError) unless `fit` has bound data;
// `what` names the refused operation in the message.
void require_fitted(const py::handle& self, const char* what);
// df's target column; a KeyError saying so when df lacks it (an ori_x without the target).
py::object target_column(const py::handle& self, const py::handle& df, const char* what);

// group_weights.cpp
// df[group_name], the weight column of a registered group, for every operation that reads one.  Raises
// KeyError naming the group when df lacks it (a later fit replaced the data the groups were made on).
py::object group_weight_column(const py::handle& self, const py::handle& group_name);

// group_registry.cpp
Method fairness_add_reference();
Method fairness_add_protected();
// group_pairs.cpp
Method fairness_add_weighted_pair();
Method fairness_get_group_df();
Method fairness_remove_pair();
// outcome.cpp
Method fairness_get_outcome();
// TypeError unless `threshold` is None or a real number (numbers.Real, bool, a numpy bool, a 0-d numpy
// array of a real dtype, a Decimal); `caller` names the refused method and `name` the parameter in the
// message.
void check_threshold(const py::handle& threshold, const char* caller, const char* name);
// metric_dispatch.cpp
Method fairness_metrics_calculation();
// Fairness.metrics_calculation of `self` with its four arguments, `model` naming the model in its
// warnings ("" for none); `a` is the calling method's (for the module's names).  For FairnessComp,
// on a model whose metrics_calculation is the one Fairness was made with.
py::object metrics_calculation(const Args& a, const py::object& self, const py::object& metric,
                               const py::object& favorable_class, const py::object& target_threshold,
                               const py::object& segment, const std::string& model);
// What a metric call passes on to the outcome, checked before anything runs: ValueError unless
// `favorable_class` equals 0 or 1, the two outcome values; check_threshold for `threshold`, which the
// caller calls `threshold_name`.  `caller` names the refused method in the messages.
void check_outcome_choices(const py::handle& favorable_class, const py::handle& threshold, const char* caller,
                           const char* threshold_name);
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
// distance/prediction_distance.cpp
Method fairness_prediction_distance();
// distance/distance_plots.cpp
Method fairness_plot_marginal_distance();
Method fairness_plot_distance_distribution_shift();
// reports/: each report file defines the method of both classes, Fairness's and FairnessComp's
Method fairness_plot_segmented_metrics();
Method fairness_segmented_metrics_table();
Method fairness_plot_metrics();
Method fairness_metrics_table();
// reports/ (FairnessComp)
Method comparison_plot_segmented_metrics();
Method comparison_segmented_metrics_table();
Method comparison_plot_metrics();
Method comparison_metrics_table();

// comparison/comp_object.cpp (FairnessComp)
Method comp_init();
Method comp_fit();
Method comp_metrics();
// comparison/segmentation.cpp (FairnessComp)
Method comp_segmented();

}  // namespace zelqa::fairness

// metrics_calculation: checks the metric against the kind of estimator, asks for the outcome once and
// runs the metric's calculator for every group pair.
#include <string>

#include "bind/pyutil.hpp"
#include "diagnoser/fairness/metric_inputs.hpp"

namespace zelqa::fairness {

namespace {

using metrics::ClassifierMetric;

// Whether the object still uses the calculator its class was made with (not one replaced on the
// instance, the class or a subclass); only then may the pairs share the prepared inputs.
bool own_calculator(const Args& a, const py::object& self, const char* name) {
    py::object instance_dict = py::getattr(self, "__dict__", py::none());
    if (PyDict_Check(instance_dict.ptr())) {
        if (py::reinterpret_borrow<py::dict>(instance_dict).contains(name)) return false;
    } else if (!instance_dict.is_none()) {
        return false;  // not a plain dict (a class's mapping proxy, a property): look the method up as usual
    }
    py::object own = a.made_function(name);
    return !own.is_none() && py::getattr(py::type::of(self), name, py::none()).is(own);
}

// Whether `value == number` is plainly true: a bool or numpy bool answer (an array, pd.NA or a
// comparison that raises is no answer).
bool plainly_equal(const py::handle& value, long number) {
    PyObject* raw = PyObject_RichCompare(value.ptr(), py::int_(number).ptr(), Py_EQ);
    if (raw == nullptr) {
        py::error_already_set e;
        if (!e.matches(PyExc_Exception)) throw e;
        return false;
    }
    py::object answer = py::reinterpret_steal<py::object>(raw);
    if (PyBool_Check(answer.ptr())) return answer.ptr() == Py_True;
    if (py::isinstance(answer, bind::numpy().attr("bool_"))) return bind::truthy(answer);
    return false;
}

struct MetricsKeys : bind::Keys {
    using Keys::Keys;
    Key metric = key("metric"), favorable_class = key("favorable_class"), target_threshold = key("target_threshold"),
        segment = key("segment");
};

py::object metrics_calculation_impl(const Args& a, const MetricsKeys& k) {
    const py::object& self = a.self();
    const py::object& metric = a[k.metric];
    const py::object& favorable_class = a[k.favorable_class];
    const py::object& target_threshold = a[k.target_threshold];
    const py::object& segment = a[k.segment];
    check_outcome_choices(favorable_class, target_threshold, "metrics_calculation", "target_threshold");
    require_fitted(self, "metrics_calculation");

    const bool regressor = bind::truthy(a.global("is_regressor")(self.attr("estimator")));
    const bool smd = metrics::is_smd(metric);
    const ClassifierMetric* chosen = nullptr;
    if (smd) {
        if (!regressor) return py::str("Not support for classification");
    } else {
        if (regressor) return py::str("Not support for regression");
        chosen = metrics::classifier_metric(metric);
        if (chosen == nullptr) metrics::unknown_metric(metric);
    }

    py::object outcome =
        self.attr("get_outcome")(py::arg("class_result") = !smd, py::arg("target_threshold") = target_threshold);
    py::object df = self.attr("df");
    py::object label = target_column(self, df, "metrics_calculation");
    py::object reference_groups = self.attr("reference_groups");
    py::object protected_groups = self.attr("protected_groups");

    const char* calculator = smd ? "standardized_mean_difference_cal" : chosen->calculator;
    const auto n_pairs = py::len(reference_groups);
    py::list result;
    auto weights = [&](const py::object& groups, std::size_t i) -> py::object {
        return group_weight_column(self, groups[py::int_(i)]).attr("values");
    };

    if (n_pairs == 0) return std::move(result);
    if (!own_calculator(a, self, calculator)) {
        py::object calc = self.attr(calculator);
        for (std::size_t i = 0; i < n_pairs; ++i) {
            py::object ref = weights(reference_groups, i);
            py::object pro = weights(protected_groups, i);
            result.append(calc(outcome, ref, pro, label, favorable_class, segment));
        }
        return std::move(result);
    }

    // the outcome, label and segment frame are the same for every pair: prepare them once and take
    // every pair in one pass over the rows
    std::vector<metrics::PairColumns> pairs;
    pairs.reserve(n_pairs);
    auto collect_pairs = [&] {
        for (std::size_t i = 0; i < n_pairs; ++i)
            pairs.push_back({weights(reference_groups, i), weights(protected_groups, i)});
    };
    // a frame that segmented built comes with its keys; they are taken only when this is the object's
    // own metrics_calculation, so no other code has had the frame in between
    metrics::TakeCodedFrame take(own_calculator(a, self, "metrics_calculation") ? segment : py::none());
    std::vector<py::object> values;
    if (smd) {
        metrics::SmdInputs in = metrics::smd_inputs(a, outcome, segment);
        collect_pairs();
        values = metrics::standardized_mean_differences(a, in, pairs);
    } else {
        metrics::RatioInputs in = metrics::ratio_inputs(a, chosen->ratio, outcome, label, favorable_class, segment);
        collect_pairs();
        values = metrics::group_ratios(a, in, pairs);
    }
    for (py::object& v : values) result.append(std::move(v));
    return std::move(result);
}

}  // namespace

namespace metrics {

const ClassifierMetric* classifier_metric(const py::object& metric) {
    for (const ClassifierMetric& m : kClassifierMetrics) {
        if (bind::equal(metric, py::str(m.identifier))) return &m;
    }
    return nullptr;
}

bool is_smd(const py::object& metric) { return bind::equal(metric, py::str(kSmd)); }

void unknown_metric(const py::object& metric) {
    std::string accepted;
    for (const ClassifierMetric& m : kClassifierMetrics) accepted += std::string("'") + m.identifier + "', ";
    throw py::value_error("Unknown metric " + bind::repr_text(metric) + "; accepted: " + accepted + "and '" + kSmd +
                          "' (for regressors)");
}

}  // namespace metrics

void check_outcome_choices(const py::handle& favorable_class, const py::handle& threshold, const char* caller,
                           const char* threshold_name) {
    // the outcome is 0 or 1, so any other favourable value counts no row and every ratio comes out 0
    if (!plainly_equal(favorable_class, 1) && !plainly_equal(favorable_class, 0))
        throw py::value_error(std::string(caller) + ": favorable_class must be 0 or 1 (the outcome counted as " +
                              "favourable), got " + bind::repr_text(favorable_class));
    check_threshold(threshold, caller, threshold_name);
}

constexpr const char* kDoc = R"doc(Compute a fairness metric for every registered group pair.

Parameters
----------
metric : str
    "adverse_impact_ratio", "precision_ratio", "recall_ratio",
    "false_positive_rate_ratio", "false_negative_rate_ratio",
    "negative_predictive_value_ratio" or "true_negative_rate_ratio" for a classifier;
    "standardized_mean_difference" for a regressor.
favorable_class : {0, 1}, default=1
    The outcome counted as favourable by "adverse_impact_ratio"; other values are
    refused with a ValueError.
target_threshold : float or None, default=None
    Passed to ``get_outcome``, a real number; None uses its default threshold.
segment : pandas.DataFrame or None, default=None
    A segment frame (columns "Segment Index" and "Segment", one row per row of ``df``)
    to compute the metric per segment.

Returns
-------
list or str
    One entry per group pair in pair order: a number, or a segment metric array when
    ``segment`` is given. "Not support for classification" or "Not support for
    regression" when the metric does not fit the estimator.
)doc";

Method fairness_metrics_calculation() {
    Method m{"metrics_calculation",
             {"metric", {"favorable_class", py::int_(1)}, {"target_threshold", py::none()}, {"segment", py::none()}},
             {},
             kDoc};
    m.impl = [k = MetricsKeys(m)](const Args& a) { return metrics_calculation_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

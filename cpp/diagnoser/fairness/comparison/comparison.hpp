// What FairnessComp.metrics and FairnessComp.segmented share: the models in fairness_dict order, and
// the group pairs of a call, checked against every model before any model is touched so that a
// refused call leaves all registries as they were (and alike).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "diagnoser/fairness/fairness_methods.hpp"

namespace zelqa::fairness::comparison {

struct Model {
    py::object name;
    py::object fairness;
};

// A snapshot of fairness_dict's entries, in its order.
std::vector<Model> models_of(const py::handle& self);

// The keys of the group handles both methods take.
struct GroupKeys : bind::Keys {
    using Keys::Keys;
    Key group_category = key("group_category"), reference_group = key("reference_group"),
        protected_group = key("protected_group"), weighted = key("weighted");
};

// The group handles of one call as the method took them: three sequences with one entry per pair,
// and the positions of the weighted pairs; and the call's arguments, whose module names (pd, np) the
// group operations read.
struct GroupArgs {
    py::object group_category, reference_group, protected_group, weighted;
    const Args* call = nullptr;
    static GroupArgs of(const Args& a, const GroupKeys& k) {
        return {a[k.group_category], a[k.reference_group], a[k.protected_group], a[k.weighted], &a};
    }
};

// The group pairs of one call.  Registration happens only when the three sequences are all given.
struct PairRequest {
    bool active = false;
    std::size_t count = 0;
    py::object categories, references, protecteds;
    std::vector<bool> weighted;  // per position: registered by add_weighted_pair
    const Args* call = nullptr;  // the arguments of the call, which outlives the request
};

// Checks the three sequences (same length), `weighted` (existing positions) and what registration will
// read on every model: a feature type record for value and range pairs, one value for a categorical
// column and a (low, high) range for another, the columns in each model's data.  `caller` names the
// method in messages.
PairRequest check_pairs(const std::vector<Model>& models, const GroupArgs& groups, const char* caller);

// Registers the pairs on one model through its own group operations; their refusals print as usual,
// and their warnings name the model.  A group operation that the model's Fairness answers with another
// method than its class was made with (replaced on the instance, the class or in a subclass) is called
// as that method, whose warnings name no model.
void register_pairs(const PairRequest& request, const Model& model);

// The model's metrics_calculation with a call's metric arguments and `segment` (None for the whole
// data, then not passed on).  The model's own method is reached directly, so that its warnings name the
// model; one put in its place is called as it is.  `a` is the calling method's (for the module's names).
py::object model_metrics(const Args& a, const Model& model, const py::object& metric, const py::object& favorable_class,
                         const py::object& threshold, const py::object& segment);

// The help of the parameters both methods take, filled into each method's help.
inline constexpr const char* kPairParamsDoc = R"doc(group_category : sequence, default=None
    Per group pair: the column (or, for a weighted pair, its category).
reference_group : sequence, default=None
    Per group pair: the reference value, (low, high) range or weight column. A value
    for a column whose feature type is exactly "categorical", a range for any other.
protected_group : sequence, default=None
    Per group pair: the protected value, (low, high) range or weight column. Pairs are
    registered only when all three sequences are given; they must have the same length.)doc";
inline constexpr const char* kMetricParamsDoc = R"doc(metric : str, default="adverse_impact_ratio"
    Metric identifier passed to every model's `metrics_calculation`.
favorable_class : {0, 1}, default=1
    The favourable outcome value, 0 or 1.
favorable_threshold : float, default=None
    Prediction threshold of the outcome (0.5 when None).)doc";

// Raises up front what the first model's metrics_calculation would raise on: a metric that is no metric
// identifier, asked of a classifier (a regressor returns its message instead).
void check_metric(const Args& a, const py::object& metric, const std::vector<Model>& models);

}  // namespace zelqa::fairness::comparison

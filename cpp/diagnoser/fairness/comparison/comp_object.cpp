// FairnessComp: the constructor, fit (one Fairness per model) and metrics (the same group pairs on
// every model, one metric result list per model).
#include <string>
#include <vector>

#include "bind/doc_text.hpp"
#include "bind/pyutil.hpp"
#include "bind/user_warning.hpp"
#include "diagnoser/fairness/comparison/comparison.hpp"
#include "diagnoser/fairness/missing_entry.hpp"

namespace zelqa::fairness {

namespace {

using comparison::Model;

// Returned as the whole result of metrics, in place of the dict, as soon as a model's Fairness has
// no reference group. This happens for example when the three group sequences are not all given
// and nothing was registered before.
constexpr const char* kNoGroupSelected = "No group selected";

// The argument keys of __init__. They are resolved once against the Method's parameter list when
// comp_init builds InitKeys(m). The model keys are the ones store_model_arguments reads.
struct InitKeys : bind::Keys {
    using Keys::Keys;
    ModelArgumentKeys model = keys<ModelArgumentKeys>();
    Key original_scale = key("original_scale"), highcode_mode = key("highcode_mode");
};

// Stores the model arguments, then both flags as given, and starts fairness_dict empty. fit fills
// it, and metrics and segmented read it through comparison::models_of, so neither finds any model
// before fit has run.
py::object comp_init_impl(const Args& a, const InitKeys& k) {
    const py::object& self = a.self();
    store_model_arguments(a, k.model);
    self.attr("original_scale") = a[k.original_scale];
    self.attr("highcode_mode") = a[k.highcode_mode];
    self.attr("fairness_dict") = py::dict();
    return py::none();
}

// mapping[name], refused naming the model, the argument and the keys the mapping has.
py::object model_entry(const py::object& mapping, const py::object& name, const char* argument) {
    // A present entry is returned at once; only a miss goes on to build the refusal.
    py::object entry = bind::item_or_null(mapping, name);
    if (entry) return entry;
    const std::string caller = "FairnessComp.fit: " + std::string(argument);
    std::string keys;
    // The keys are listed only when the mapping has a keys method. When that yields no text, the
    // message below names the mapping's type instead.
    bind::best_effort([&] {
        if (py::hasattr(mapping, "keys")) keys = bind::repr_text(bind::new_list(mapping.attr("keys")()));
    });
    // Taken when the argument is not a mapping at all, for example a list passed as x: the refusal
    // names its type and the missing model.
    if (keys.empty()) {
        raise_missing_entry(caller + " must map every model name of estimator to that model's entry; got " +
                            bind::type_name(mapping) + ", which has no entry for the model " + bind::repr_text(name));
    }
    // Example: x={"a": ...} with estimator models "a" and "b" refuses with "FairnessComp.fit: x
    // has no entry for the model 'b' (its keys: ['a']); it needs one per model of estimator".
    raise_missing_entry(caller + " has no entry for the model " + bind::repr_text(name) + " (its keys: " + keys +
                        "); it needs one per model of estimator");
}

// What one model's Fairness is made and fitted with, looked up before any model is fitted.
struct ModelInputs {
    // The model's name and estimator from estimator's items, and that model's entries of the
    // mappings: feature_names, target_name, y_transformer, x and y.
    py::object name, estimator, feature_names, target_name, y_transformer, x, y;
};

struct FitKeys : bind::Keys {
    using Keys::Keys;
    // Only these three are read, so sample_weight needs no key.
    Key x = key("x"), y = key("y"), ori_x = key("ori_x");  // sample_weight is accepted and not used
};

py::object comp_fit_impl(const Args& a, const FitKeys& k) {
    const py::object& self = a.self();
    const py::object& x = a[k.x];
    const py::object& y = a[k.y];
    const py::object& ori_x = a[k.ori_x];

    // Read once, and looked up per model in the first pass below.
    py::object feature_names = self.attr("feature_names");
    py::object target_name = self.attr("target_name");
    py::object meta_info = self.attr("meta_info");
    py::object y_transformer = self.attr("y_transformer");
    const bool original_scale = bind::truthy(self.attr("original_scale"));
    // The class is taken from the module's names at call time, so a Fairness replaced there is the
    // one each model gets.
    py::object fairness_class = a.global("Fairness");

    // First pass: every model's entries are looked up before any Fairness is built, so a mapping
    // missing any model refuses with nothing built or fitted. Within a model, y_transformer is
    // checked first, then in the braced list's left-to-right order feature_names, target_name, x
    // and y.
    std::vector<ModelInputs> inputs;
    // The items are copied into a list. Estimator's order becomes the order of fitting and of
    // fairness_dict's new keys.
    for (py::handle item : bind::new_list(self.attr("estimator").attr("items")())) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        py::object name = entry[0];
        // classifiers need no target transformer: None stands for None of every model
        py::object transformer =
            y_transformer.is_none() ? py::none() : model_entry(y_transformer, name, "y_transformer");
        inputs.push_back({name, entry[1], model_entry(feature_names, name, "feature_names"),
                          model_entry(target_name, name, "target_name"), transformer, model_entry(x, name, "x"),
                          model_entry(y, name, "y")});
    }

    // every model is built and fitted before fairness_dict changes: a failure leaves the earlier objects
    std::vector<Model> fitted;
    // Second pass: each model in order gets a fresh Fairness built with the shared meta_info and
    // is fitted.
    for (const ModelInputs& model : inputs) {
        py::object fairness =
            fairness_class(model.estimator, model.feature_names, model.target_name, meta_info, model.y_transformer);
        // When fit is still the method Fairness was made with, fit_fairness is called directly
        // with the model's name for its warnings. ori_x goes on only when original_scale is true.
        if (bind::uses_made_method(fairness, "fit", "Fairness.fit")) {
            // reached directly, so that its target warnings name the model
            fit_fairness(a, fairness, model.x, model.y, py::none(), original_scale ? ori_x : py::none(),
                         bind::repr_text(model.name));
        } else if (original_scale) {
            // A fit put in place of the made one is called through Python. It gets ori_x only as a
            // keyword and only when original_scale is true, so a replacement without that
            // parameter still works otherwise.
            fairness.attr("fit")(model.x, model.y, py::arg("ori_x") = ori_x);
        } else {
            fairness.attr("fit")(model.x, model.y);
        }
        fitted.push_back({model.name, fairness});
    }
    // Only here, after every model has been fitted, are entries written. Each is set by name, and
    // names already in the dict stay unless overwritten.
    py::object fairness_dict = self.attr("fairness_dict");
    for (const Model& model : fitted) fairness_dict[model.name] = model.fairness;
    return py::none();
}

struct MetricsKeys : bind::Keys {
    using Keys::Keys;
    comparison::GroupKeys groups = keys<comparison::GroupKeys>();
    Key metric = key("metric"), favorable_class = key("favorable_class"),
        favorable_threshold = key("favorable_threshold");
};

py::object comp_metrics_impl(const Args& a, const MetricsKeys& k) {
    const py::object& self = a.self();
    const py::object& metric = a[k.metric];
    const py::object& favorable_class = a[k.favorable_class];
    const py::object& favorable_threshold = a[k.favorable_threshold];

    // A snapshot of fairness_dict, taken once, so models and their order stay fixed for the whole
    // call.
    const std::vector<Model> models = comparison::models_of(self);
    // The pairs, metric and outcome choices are all checked before anything is registered. A
    // refused call therefore changes no model.
    const comparison::PairRequest pairs =
        comparison::check_pairs(models, comparison::GroupArgs::of(a, k.groups), "FairnessComp.metrics");
    comparison::check_metric(a, metric, models);
    check_outcome_choices(favorable_class, favorable_threshold, "FairnessComp.metrics", "favorable_threshold");

    // every model gets the pairs before any metric is computed, so that the registries stay alike
    // whatever a model's metric call answers
    for (const Model& model : models) comparison::register_pairs(pairs, model);

    // Filled in model order; a model's name keys its metric result list.
    py::dict result;
    for (const Model& model : models) {
        // Checked per model after registration, so the pairs stay registered on every model even
        // when this message ends the call. Results of earlier models are dropped.
        if (py::len(model.fairness.attr("reference_groups")) == 0) return py::str(kNoGroupSelected);
        py::object values =
            comparison::model_metrics(a, model, metric, favorable_class, favorable_threshold, py::none());
        // A text answer from a model's metrics_calculation ends the call as the whole result,
        // dropping earlier models' results.
        if (py::isinstance<py::str>(values)) return values;
        result[model.name] = values;
    }
    return std::move(result);
}

}  // namespace

constexpr const char* kInitDoc = R"doc(Compare the fairness of several fitted models on the same group pairs.

Parameters
----------
estimator : dict
    Model name -> fitted estimator; its order is the model order of every result.
feature_names : dict
    Model name -> list of that model's feature column names.
target_name : dict
    Model name -> that model's target column name.
feature_types : dict, default=None
    Column -> feature type record (a mapping whose "type" is "categorical" for a
    categorical column), shared by all models.
y_transformer : dict, default=None
    Model name -> fitted target transformer (needed by regressors); None gives every
    model None.
original_scale : bool, default=True
    Whether `fit` passes its `ori_x` on to every model.
highcode_mode : bool, default=False
    Stored as given; not used.
)doc";

Method comp_init() {
    Method m{"__init__",
             {"estimator",
              "feature_names",
              "target_name",
              {"feature_types", py::none()},
              {"y_transformer", py::none()},
              {"original_scale", py::bool_(true)},
              {"highcode_mode", py::bool_(false)}},
             {},
             kInitDoc};
    // The keys are built once from m's parameter list and captured by value, so each call reads
    // its arguments by the positions resolved here.
    m.impl = [k = InitKeys(m)](const Args& a) { return comp_init_impl(a, k); };
    return m;
}

constexpr const char* kFitDoc = R"doc(Build and fit one Fairness analysis per model, in the order of `estimator`.

Every model's new Fairness is fitted before `fairness_dict` changes, so a failing model
leaves the earlier analyses in place. A warning about a model's target names the model.

Parameters
----------
x : dict
    Model name -> that model's feature data, one entry per model of `estimator`.
y : dict
    Model name -> that model's target, one entry per model of `estimator`.
sample_weight : object, default=None
    Accepted and not used.
ori_x : DataFrame, default=None
    Untransformed data (with the target column) shared by all models, passed to every
    model's `fit` when `original_scale` is true.

Returns
-------
None
)doc";

Method comp_fit() {
    // sample_weight and ori_x default to None. ori_x reaches a model's fit only when
    // original_scale is true.
    Method m{"fit", {"x", "y", {"sample_weight", py::none()}, {"ori_x", py::none()}}, {}, kFitDoc};
    m.impl = [k = FitKeys(m)](const Args& a) { return comp_fit_impl(a, k); };
    return m;
}

constexpr const char* kMetricsDoc =
    R"doc(Register the same group pairs on every model and compute one metric for each model.

Parameters
----------
{pairs}
{metric}
weighted : collection of int, default=None
    Pair positions registered as weighted pairs.

Returns
-------
result : dict or str
    Model name -> metric result list (one entry per group pair), in model order; or the
    first message met: "No group selected" when a model has no group pair, or the
    message of `metrics_calculation`.
)doc";

Method comp_metrics() {
    // All group arguments default to None, which registers no pairs. metric defaults to
    // adverse_impact_ratio and favorable_class to 1.
    Method m{
        "metrics",
        {{"group_category", py::none()},
         {"reference_group", py::none()},
         {"protected_group", py::none()},
         {"metric", py::str("adverse_impact_ratio")},
         {"favorable_class", py::int_(1)},
         {"favorable_threshold", py::none()},
         {"weighted", py::none()}},
        {},
        bind::fill_doc(kMetricsDoc, {{"pairs", comparison::kPairParamsDoc}, {"metric", comparison::kMetricParamsDoc}})};
    m.impl = [k = MetricsKeys(m)](const Args& a) { return comp_metrics_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

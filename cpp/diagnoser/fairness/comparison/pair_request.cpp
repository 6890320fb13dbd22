// The group pairs of a FairnessComp call: checked against every model first, then registered model by
// model through each Fairness's own group operations.
#include <set>

#include "bind/pyutil.hpp"
#include "diagnoser/fairness/comparison/comparison.hpp"
#include "diagnoser/fairness/group_inputs.hpp"
#include "diagnoser/fairness/group_registry.hpp"
#include "diagnoser/fairness/metric_inputs.hpp"

namespace zelqa::fairness::comparison {

using bind::contains;
using bind::repr_text;
using bind::type_name;

namespace {

std::size_t sequence_length(const py::object& seq, const char* name, const char* caller) {
    // str and bytes are refused although Python treats them as sequences, so group_category="sex"
    // is not taken as three pairs. Any other object passing the sequence check is accepted, and
    // its length is the pair count.
    if (PyUnicode_Check(seq.ptr()) || PyBytes_Check(seq.ptr()) || !PySequence_Check(seq.ptr()))
        throw py::type_error(std::string(caller) + ": " + name +
                             " must be a sequence with one entry per group pair (e.g. a list), got " + type_name(seq));
    return py::len(seq);
}

std::set<std::size_t> weighted_positions(const py::object& weighted, std::size_t count, const char* caller) {
    // Example: count 3 gives "pair positions are 0 to 2"; count 0 means any listed position is
    // refused.
    const std::string accepted = count == 0 ? std::string("there are no pair positions")
                                            : "pair positions are 0 to " + std::to_string(count - 1);
    PyObject* it = PyObject_GetIter(weighted.ptr());
    // A weighted that cannot be iterated, such as a bare int, is refused with its type name.
    if (it == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(caller) +
                             ": weighted must be a collection of pair positions (integers), got " +
                             type_name(weighted));
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    std::set<std::size_t> positions;
    // PyIter_Next yields null both at the end and on an error raised by the iterator. The check
    // after the loop tells the two apart.
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        py::object item = py::reinterpret_steal<py::object>(raw);
        // bool is refused although it is an int subclass, so True is not read as position 1.
        // PyNumber_Index accepts any object with __index__, such as numpy integers, and refuses
        // floats.
        PyObject* index = PyBool_Check(item.ptr()) ? nullptr : PyNumber_Index(item.ptr());
        if (index == nullptr) {
            PyErr_Clear();
            throw py::type_error(std::string(caller) + ": weighted must hold pair positions (integers), got " +
                                 repr_text(item));
        }
        py::object position = py::reinterpret_steal<py::object>(index);
        const long long p = position.cast<long long>();
        // Negative positions are refused, not counted from the end. Example: count 3 and
        // weighted=[3] refuses with "weighted names the pair position 3, but pair positions are 0
        // to 2".
        if (p < 0 || static_cast<unsigned long long>(p) >= count)
            throw py::value_error(std::string(caller) + ": weighted names the pair position " + std::to_string(p) +
                                  ", but " + accepted);
        // A set: a position listed twice marks its pair once, and the order of weighted does not
        // matter.
        positions.insert(static_cast<std::size_t>(p));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return positions;
}

void require_column(const Model& model, const py::object& column, const std::string& where, const char* caller) {
    // Checked first, so that df exists before its columns are read.
    require_fitted(model.fairness, caller);
    if (!contains(model.fairness.attr("df").attr("columns"), column))
        throw py::value_error(std::string(caller) + ": " + where + ": " + repr_text(column) +
                              " is not a column of the data of model " + repr_text(model.name));
}

void require_range(const py::object& value, const char* name, std::size_t i, const py::object& column,
                   const std::string& near_miss, const char* caller) {
    // Any non-str sequence of exactly two entries passes, e.g. (18, 30) or [18, 30]. The order of
    // low and high is not checked here.
    const bool pair = !PyUnicode_Check(value.ptr()) && PySequence_Check(value.ptr()) && py::len(value) == 2;
    if (!pair)
        throw py::value_error(std::string(caller) + ": " + name + "[" + std::to_string(i) +
                              "] must be a (low, high) range, since " + repr_text(column) + " is not categorical" +
                              (near_miss.empty() ? "" : " (" + near_miss + ")") + "; got " + repr_text(value));
}

// A value for a categorical column: one value, or a tuple where an entry of the column of every
// model's data equals it (a column of tuples).
void require_value(const std::vector<Model>& models, const py::object& value, const char* name, std::size_t i,
                   const py::object& column, const std::string& where, const char* caller) {
    // A value that groups::several_values does not flag is accepted as one value without touching
    // any model's data.
    if (!groups::several_values(value)) return;
    std::string note;
    // A tuple is accepted only when every model has the column and the column of each holds an
    // entry equal to it. The first model lacking one supplies the note and ends the search.
    if (PyTuple_Check(value.ptr())) {
        for (const Model& model : models) {
            require_column(model, column, where, caller);
            if (groups::holds_entry(model.fairness.attr("df").attr("__getitem__")(column), value)) continue;
            note = groups::tuple_note(value, "column " + repr_text(column) + " of model " + repr_text(model.name));
            break;
        }
        if (note.empty()) return;
    }
    // Reached for flagged non-tuple values, and for a tuple missing from some model's column, with
    // the note naming that model.
    throw py::value_error(std::string(caller) + ": " + name + "[" + std::to_string(i) + "] must be one value, since " +
                          repr_text(column) +
                          " is categorical by its feature_types record (a (low, high) range needs a numeric "
                          "record, {\"type\": \"numerical\"}); got " +
                          groups::several_values_text(value) + note);
}

}  // namespace

std::vector<Model> models_of(const py::handle& self) {
    std::vector<Model> models;
    // The items are copied into a list, so the snapshot keeps its models and order even if
    // fairness_dict changes later.
    py::object items = bind::new_list(self.attr("fairness_dict").attr("items")());
    for (py::handle item : items) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        models.push_back({pair[0], pair[1]});
    }
    return models;
}

PairRequest check_pairs(const std::vector<Model>& models, const GroupArgs& groups, const char* caller) {
    PairRequest request;
    // If any of the three is None, the request stays inactive with count 0. weighted is then
    // neither read nor checked.
    if (groups.group_category.is_none() || groups.reference_group.is_none() || groups.protected_group.is_none())
        return request;
    request.active = true;
    // Lengths are taken in argument order, so a group_category of the wrong type is reported
    // before the others.
    const std::size_t count = sequence_length(groups.group_category, "group_category", caller);
    const std::size_t n_ref = sequence_length(groups.reference_group, "reference_group", caller);
    const std::size_t n_pro = sequence_length(groups.protected_group, "protected_group", caller);
    // Example: lengths 2, 2 and 3 refuse with "got 2, 2 and 3".
    if (n_ref != count || n_pro != count)
        throw py::value_error(std::string(caller) +
                              ": group_category, reference_group and protected_group must have the same length "
                              "(one entry per group pair), got " +
                              std::to_string(count) + ", " + std::to_string(n_ref) + " and " + std::to_string(n_pro));
    request.count = count;
    request.categories = groups.group_category;
    request.references = groups.reference_group;
    request.protecteds = groups.protected_group;
    request.weighted.assign(count, false);
    request.call = groups.call;
    // weighted is checked even when there are no models to check columns against.
    if (!groups.weighted.is_none()) {
        for (std::size_t p : weighted_positions(groups.weighted, count, caller)) request.weighted[p] = true;
    }
    // With no models, the request stays active but no feature type or column is checked.
    if (models.empty()) return request;

    // FairnessComp hands its own meta_info to every Fairness, so one record decides for all models
    py::object meta_info = models.front().fairness.attr("meta_info");
    // Each pair is checked across all models before the next pair. The first refusal met, by pair
    // and then by model, is the one raised.
    for (std::size_t i = 0; i < count; ++i) {
        py::object category = groups.group_category[py::int_(i)];
        py::object reference = groups.reference_group[py::int_(i)];
        py::object protected_value = groups.protected_group[py::int_(i)];
        const std::string where = "pair " + std::to_string(i);
        // A weighted pair's reference and protected entries name weight columns that every model's
        // data must have. Its category is checked against neither the feature types nor the
        // columns.
        if (request.weighted[i]) {
            for (const Model& model : models) {
                require_column(model, reference, where + " (reference weights)", caller);
                require_column(model, protected_value, where + " (protected weights)", caller);
            }
            continue;
        }
        // a value group takes the column's values, a range group (low, high) pairs
        const groups::RecordWording wording{std::string(caller) + ": " + where, "FairnessComp", "a group on", "",
                                            "\"type\""};
        // The record in meta_info decides between value and range. Refusals about a missing or
        // unusable record are worded through `wording`.
        const groups::FeatureKind kind = groups::feature_kind(meta_info, category, wording);
        if (kind.categorical) {
            require_value(models, reference, "reference_group", i, category, where, caller);
            require_value(models, protected_value, "protected_group", i, category, where, caller);
        } else {
            require_range(reference, "reference_group", i, category, kind.near_miss, caller);
            require_range(protected_value, "protected_group", i, category, kind.near_miss, caller);
        }
        // Column presence is checked after the value or range shape, so for a non-tuple entry a
        // malformed range is reported before a missing column.
        for (const Model& model : models) require_column(model, category, where, caller);
    }
    return request;
}

void register_pairs(const PairRequest& request, const Model& model) {
    // Without all three sequences, nothing is registered and the models are left as they were.
    if (!request.active) return;
    const std::string name = repr_text(model.name);
    const py::object& fairness = model.fairness;
    // each time, right before its call: a registration may itself replace a method
    auto own = [&](const char* method, const char* made_as) {
        // A request whose call is null always goes through the Python attributes.
        return request.call != nullptr && bind::uses_made_method(fairness, method, made_as);
    };
    // Pairs are registered in position order: a weighted pair as one call, any other as its
    // reference and then its protected group.
    for (std::size_t i = 0; i < request.count; ++i) {
        py::object category = request.categories[py::int_(i)];
        py::object reference = request.references[py::int_(i)];
        py::object protected_value = request.protecteds[py::int_(i)];
        if (request.weighted[i]) {
            if (own("add_weighted_pair", "Fairness.add_weighted_pair")) {
                groups::add_weighted_pair(*request.call, fairness, reference, protected_value, category, name);
            } else {
                // A replaced method gets (reference, protected, category) positionally, the order
                // of the Python method's parameters.
                fairness.attr("add_weighted_pair")(reference, protected_value, category);
            }
            continue;
        }
        if (own("add_reference", "Fairness.add_reference")) {
            groups::add_reference(*request.call, fairness, category, reference, name);
        } else {
            // Replacements get keywords, so they must accept the parameter names column and
            // reference (and, below, protected).
            fairness.attr("add_reference")(py::arg("column") = category, py::arg("reference") = reference);
        }
        if (own("add_protected", "Fairness.add_protected")) {
            groups::add_protected(*request.call, fairness, category, protected_value, name);
        } else {
            fairness.attr("add_protected")(py::arg("column") = category, py::arg("protected") = protected_value);
        }
    }
}

void check_metric(const Args& a, const py::object& metric, const std::vector<Model>& models) {
    // With no models there is no estimator to decide by, so nothing is refused here.
    if (models.empty()) return;
    if (metrics::classifier_metric(metric) != nullptr || metrics::is_smd(metric)) return;
    // A name that is no classifier metric passes when the first model's estimator is a regressor.
    // That model's metrics_calculation then returns its message as text instead of raising.
    if (bind::truthy(a.global("is_regressor")(models.front().fairness.attr("estimator")))) return;
    metrics::unknown_metric(metric);
}

py::object model_metrics(const Args& a, const Model& model, const py::object& metric, const py::object& favorable_class,
                         const py::object& threshold, const py::object& segment) {
    const py::object& fairness = model.fairness;
    // The model's own method is reached directly with its name, so its warnings name the model.
    if (bind::uses_made_method(fairness, "metrics_calculation", "Fairness.metrics_calculation")) {
        return metrics_calculation(a, fairness, metric, favorable_class, threshold, segment, repr_text(model.name));
    }
    py::object calculate = fairness.attr("metrics_calculation");
    // A segment of None is not passed on, so a replacement without a segment parameter still
    // serves metrics.
    if (segment.is_none()) {
        return calculate(py::arg("metric") = metric, py::arg("favorable_class") = favorable_class,
                         py::arg("target_threshold") = threshold);
    }
    return calculate(py::arg("metric") = metric, py::arg("favorable_class") = favorable_class,
                     py::arg("target_threshold") = threshold, py::arg("segment") = segment);
}

}  // namespace zelqa::fairness::comparison

/*
 * Checks the arguments of the report methods and turns them into ReportInputs: a group Registry
 * read from a Fairness object plus one checked entry list per model. single_model_inputs serves
 * one fitted Fairness and records its model as None. comparison_inputs takes its model names from
 * fairness_dict and its registry from the first model, then checks every list of fairness_result
 * against that registry. checked_entries is the shared gate, and each failure raises a TypeError
 * or ValueError naming the method.
 */
#include "diagnoser/fairness/reports/report_inputs.hpp"

#include <string>

#include "bind/frames.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"

namespace zelqa::fairness::reports {

namespace frames = bind::frames;
using bind::repr_text;
using bind::type_name;

namespace {

// Python ints, floats, bools and complex values pass, as do numpy numeric scalars.
bool is_number(const py::handle& obj) { return py::isinstance(obj, py::module_::import("numbers").attr("Number")); }

bool is_mapping(const py::handle& obj) {
    // Mappings are refused as result lists even though they are iterable, and they are required as
    // comparison results.
    return py::isinstance(obj, py::module_::import("collections.abc").attr("Mapping"));
}

// np.ndim(entry), or -1 when numpy cannot shape it (a ragged list).
long ndim_of(const py::handle& entry) {
    try {
        // A ragged list gives -1, which the segmented check reads as "not a segment metric array".
        return py::module_::import("numpy").attr("ndim")(entry).cast<long>();
    } catch (py::error_already_set&) {
        return -1;
    }
}

// A segment metric array as an array, values unchanged (rows given as lists become objects, not text).
py::object as_segment_array(const py::handle& entry) {
    py::module_ np = py::module_::import("numpy");
    // An ndarray passes through with its dtype, so integer_rows can read integer metrics straight
    // from a typed array.
    if (py::isinstance(entry, np.attr("ndarray"))) return py::reinterpret_borrow<py::object>(entry);
    // Anything else becomes an object array, so each row's index, label and metric stay Python
    // values instead of being converted to one common type such as text.
    return np.attr("asarray")(entry, py::arg("dtype") = frames::builtin("object"));
}

}  // namespace

Registry registry_of(const py::handle& fairness) {
    Registry r;
    r.reference_groups = bind::new_list(fairness.attr("reference_groups"));
    r.protected_groups = bind::new_list(fairness.attr("protected_groups"));
    r.group_categories = bind::new_list(fairness.attr("group_categories"));
    r.initial_value_dict = fairness.attr("initial_value_dict");
    // Later steps index protected_groups and group_categories for every pair below pairs(), so
    // each list must be at least that long; longer lists pass.
    if (r.protected_groups.size() < r.pairs() || r.group_categories.size() < r.pairs()) {
        throw py::value_error(
            "the group registry is inconsistent: reference_groups, protected_groups and "
            "group_categories differ in length");
    }
    // Only an exact dict passes, which the display lookups rely on.
    if (!PyDict_Check(r.initial_value_dict.ptr())) {
        throw py::type_error("initial_value_dict must be a dict of group names to display values");
    }
    return r;
}

py::list checked_entries(const py::handle& result, const Registry& registry, ResultKind kind, const char* method,
                         const std::string& name) {
    const std::string who = method;
    const bool segmented = kind == ResultKind::segmented;
    const std::string wanted =
        segmented ? "a segmented metric result list (one segment metric array per group pair, as "
                    "metrics_calculation returns it with a segment frame)"
                  : "a whole-data metric result list (one number per group pair, as metrics_calculation "
                    "returns it without a segment frame)";
    // A text result is caught first, since a str is iterable and would otherwise be taken apart
    // one character at a time.
    if (PyUnicode_Check(result.ptr())) {
        throw py::type_error(who + ": " + name + " is the message " + repr_text(result) +
                             " that metrics_calculation returned in place of a metric result list; " + wanted +
                             " is needed");
    }
    // Bytes and mappings are iterable but are still refused as result lists.
    if (PyBytes_Check(result.ptr()) || is_mapping(result) || !py::isinstance<py::iterable>(result)) {
        throw py::type_error(who + ": " + name + " must be " + wanted + ", got " + type_name(result));
    }
    py::list all = bind::new_list(result);
    const std::size_t pairs = registry.pairs();
    // The pair count is checked before the length, so an empty registry gets its own message.
    if (pairs == 0) {
        throw py::value_error(who +
                              ": no group pair is registered; register one with add_reference and "
                              "add_protected (or add_weighted_pair), then compute the metric result list");
    }
    // Fewer entries than pairs fails, while extra entries pass and only the first pairs() are
    // read. Example: with 3 pairs, a 5-entry list keeps entries 0 to 2.
    if (all.size() < pairs) {
        throw py::value_error(who + ": " + name + " has " + std::to_string(all.size()) + " entries but " +
                              std::to_string(pairs) +
                              " group pairs are registered; pass the metric result list computed on the "
                              "current group pairs");
    }
    py::list entries;
    for (std::size_t i = 0; i < pairs; ++i) {
        py::object entry = all[i];
        const long ndim = ndim_of(entry);
        const std::string at = "entry " + std::to_string(i) + " of " + name;
        if (!segmented) {
            // Whole-data entries must be scalars (ndim 0); the -1 of a ragged list fails here too.
            if (ndim != 0) {
                throw py::type_error(who + " needs " + wanted + ", but " + at +
                                     " is a segment metric array; per-segment results go to "
                                     "segmented_metrics_table or plot_segmented_metrics");
            }
            if (!is_number(entry)) {
                throw py::type_error(who + ": " + at + " is " + repr_text(entry) + ", not a number; " + wanted +
                                     " is needed");
            }
            entries.append(entry);
            continue;
        }
        if (ndim == 0) {
            throw py::type_error(who + " needs " + wanted + ", but " + at + " is the single value " + repr_text(entry) +
                                 "; whole-data results go to metrics_table or plot_metrics");
        }
        // as_segment_array runs only when ndim is 2, and the || short-circuits otherwise, so shape
        // is never read from None.
        py::object array = ndim == 2 ? as_segment_array(entry) : py::object(py::none());
        // A segment array needs exactly three columns. Example: shape (4, 3) passes, while (4, 2)
        // or a one-dimensional list fails.
        if (ndim != 2 || py::tuple(array.attr("shape"))[1].cast<long>() != 3) {
            throw py::type_error(who + ": " + at +
                                 " is not a segment metric array (rows of segment index, segment label, "
                                 "metric value); " +
                                 wanted + " is needed");
        }
        entries.append(array);
    }
    return entries;
}

ReportInputs single_model_inputs(const py::handle& self, const py::handle& result, ResultKind kind,
                                 const char* method) {
    require_fitted(self, method);
    ReportInputs m;
    m.registry = registry_of(self);
    // The model is stored as None, which with_models reads as a single-model report.
    m.results.push_back({py::none(), checked_entries(result, m.registry, kind, method)});
    return m;
}

ReportInputs comparison_inputs(const py::handle& self, const py::handle& fairness_result, ResultKind kind,
                               const char* method) {
    const std::string who = method;
    const char* maker = kind == ResultKind::segmented ? "FairnessComp.segmented" : "FairnessComp.metrics";
    if (PyUnicode_Check(fairness_result.ptr())) {
        throw py::type_error(who + ": fairness_result is the message " + repr_text(fairness_result) + " that " + maker +
                             " returned in place of a comparison result; a dict of model name to " +
                             "metric result list is needed");
    }
    if (!is_mapping(fairness_result)) {
        throw py::type_error(who +
                             ": fairness_result must be a comparison result, a dict of model name to "
                             "metric result list as " +
                             std::string(maker) + " returns it, got " + type_name(fairness_result));
    }

    // A missing fairness_dict attribute reads as None and is then reported as not fitted.
    py::object models = py::getattr(self, "fairness_dict", py::none());
    if (!models.is_none() && !is_mapping(models)) {
        throw py::type_error(who + ": fairness_dict must be a dict of model name to Fairness, got " +
                             type_name(models));
    }
    if (models.is_none() || py::len(models) == 0) {
        bind::raise_not_fitted(who + ": there is no model to show: fairness_dict is empty; call fit first");
    }
    // fairness_dict is checked first, so an unfitted object gets the not-fitted error before this
    // one.
    if (py::len(fairness_result) == 0) {
        throw py::value_error(who + ": there is no model to show: fairness_result is empty (" + maker +
                              " returns an empty dict before fit); fit the models and compute the comparison "
                              "result again");
    }

    ReportInputs c;
    // The model names are fairness_dict's keys in its order; they name the spread columns of the
    // comparison tables.
    c.models = bind::new_list(models);
    py::object first = models[c.models[0]];
    // Every model's entries are checked against this first model's registry, so the row labels
    // come from it.
    if (!py::hasattr(first, "reference_groups")) {
        throw py::type_error(who + ": the first model of fairness_dict, " + repr_text(c.models[0]) + ", holds " +
                             type_name(first) + ", not a Fairness whose group pairs label the rows");
    }
    c.registry = registry_of(first);
    // Results keep fairness_result's order and keys, and each key appears in its list's error
    // messages.
    for (py::handle item : fairness_result.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        const std::string name = "fairness_result[" + repr_text(pair[0]) + "]";
        c.results.push_back({pair[0], checked_entries(pair[1], c.registry, kind, method, name)});
    }
    return c;
}

void require_segment_rows(const std::vector<ModelResult>& results, const char* method) {
    for (const ModelResult& r : results) {
        for (py::handle entry : r.entries) {
            // A single non-empty array anywhere is enough to return.
            if (py::len(entry) > 0) return;
        }
    }
    throw py::value_error(std::string(method) +
                          ": nothing to show: every segment metric array of result is empty (no segment has "
                          "a row under the metric's denominator)");
}

}  // namespace zelqa::fairness::reports

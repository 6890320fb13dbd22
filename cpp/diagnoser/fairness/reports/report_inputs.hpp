// The input checks of the reports, written once: a report refuses a wrong metric result list (a
// message string, another kind of result, too few entries), an object without data or models, and an
// empty result before it builds a frame or opens a figure.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zelqa::fairness::reports {

namespace py = pybind11;

// The group registry that names a report's rows: a private snapshot of a Fairness object's pair lists.
struct Registry {
    py::list reference_groups;
    py::list protected_groups;
    py::list group_categories;
    py::object initial_value_dict;
    std::size_t pairs() const { return reference_groups.size(); }
};
Registry registry_of(const py::handle& fairness);

// One model's metric result list (the entries the report reads); `model` None for a single Fairness
// object, whose frames have no "model" column.
struct ModelResult {
    py::object model;
    py::list entries;
};

// What a report expects in each entry of a metric result list.
enum class ResultKind {
    whole_data,  // one number per group pair (metrics_calculation without a segment frame)
    segmented,   // one segment metric array per group pair (with a segment frame)
};

// The first `registry.pairs()` entries of `result`, checked: a message string of
// metrics_calculation, an object that is no list, no registered group pair, too few entries or
// entries of the other kind raise TypeError/ValueError saying what is wrong and what is accepted.
// `method` names the refusing report in messages, `name` the checked list ("result", or one model's
// list of a comparison result).
py::list checked_entries(const py::handle& result, const Registry& registry, ResultKind kind, const char* method,
                         const std::string& name = "result");

// The checked inputs of a report: the group registry that names its rows and the checked metric
// result lists, one per model in the result's order.
struct ReportInputs {
    Registry registry;
    std::vector<ModelResult> results;
    py::list models;  // a comparison's fairness_dict keys, in its order; empty for one model
};

// The input step of a single-model report: NotFittedError before fit, then the object's registry and
// its result list as checked_entries accepts it, the one unnamed model of the report's frames.
ReportInputs single_model_inputs(const py::handle& self, const py::handle& result, ResultKind kind, const char* method);

// The input step of a comparison report.  `self.fairness_dict` maps model name -> Fairness; the first
// model's registry names the rows of every model.  Refused, before anything is drawn: a message
// string or any other object in place of a dict of model name -> metric result list (TypeError
// quoting it), no fitted model or an empty result (ValueError: no model to show; NotFittedError when
// fairness_dict is empty), and every model's list as checked_entries refuses it.
ReportInputs comparison_inputs(const py::handle& self, const py::handle& fairness_result, ResultKind kind,
                               const char* method);

// Either input step; `method` names the refusing report in messages.
using InputStep = ReportInputs (*)(const py::handle& self, const py::handle& result, ResultKind kind,
                                   const char* method);

// ValueError when every segment metric array of every model is empty: nothing to show.
void require_segment_rows(const std::vector<ModelResult>& results, const char* method);

}  // namespace zelqa::fairness::reports

// What tells a report of Fairness (one model) from its FairnessComp twin (the models of fairness_dict
// side by side).  Every report is written once, over this description of the class it serves, which
// it holds by value; both descriptions are compile-time constants, so a report's own constant copies
// one whatever order the files start up in.
#pragma once

#include "diagnoser/fairness/reports/report_figures.hpp"
#include "diagnoser/fairness/reports/report_inputs.hpp"

namespace zelqa::fairness::reports {

struct ReportClass {
    const char* result_param;  // name of the first parameter, the metric result to show
    InputStep inputs;          // checks that result and gives the registry and every model's list
    TitleTable titles;         // the bar chart's title table
    bool model_column;         // the frames carry a "model" column, the plotted view "Model Name"
    // The help text of the first parameter, for a whole-data and for a segmented result.
    const char* whole_result_doc;
    const char* segmented_result_doc;
};

// Fairness: its own registry and result list
inline constexpr ReportClass kFairness{
    "result",
    single_model_inputs,
    TitleTable::single_model,
    /*model_column=*/false,
    R"doc(result : list of float
    The metric result list that ``metrics_calculation`` returned without a
    segment frame: entry i is the metric of group pair i.)doc",
    R"doc(result : list of ndarray
    The metric result list that ``metrics_calculation`` returned with a
    segment frame: entry i is the segment metric array of group pair i.)doc",
};

// FairnessComp: a result list per model of fairness_dict
inline constexpr ReportClass kFairnessComp{
    "fairness_result",
    comparison_inputs,
    TitleTable::comparison,
    /*model_column=*/true,
    R"doc(fairness_result : dict of str to list of float
    The comparison result that ``FairnessComp.metrics`` returned: model name
    to that model's metric result list, entry i the metric of group pair i.)doc",
    R"doc(fairness_result : dict of str to list of ndarray
    The comparison result that ``FairnessComp.segmented`` returned: model
    name to that model's metric result list, entry i the segment metric
    array of group pair i.)doc",
};

// The keys every report reads: the class's result parameter, then the metric label.
struct ReportKeys : bind::Keys {
    ReportKeys(const Method& m, const ReportClass& cls) : Keys(m), result(key(cls.result_param)) {}
    Key result;
    Key metric_name = key("metric_name");
};

}  // namespace zelqa::fairness::reports

// What tells a report of Fairness (one model) from its FairnessComp twin (the models of fairness_dict
// side by side).  Every report is written once, over this description of the class it serves.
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

extern const ReportClass kFairness;      // Fairness: its own registry and result list
extern const ReportClass kFairnessComp;  // FairnessComp: a result list per model of fairness_dict

// The keys every report reads: the class's result parameter, then the metric label.
struct ReportKeys : bind::Keys {
    ReportKeys(const Method& m, const ReportClass& cls) : Keys(m), result(key(cls.result_param)) {}
    Key result;
    Key metric_name = key("metric_name");
};

}  // namespace zelqa::fairness::reports

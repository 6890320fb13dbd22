/*
 * Gives the two class descriptions that every report is written over: Fairness takes its own
 * result list with the full title table and no model column, while FairnessComp takes one result
 * list per model with the four-entry comparison title table and a model column.
 */
#include "diagnoser/fairness/reports/report_class.hpp"

namespace zelqa::fairness::reports {

// model_column false lets a Fairness metric be labelled "Model Name", since require_free_label
// then skips that name.
const ReportClass kFairness{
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

const ReportClass kFairnessComp{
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

}  // namespace zelqa::fairness::reports

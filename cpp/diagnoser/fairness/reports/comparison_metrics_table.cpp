// FairnessComp.metrics_table: one row per group pair, one metric column per model.
#include <string>
#include <vector>

#include "bind/frames.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;
namespace frames = bind::frames;

py::object comparison_metrics_table_impl(const Args& a) {
    const Comparison c = comparison_inputs(a[0], a[1], ResultKind::whole_data, "metrics_table");
    py::object label = metric_label(a[2]);
    const std::vector<SpreadColumn> columns = model_metric_columns(c, label, "metrics_table");

    // the pair metric frame of every model, folded into one column per model of fairness_dict (0 for
    // a model without a result, NaN shown as 0); the frame's own names keep the keys apart from any
    // model column's name
    py::object frame = pair_metric_frame(a, c.registry, c.results);
    py::object table =
        spread_sums(a, frame, columns, frames::names({"group_index", "category", "reference", "protected"}));
    table = frames::sort_by(table, py::str("group_index")).attr("reset_index")(py::arg("drop") = true);
    table = name_columns(table, frames::names({"Group Index", "Group Category", "Reference Group", "Protected Group"}),
                         columns);
    return bind::truthy(a[3]) ? table : py::none();
}

constexpr const char* kDoc = R"doc(Table of one metric for every group pair, one column per model.

Parameters
----------
fairness_result : dict of str to list of float
    The comparison result that ``FairnessComp.metrics`` returned: model name
    to that model's metric result list, entry i the metric of group pair i.
metric_name : str
    Metric label; each model's column is named model + "_" + label, such as
    "xgb_AIR". "SMD" is shown as "SMD(%)".
return_data : bool, default=False
    Whether to return the table.

Returns
-------
table : pandas.DataFrame or None
    The columns "Group Index", "Group Category", "Reference Group" and
    "Protected Group" (the first model's group pairs), then one column per
    model of ``fairness_dict`` in its order (0 for a model without a result
    and for a missing value), rows numbered 0, 1, ... by ascending "Group
    Index", when ``return_data`` is true; otherwise None.
)doc";

}  // namespace

Method comparison_metrics_table() {
    return {"metrics_table",
            {"fairness_result", "metric_name", {"return_data", py::bool_(false)}},
            comparison_metrics_table_impl,
            kDoc};
}

}  // namespace zelqa::fairness

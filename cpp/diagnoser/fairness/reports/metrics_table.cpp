// Fairness.metrics_table: one row per group pair with its display values and the metric.
#include "bind/frames.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

py::object metrics_table_impl(const Args& a) {
    const SingleModel m = single_model_inputs(a[0], a[1], ResultKind::whole_data, "metrics_table");
    py::object label = metric_label(a[2]);

    py::object frame = pair_metric_frame(a, m.registry, m.results);
    // the four group table columns and the metric: everything but the pair label "x"
    py::object table = bind::frames::first_columns(pair_metric_view(frame, label), 5);
    return bind::truthy(a[3]) ? table : py::none();
}

constexpr const char* kDoc = R"doc(Table of one metric for every group pair.

Parameters
----------
result : list of float
    The metric result list that ``metrics_calculation`` returned without a
    segment frame: entry i is the metric of group pair i.
metric_name : str
    Label of the metric column, such as "AIR"; "SMD" is shown as "SMD(%)".
return_data : bool, default=False
    Whether to return the table.

Returns
-------
table : pandas.DataFrame or None
    The columns "Group Index", "Group Category", "Reference Group",
    "Protected Group" and the metric label, one row per group pair (every
    row labelled 0), when ``return_data`` is true; otherwise None.
)doc";

}  // namespace

Method fairness_metrics_table() {
    return {"metrics_table", {"result", "metric_name", {"return_data", py::bool_(false)}}, metrics_table_impl, kDoc};
}

}  // namespace zelqa::fairness

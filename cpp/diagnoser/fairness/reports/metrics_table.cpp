// metrics_table of Fairness and FairnessComp: one row per group pair with its display values, then the
// metric (one column per model for a comparison).
#include <vector>

#include "bind/doc_text.hpp"
#include "bind/frames.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_class.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;
namespace frames = bind::frames;

constexpr const char* kName = "metrics_table";

constexpr const char* kDoc = R"doc(Table of one metric for every group pair{columns}.

Parameters
----------
{result}
metric_name : str
    {label}
return_data : bool, default=False
    Whether to return the table.

Returns
-------
table : pandas.DataFrame or None
    The columns "Group Index", "Group Category", "Reference Group"{shown}, when ``return_data`` is true; otherwise None.
)doc";

// One model: the four group table columns and the metric, everything of the pair metric view but the
// pair label "x".
py::object pair_rows(const Args& a, const ReportInputs& in, const py::object& label) {
    py::object frame = pair_metric_frame(a, in.registry, in.results);
    return frames::first_columns(pair_metric_view(frame, label), 5);
}

// Models: the pair metric frame of every model, folded into one column per model of fairness_dict (0
// for a model without a result, NaN shown as 0); the frame's own names keep the keys apart from any
// model column's name.
py::object model_columns(const Args& a, const ReportInputs& in, const py::object& label) {
    const std::vector<SpreadColumn> columns = model_metric_columns(in, label, kName);
    py::object frame = pair_metric_frame(a, in.registry, in.results);
    py::object table =
        spread_sums(a, frame, columns, frames::names({"group_index", "category", "reference", "protected"}));
    table = frames::sort_by(table, py::str("group_index")).attr("reset_index")(py::arg("drop") = true);
    return name_columns(table, frames::names({"Group Index", "Group Category", "Reference Group", "Protected Group"}),
                        columns);
}

// The table of one class, and the words its help text fills in.
struct MetricsTable {
    ReportClass cls;
    py::object (*table)(const Args& a, const ReportInputs& in, const py::object& label);
    const char* columns;  // what the metric columns stand for
    const char* label;    // what the metric label names
    const char* shown;    // the table's columns after "Reference Group", and its rows
};

constexpr MetricsTable kFairnessTable{kFairness, pair_rows, "",
                                      R"doc(Label of the metric column, such as "AIR"; "SMD" is shown as "SMD(%)".)doc",
                                      R"doc(,
    "Protected Group" and the metric label, one row per group pair (every
    row labelled 0))doc"};

constexpr MetricsTable kComparisonTable{kFairnessComp, model_columns, ", one column per model",
                                        R"doc(Metric label; each model's column is named model + "_" + label, such as
    "xgb_AIR". "SMD" is shown as "SMD(%)".)doc",
                                        R"doc( and
    "Protected Group" (the first model's group pairs), then one column per
    model of ``fairness_dict`` in its order (0 for a model without a result
    and for a missing value), rows numbered 0, 1, ... by ascending "Group
    Index")doc"};

struct MetricsTableKeys : ReportKeys {
    using ReportKeys::ReportKeys;
    Key return_data = key("return_data");
};

py::object metrics_table(const MetricsTable& report, const MetricsTableKeys& k, const Args& a) {
    const ReportClass& cls = report.cls;
    const ReportInputs in = cls.inputs(a.self(), a[k.result], ResultKind::whole_data, kName);
    py::object table = report.table(a, in, metric_label(a[k.metric_name]));
    return bind::truthy(a[k.return_data]) ? table : py::none();
}

Method metrics_table_method(const MetricsTable& report) {
    Method m{kName,
             {report.cls.result_param, "metric_name", {"return_data", py::bool_(false)}},
             {},
             bind::fill_doc(kDoc, {{"columns", report.columns},
                                   {"result", report.cls.whole_result_doc},
                                   {"label", report.label},
                                   {"shown", report.shown}})};
    m.impl = [report, k = MetricsTableKeys(m, report.cls)](const Args& a) { return metrics_table(report, k, a); };
    return m;
}

}  // namespace

Method fairness_metrics_table() { return metrics_table_method(kFairnessTable); }
Method comparison_metrics_table() { return metrics_table_method(kComparisonTable); }

}  // namespace zelqa::fairness

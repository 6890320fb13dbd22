// FairnessComp.segmented_metrics_table: one row per segment and group pair, one metric column per model.
#include <string>
#include <vector>

#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;

// Positions follow the registered list: a[1] result, a[2] metric_name, a[3] sort_method, a[4]
// return_data.
py::object comparison_segmented_metrics_table_impl(const Args& a) {
    const Comparison c = comparison_inputs(a[0], a[1], ResultKind::segmented, "segmented_metrics_table");
    py::object label = metric_label(a[2]);
    // One column spec per model in fairness_dict order, each named model + "_" + label, as in
    // "xgb_AIR" for model xgb and label AIR.
    const std::vector<SpreadColumn> columns = model_metric_columns(c, label, "segmented_metrics_table");
    require_segment_rows(c.results, "segmented_metrics_table");

    // With the default "natsort", segments seg2 and seg10 are numbered 0 and 1; the plot's default
    // "sort" numbers them 1 and 0.
    const SegmentedFrame segmented = segmented_result_frame(a, c.registry, c.results, a[3]);
    // by_pair_index true keeps "Group Index", so rows are one per segment and group pair; a model
    // without a row there gets 0.
    py::object table = segmented_wide_table(a, segmented, columns, /*by_pair_index=*/true);
    // The table is built even when return_data is false, so invalid input still raises; only the
    // return is skipped.
    return bind::truthy(a[4]) ? table : py::none();
}

constexpr const char* kDoc = R"doc(Table of one metric per segment and group pair, one column per model.

Parameters
----------
fairness_result : dict of str to list of ndarray
    The comparison result that ``FairnessComp.segmented`` returned: model
    name to that model's metric result list, entry i the segment metric
    array of group pair i.
metric_name : str
    Metric label; each model's column is named model + "_" + label, such as
    "xgb_AIR". "SMD" is shown as "SMD(%)".
sort_method : str, default="natsort"
    Order of categorical segments: "natsort" for natural order, any other
    value for plain sorted order. Numerical segments keep their own order.
return_data : bool, default=False
    Whether to return the table.

Returns
-------
table : pandas.DataFrame or None
    For numerical segments the columns "Segment", "Lower Bound", "Upper
    Bound" and "Group Index", for categorical ones "Segment", "Value" and
    "Group Index", then one column per model of ``fairness_dict`` in its
    order (0 where the model has no such row), rows by ascending "Segment",
    when ``return_data`` is true; otherwise None.
)doc";

}  // namespace

Method comparison_segmented_metrics_table() {
    // Arguments are read by position, so this order fixes the indices that
    // comparison_segmented_metrics_table_impl uses.
    return {"segmented_metrics_table",
            {"fairness_result", "metric_name", {"sort_method", py::str("natsort")}, {"return_data", py::bool_(false)}},
            comparison_segmented_metrics_table_impl,
            kDoc};
}

}  // namespace zelqa::fairness

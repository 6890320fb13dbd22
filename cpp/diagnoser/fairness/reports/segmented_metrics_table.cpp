// Fairness.segmented_metrics_table: one row per segment, one metric column per group pair.
#include <string>

#include "bind/frames.hpp"
#include "bind/pyutil.hpp"
#include "diagnoser/fairness/fairness_methods.hpp"
#include "diagnoser/fairness/reports/report_frames.hpp"

namespace zelqa::fairness {

namespace {

using namespace reports;
namespace frames = bind::frames;

py::object segmented_metrics_table_impl(const Args& a) {
    const SingleModel m = single_model_inputs(a[0], a[1], ResultKind::segmented, "segmented_metrics_table");
    py::object label = metric_label(a[2]);
    if (!PyUnicode_Check(label.ptr())) {
        throw py::type_error("segmented_metrics_table: metric_name must be text (it ends every metric column's "
                             "name), got " + bind::repr_text(label));
    }
    require_segment_rows(m.results, "segmented_metrics_table");
    const SegmentedFrame segmented = segmented_result_frame(a, m.registry, m.results, a[3]);

    // one column per (category, protected group) in order of first appearance, named after the pair
    // index of its first row; a later pair with the same combination shares it
    py::object combos = frames::drop_duplicates(
        frames::select(segmented.frame, frames::names({"group_index", "category", "protected"}))
            .attr("drop_duplicates")(py::arg("subset") = frames::names({"category", "protected"})));
    std::vector<SpreadColumn> columns;
    for (py::handle row : combos.attr("itertuples")(py::arg("index") = false)) {
        py::tuple combo = py::reinterpret_borrow<py::tuple>(row);
        py::object category = combo[1];
        if (!PyUnicode_Check(category.ptr())) {
            throw py::type_error("segmented_metrics_table: group category " + bind::repr_text(category) +
                                 " is not text; metric columns are named 'index-category | metric'");
        }
        std::string name = py::str(combo[0]).cast<std::string>() + "-" + category.cast<std::string>() + " | " +
                           label.cast<std::string>();
        columns.push_back({py::str(name), "group_index", combo[0]});
    }
    py::object table = segmented_wide_table(a, segmented, columns, /*by_pair_index=*/false);
    return bind::truthy(a[4]) ? table : py::none();
}

constexpr const char* kDoc = R"doc(Table of one metric per segment, one column per group pair.

Parameters
----------
result : list of ndarray
    The metric result list that ``metrics_calculation`` returned with a
    segment frame: entry i is the segment metric array of group pair i.
metric_name : str
    Metric label ending each metric column's name, such as "AIR"; "SMD" is
    shown as "SMD(%)".
sort_method : str, default="natsort"
    Order of categorical segments: "natsort" for natural order, any other
    value for plain sorted order. Numerical segments keep their own order.
return_data : bool, default=False
    Whether to return the table.

Returns
-------
table : pandas.DataFrame or None
    For numerical segments the columns "Segment", "Lower Bound" and "Upper
    Bound", for categorical ones "Segment" and "Value", then one column per
    group pair named "index-category | metric" (0 where the pair lacks the
    segment), rows by ascending "Segment", when ``return_data`` is true;
    otherwise None.
)doc";

}  // namespace

Method fairness_segmented_metrics_table() {
    return {"segmented_metrics_table",
            {"result", "metric_name", {"sort_method", py::str("natsort")}, {"return_data", py::bool_(false)}},
            segmented_metrics_table_impl,
            kDoc};
}

}  // namespace zelqa::fairness

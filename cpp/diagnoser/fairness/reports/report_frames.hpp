// The frame steps that a report table and its plot share, written once: the pair metric frame and
// the segmented result frame.  Each step takes one or several models' checked metric result lists;
// with model names the frames gain a "model" column after "metrics", so that the comparison reports
// build their frames with the same steps.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bind/class_builder.hpp"
#include "diagnoser/fairness/reports/report_inputs.hpp"

namespace zelqa::fairness::reports {

namespace py = pybind11;
using bind::Args;

// The metric label: "SMD" is shown as "SMD(%)", any other label as given.
py::object metric_label(const py::handle& metric_name);

// The pair metric frame: one row per model and group pair (models in order, pairs ascending), the
// columns "metrics", ["model",] "group_index", "category", "reference", "protected" (display values as
// text) and "x" (the pair label "i (category)"), every row labelled 0.
py::object pair_metric_frame(const Args& a, const Registry& registry, const std::vector<ModelResult>& results);

// Its selection and renaming, sorted by "Group Index": "Group Index", ["Model Name",]
// "Group Category", "Reference Group", "Protected Group", the metric label, "x".
py::object pair_metric_view(const py::object& frame, const py::handle& label);

// The segmented result frame: one row per segment of every model and group pair, with the columns
// "segment_index", "segment", "metrics" (numbers), ["model",] "group_index", "category", "protected",
// and for numerical segments "lower" and "upper" read back from the labels.  For categorical
// segments "segment_index" is the label's position in the segment order (natural order when
// `sort_method` is "natsort", plain order otherwise).  With models the rows are numbered 0, 1, ...
struct SegmentedFrame {
    py::object frame;
    bool numerical = false;
    py::object integer_metrics;  // bool array by row position: the array held an integer metric there
};
SegmentedFrame segmented_result_frame(const Args& a, const Registry& registry, const std::vector<ModelResult>& results,
                                      const py::handle& sort_method);

// A column spread out of "metrics": the row's metric where frame[by] equals `value`, the integer 0
// elsewhere.
struct SpreadColumn {
    py::object name;
    const char* by;
    py::object value;
};

// The spread columns of a comparison table, one per model of fairness_dict: the model's metric
// named m + "_" + label.  Model names and the label must be text.
std::vector<SpreadColumn> model_metric_columns(const ReportInputs& comparison, const py::handle& label,
                                               const char* method);

// The spread columns of `frame`, each summed over `keys` (groupby with its keys sorted; values that
// are not numbers are skipped, so a group of missing values sums to 0), the sums joined on the keys
// (inner merge, left to right).  Keys holding NaN keep their groups, after all the others, numbered
// on from them.  The spread columns carry the placeholder names 0, 1, ... so that no name can collide
// with a key; name_columns gives the final names.  Given `integer_metrics` (a bool array by row
// position), each spread column is typed by its own values, as pandas types a column built of them:
// integers when every metric it takes is an integer (or it takes none and holds only the 0 fill),
// floats otherwise; without it the columns take the type of "metrics".
py::object spread_sums(const Args& a, const py::object& frame, const std::vector<SpreadColumn>& columns,
                       const py::list& keys, const py::handle& integer_metrics = py::none());

// The key columns of a spread_sums table renamed to `shown`, the spread columns to their names.
py::object name_columns(const py::object& table, const py::list& shown, const std::vector<SpreadColumn>& columns);

// The wide form of a segmented table, shared by the segmented tables: spread_sums over the key columns
// (segment index with the two bounds, or with the label; then "group_index" when `by_pair_index` is
// set), the segment index made an integer, the rows sorted by it, the keys renamed ("Segment",
// "Lower Bound", "Upper Bound" or "Segment", "Value"; then "Group Index"), repeated rows dropped and
// "Value" made text.
py::object segmented_wide_table(const Args& a, const SegmentedFrame& segmented,
                                const std::vector<SpreadColumn>& columns, bool by_pair_index);

}  // namespace zelqa::fairness::reports

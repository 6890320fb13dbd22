// segmented_metrics_table of Fairness and FairnessComp: one row per segment, one metric column per
// group pair (for a comparison one row per segment and group pair, one metric column per model).
#include <string>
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

constexpr const char* kName = "segmented_metrics_table";

constexpr const char* kDoc = R"doc(Table of one metric per segment{layout}.

Parameters
----------
{result}
metric_name : str
    {label}
sort_method : str, default="natsort"
    Order of categorical segments: "natsort" for natural order, any other
    value for plain sorted order. Numerical segments keep their own order.
return_data : bool, default=False
    Whether to return the table.

Returns
-------
table : pandas.DataFrame or None
    For numerical segments the columns "Segment", "Lower Bound"{shown}
)doc";

// One model: the label ends every column's name, so it must be text.
void require_text_label(const ReportInputs&, const py::object& label) {
    if (!PyUnicode_Check(label.ptr())) {
        throw py::type_error(std::string(kName) +
                             ": metric_name must be text (it ends every metric column's "
                             "name), got " +
                             bind::repr_text(label));
    }
}

// One model: one column per (category, protected group) in order of first appearance, named after the
// pair index of its first row; a later pair with the same combination shares it.
std::vector<SpreadColumn> pair_columns(const ReportInputs&, const SegmentedFrame& segmented, const py::object& label) {
    py::object combos = frames::drop_duplicates(
        frames::select(segmented.frame, frames::names({"group_index", "category", "protected"}))
            .attr("drop_duplicates")(py::arg("subset") = frames::names({"category", "protected"})));
    std::vector<SpreadColumn> columns;
    for (py::handle row : combos.attr("itertuples")(py::arg("index") = false)) {
        py::tuple combo = py::reinterpret_borrow<py::tuple>(row);
        py::object category = combo[1];
        if (!PyUnicode_Check(category.ptr())) {
            throw py::type_error(std::string(kName) + ": group category " + bind::repr_text(category) +
                                 " is not text; metric columns are named 'index-category | metric'");
        }
        std::string name = py::str(combo[0]).cast<std::string>() + "-" + category.cast<std::string>() + " | " +
                           label.cast<std::string>();
        columns.push_back({py::str(name), "group_index", combo[0]});
    }
    return columns;
}

// Models: one column per model of fairness_dict; its names are checked before any frame is built.
std::vector<SpreadColumn> model_columns(const ReportInputs& in, const SegmentedFrame&, const py::object& label) {
    return model_metric_columns(in, label, kName);
}
void require_model_column_names(const ReportInputs& in, const py::object& label) {
    model_metric_columns(in, label, kName);
}

// The table of one class, and the words its help text fills in.
struct SegmentedTable {
    ReportClass cls;
    // refuses, before any frame is built, a label or model name that cannot name a metric column
    void (*check_names)(const ReportInputs& in, const py::object& label);
    std::vector<SpreadColumn> (*columns)(const ReportInputs& in, const SegmentedFrame& segmented,
                                         const py::object& label);
    bool by_pair_index;  // "Group Index" keys the rows beside the segment
    const char* layout;  // what the rows and the metric columns stand for
    const char* label;   // what the metric label names
    const char* shown;   // the table's columns after "Lower Bound", and its rows
};

constexpr SegmentedTable kFairnessTable{kFairness,
                                        require_text_label,
                                        pair_columns,
                                        /*by_pair_index=*/false,
                                        ", one column per group pair",
                                        R"doc(Metric label ending each metric column's name, such as "AIR"; "SMD" is
    shown as "SMD(%)".)doc",
                                        R"doc( and "Upper
    Bound", for categorical ones "Segment" and "Value", then one column per
    group pair named "index-category | metric" (0 where the pair lacks the
    segment), rows by ascending "Segment", when ``return_data`` is true;
    otherwise None.)doc"};

constexpr SegmentedTable kComparisonTable{kFairnessComp,
                                          require_model_column_names,
                                          model_columns,
                                          /*by_pair_index=*/true,
                                          " and group pair, one column per model",
                                          R"doc(Metric label; each model's column is named model + "_" + label, such as
    "xgb_AIR". "SMD" is shown as "SMD(%)".)doc",
                                          R"doc(, "Upper
    Bound" and "Group Index", for categorical ones "Segment", "Value" and
    "Group Index", then one column per model of ``fairness_dict`` in its
    order (0 where the model has no such row), rows by ascending "Segment",
    when ``return_data`` is true; otherwise None.)doc"};

struct SegmentedTableKeys : ReportKeys {
    using ReportKeys::ReportKeys;
    Key sort_method = key("sort_method"), return_data = key("return_data");
};

py::object segmented_metrics_table(const SegmentedTable& report, const SegmentedTableKeys& k, const Args& a) {
    const ReportClass& cls = report.cls;
    const ReportInputs in = cls.inputs(a.self(), a[k.result], ResultKind::segmented, kName);
    py::object label = metric_label(a[k.metric_name]);
    report.check_names(in, label);
    require_segment_rows(in.results, kName);

    const SegmentedFrame segmented = segmented_result_frame(a, in.registry, in.results, a[k.sort_method]);
    py::object table = segmented_wide_table(a, segmented, report.columns(in, segmented, label), report.by_pair_index);
    return bind::truthy(a[k.return_data]) ? table : py::none();
}

Method segmented_metrics_table_method(const SegmentedTable& report) {
    Method m{kName,
             {report.cls.result_param,
              "metric_name",
              {"sort_method", py::str("natsort")},
              {"return_data", py::bool_(false)}},
             {},
             bind::fill_doc(kDoc, {{"layout", report.layout},
                                   {"result", report.cls.segmented_result_doc},
                                   {"label", report.label},
                                   {"shown", report.shown}})};
    m.impl = [report, k = SegmentedTableKeys(m, report.cls)](const Args& a) {
        return segmented_metrics_table(report, k, a);
    };
    return m;
}

}  // namespace

Method fairness_segmented_metrics_table() { return segmented_metrics_table_method(kFairnessTable); }
Method comparison_segmented_metrics_table() { return segmented_metrics_table_method(kComparisonTable); }

}  // namespace zelqa::fairness

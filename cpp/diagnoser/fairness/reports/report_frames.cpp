/*
 * Builds the pandas frames behind the fairness reports from checked metric result lists: a long
 * pair metric frame with one row per model and group pair, and a segmented frame with one row per
 * segment. pair_metric_frame feeds pair_metric_view for the bar charts. segmented_result_frame
 * feeds segmented_wide_table, which uses spread_sums to spread the metrics into one column per
 * SpreadColumn and name_columns to rename them. Whether models are present is read from the first
 * result's model being non-None, and most pandas and numpy calls go through the caller's Args
 * globals or the bind::frames helpers.
 */
#include "diagnoser/fairness/reports/report_frames.hpp"

#include <string>

#include "bind/frames.hpp"
#include "bind/pyutil.hpp"

namespace zelqa::fairness::reports {

namespace frames = bind::frames;
using bind::repr_text;

namespace {

// The pair label "i (category)"; the category must be text.
py::str pair_label(std::size_t i, const py::handle& category) {
    // The category is checked here, not left to the string cast, so that a non-text category fails
    // with a TypeError naming the pair. Example: i = 2 and category "age" give "2 (age)".
    if (!PyUnicode_Check(category.ptr())) {
        throw py::type_error("group category " + repr_text(category) + " of pair " + std::to_string(i) +
                             " is not text; pair labels are written as 'index (category)'");
    }
    return py::str(std::to_string(i) + " (" + category.cast<std::string>() + ")");
}

py::str display_text(const Registry& registry, const py::handle& group) {
    // A group without an entry in initial_value_dict fails here with a ValueError naming it,
    // rather than with a KeyError from the lookup below.
    py::dict display = registry.initial_value_dict;
    if (!display.contains(group)) {
        throw py::value_error("group " + repr_text(group) + " has no display value in initial_value_dict");
    }
    // str() makes the display value text, so a numeric display value such as 1 shows as "1".
    return py::str(display[group]);
}

// The first result decides for all of them: single_model_inputs stores None as its model and
// comparison_inputs stores a name. An empty list counts as a single model.
bool with_models(const std::vector<ModelResult>& results) {
    return !results.empty() && !results.front().model.is_none();
}

// Which rows of a segment metric array hold an integer metric (the integer 0 of the zero rule, or an
// array of integers), read from the array itself, before any frame step types its values.
py::object integer_rows(const py::object& array) {
    py::module_ np = py::module_::import("numpy");
    // Column 2 of each row holds the metric value, since a row is segment index, label, metric.
    py::object metrics = array[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 2)];
    const std::string kind = py::str(metrics.attr("dtype").attr("kind")).cast<std::string>();
    const std::size_t n = py::len(metrics);
    // A typed array answers for every row at once from its dtype kind: the integer, unsigned and
    // bool kinds mark all rows, and any other kind marks none. Example: a float64 array of 4 rows
    // gives four False flags.
    if (kind != "O") return np.attr("full")(n, kind == "i" || kind == "u" || kind == "b");
    py::object integral = py::module_::import("numbers").attr("Integral");
    py::list flags;
    // An object array is checked value by value; numbers.Integral accepts Python ints, bools and
    // numpy integer scalars.
    for (py::handle value : metrics) flags.append(py::bool_(py::isinstance(value, integral)));
    return np.attr("array")(flags, py::arg("dtype") = frames::builtin("bool"));
}

}  // namespace

py::object metric_label(const py::handle& metric_name) {
    // Only the exact text "SMD" is relabelled; any other name, text or not, comes back as the same
    // object.
    if (PyUnicode_Check(metric_name.ptr()) && metric_name.cast<std::string>() == "SMD") return py::str("SMD(%)");
    return py::reinterpret_borrow<py::object>(metric_name);
}

std::vector<SpreadColumn> model_metric_columns(const ReportInputs& comparison, const py::handle& label,
                                               const char* method) {
    const std::string who = method;
    // Both checks run before any concatenation. Example: model "lr" with label "SMD" gives the
    // column name "lr_SMD".
    if (!PyUnicode_Check(label.ptr())) {
        throw py::type_error(who +
                             ": metric_name must be text (each model's column is named model + '_' + "
                             "metric_name), got " +
                             repr_text(label));
    }
    std::vector<SpreadColumn> columns;
    for (py::handle model : comparison.models) {
        if (!PyUnicode_Check(model.ptr())) {
            throw py::type_error(who + ": model name " + repr_text(model) +
                                 " of fairness_dict is not text; each model's column is named model + '_' + "
                                 "metric_name");
        }
        // A column owns the rows whose "model" value equals this name, so each name in
        // fairness_dict finds rows only when the same key appears in fairness_result, whose keys
        // fill the frames' model column.
        columns.push_back({py::str(model.cast<std::string>() + "_" + label.cast<std::string>()), "model",
                           py::reinterpret_borrow<py::object>(model)});
    }
    return columns;
}

py::object pair_metric_frame(const Args& a, const Registry& registry, const std::vector<ModelResult>& results) {
    const bool models = with_models(results);
    py::list metrics, model_names, group_index, category, reference, protected_, x, index;
    // Rows follow the results' order and, within one model, pair order 0, 1, ...; two models over
    // three pairs give six rows.
    for (const ModelResult& r : results) {
        for (std::size_t i = 0; i < registry.pairs(); ++i) {
            py::object cat = registry.group_categories[i];
            metrics.append(r.entries[i]);
            model_names.append(r.model);
            group_index.append(py::int_(i));
            category.append(cat);
            reference.append(display_text(registry, registry.reference_groups[i]));
            protected_.append(display_text(registry, registry.protected_groups[i]));
            x.append(pair_label(i, cat));
            index.append(py::int_(0));  // every row is a one-row frame of its own, labelled 0
        }
    }
    py::dict columns;
    columns["metrics"] = metrics;
    // The model column is added only with models, right after "metrics", because the dict's
    // insertion order becomes the frame's column order.
    if (models) columns["model"] = model_names;
    columns["group_index"] = group_index;
    columns["category"] = category;
    columns["reference"] = reference;
    columns["protected"] = protected_;
    columns["x"] = x;
    return a.global("pd").attr("DataFrame")(columns, py::arg("index") = index);
}

py::object pair_metric_view(const py::object& frame, const py::handle& label) {
    // The frame itself tells whether it holds models, so the view needs no result list.
    const bool models = py::bool_(frame.attr("columns").attr("__contains__")("model"));
    // sorted under the frame's own names: the label may repeat another column's name
    py::object sorted = frames::sort_by(frame, py::str("group_index"));
    // from and to pair up by position. The first five (or four) columns get display names,
    // "metrics" takes the metric label and "x" keeps its name.
    py::list from = models
                        ? frames::names({"group_index", "model", "category", "reference", "protected", "metrics", "x"})
                        : frames::names({"group_index", "category", "reference", "protected", "metrics", "x"});
    py::list to =
        models ? frames::names({"Group Index", "Model Name", "Group Category", "Reference Group", "Protected Group"})
               : frames::names({"Group Index", "Group Category", "Reference Group", "Protected Group"});
    to.append(label);
    to.append(py::str("x"));
    // rename_leading renames by position, so the selection must put the columns in from's order
    // and the two lists must match in length.
    return frames::rename_leading(frames::select(sorted, from), to);
}

SegmentedFrame segmented_result_frame(const Args& a, const Registry& registry, const std::vector<ModelResult>& results,
                                      const py::handle& sort_method) {
    const bool models = with_models(results);
    py::list blocks, integer_flags;
    for (const ModelResult& r : results) {
        for (std::size_t i = 0; i < registry.pairs(); ++i) {
            py::object array = r.entries[i];
            const std::size_t k = py::len(array);
            if (k == 0) continue;  // a pair without segments adds no rows
            // Flags and blocks are appended together, so the concatenated flag array lines up with
            // the concatenated rows by position.
            integer_flags.append(integer_rows(array));
            py::object block = frames::frame(a, array, frames::names({"segment_index", "segment", "metrics"}));
            py::list repeated_model, repeated_index, repeated_category, repeated_protected;
            // Each row of a block repeats its model, its pair index, its category and the raw
            // protected group, not the group's display text.
            for (std::size_t j = 0; j < k; ++j) {
                repeated_model.append(r.model);
                repeated_index.append(py::int_(i));
                repeated_category.append(registry.group_categories[i]);
                repeated_protected.append(registry.protected_groups[i]);
            }
            if (models) frames::assign(block, py::str("model"), repeated_model);
            frames::assign(block, py::str("group_index"), repeated_index);
            frames::assign(block, py::str("category"), repeated_category);
            frames::assign(block, py::str("protected"), repeated_protected);
            blocks.append(block);
        }
    }
    if (blocks.empty()) throw py::value_error("nothing to show: every segment metric array is empty");
    // The rows are renumbered only for a comparison (renumber=models).
    py::object frame = frames::concat_rows(a, blocks, /*renumber=*/models);
    py::object integer_metrics = a.global("np").attr("concatenate")(integer_flags);

    try {
        // pd.to_numeric makes the metric column numeric. A value it cannot read raises, and the
        // error becomes a TypeError that carries pandas' message.
        frames::assign(frame, py::str("metrics"), a.global("pd").attr("to_numeric")(frames::column(frame, "metrics")));
    } catch (py::error_already_set& e) {
        throw py::type_error(std::string("metric values of a segment metric array must be numbers: ") +
                             py::str(e.value()).cast<std::string>());
    }

    py::list labels = py::list(frames::column(frame, "segment").attr("tolist")());
    // The segments are numerical only when every label's text holds "<="; one label without it
    // makes the whole frame categorical. Example: ["0<=x<1", "1<=x<=2"] is numerical, ["0<=x<1",
    // "other"] is categorical.
    bool numerical = true;
    for (py::handle label : labels) {
        if (py::str(label).cast<std::string>().find("<=") == std::string::npos) {
            numerical = false;
            break;
        }
    }

    if (numerical) {
        // lower <= feature < upper (the last bin: lower <= feature <= upper).  The upper bound is read
        // after the last "<", which is the third "<"-piece whenever the feature name holds no "<".
        py::object to_float = frames::builtin("float");
        py::list lower, upper;
        for (py::handle label : labels) {
            const std::string text = py::str(label).cast<std::string>();
            // rfind always finds a "<" here, since the label holds "<=". In the last bin that "<"
            // belongs to "<=", so a leading "=" is stripped. Example: "0.5<=age<1.5" gives the
            // upper bound "1.5", and "1.5<=age<=3" gives "=3", then "3".
            std::string upper_text = text.substr(text.rfind('<') + 1);
            if (!upper_text.empty() && upper_text.front() == '=') upper_text.erase(0, 1);
            try {
                // The lower bound is the text before the first "<=". Python float() reads both
                // bounds, and a failure becomes a ValueError naming the label.
                lower.append(to_float(py::str(text.substr(0, text.find("<=")))));
                upper.append(to_float(py::str(upper_text)));
            } catch (py::error_already_set&) {
                throw py::value_error("numerical segment label " + repr_text(label) +
                                      " does not read as 'lower<=feature<upper': its bounds are not numbers");
            }
        }
        frames::assign(frame, py::str("lower"), lower);
        frames::assign(frame, py::str("upper"), upper);
        // integer_metrics goes along with the frame so that spread_sums can type each spread
        // column.
        return {frame, true, integer_metrics};
    }

    // categorical: each label's position in the segment order replaces the stored index
    py::object unique = a.global("pd").attr("unique")(frames::column(frame, "segment"));
    const bool natural = PyUnicode_Check(sort_method.ptr()) && sort_method.cast<std::string>() == "natsort";
    // Any sort_method other than the text "natsort" gives plain sorted().
    py::object order = natural ? a.global("natsorted")(unique) : frames::builtin("sorted")(unique);
    // get_indexer gives each row its label's position in the sorted unique labels. Example: labels
    // ["b", "a", "b"] sort to ["a", "b"] and give the indexes 1, 0, 1.
    py::object positions = a.global("pd").attr("Index")(bind::new_list(order)).attr("get_indexer")(labels);
    frames::assign(frame, py::str("segment_index"), positions);
    return {frame, false, integer_metrics};
}

py::object spread_sums(const Args& a, const py::object& frame, const std::vector<SpreadColumn>& columns,
                       const py::list& keys, const py::handle& integer_metrics) {
    py::object np = a.global("np");
    py::object metrics = frames::column(frame, "metrics");
    py::list parts;
    parts.append(frame);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // own is a numpy bool array marking, by row position, the rows whose frame[by] equals this
        // column's value; integer_metrics is aligned the same way.
        py::object own = frames::column(frame, columns[i].by).attr("__eq__")(columns[i].value).attr("to_numpy")();
        // Rows the column does not own take the integer 0, so a sum over a key counts only this
        // column's rows.
        py::object values = np.attr("where")(own, metrics, 0);
        if (!integer_metrics.is_none()) {
            py::object float_rows = np.attr("logical_not")(integer_metrics);
            // A column becomes float64 when any of its own rows held a non-integer metric, and
            // int64 otherwise; the rows holding the 0 fill do not count. Example: if model A's
            // rows are all integers, A's column is int64 even when model B's rows are floats.
            const bool floats = bind::truthy(np.attr("any")(own.attr("__and__")(float_rows)));
            values = frames::astype(values, py::str(floats ? "float64" : "int64"));
        }
        // The series takes the frame's index so that the column concat aligns it with the frame's
        // rows; its name is the placeholder integer i.
        parts.append(frames::series(a, values, frame.attr("index"), py::int_(i)));
    }
    py::object extended = frames::concat_columns(a, parts);
    py::list sums;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // keep_missing_keys keeps the groups whose key is NaN, which the reordering below then
        // moves last.
        sums.append(frames::groupby_sum(extended, keys, py::int_(i), /*keep_missing_keys=*/true));
    }
    py::object table = frames::merge_all(a, sums);

    // A key holding NaN (the bound of a bin that holds the missing values) is a segment of its own,
    // which the grids draw too.  Its rows go last, so that every other row keeps the place and label
    // it has in a table without it.
    py::object missing = frames::select(table, keys).attr("isna")().attr("any")(py::arg("axis") = 1).attr("to_numpy")();
    if (!bind::truthy(missing.attr("any")())) return table;
    // A stable argsort of the flags puts the False rows first in their present order and the
    // NaN-key rows after them; reset_index renumbers the rows 0, 1, ... Example: flags [F, T, F]
    // give the order [0, 2, 1].
    py::object order = np.attr("argsort")(missing, py::arg("kind") = "stable");
    return table.attr("take")(order).attr("reset_index")(py::arg("drop") = true);
}

py::object name_columns(const py::object& table, const py::list& shown, const std::vector<SpreadColumn>& columns) {
    // set_axis renames by position: the keys in shown's order first, then the spread columns in
    // columns' order. The table must therefore hold exactly that many columns in that order.
    py::list all = bind::new_list(shown);
    for (const SpreadColumn& c : columns) all.append(c.name);
    return table.attr("set_axis")(all, py::arg("axis") = 1);
}

py::object segmented_wide_table(const Args& a, const SegmentedFrame& segmented,
                                const std::vector<SpreadColumn>& columns, bool by_pair_index) {
    py::list keys = segmented.numerical ? frames::names({"segment_index", "lower", "upper"})
                                        : frames::names({"segment_index", "segment"});
    py::list shown = segmented.numerical ? frames::names({"Segment", "Lower Bound", "Upper Bound"})
                                         : frames::names({"Segment", "Value"});
    // Grouping by group_index as well gives one row per segment and pair instead of one per
    // segment.
    if (by_pair_index) {
        keys.append(py::str("group_index"));
        shown.append(py::str("Group Index"));
    }
    py::object table = spread_sums(a, segmented.frame, columns, keys, segmented.integer_metrics);

    // The segment index is cast to int before sorting, so the rows sort by number and "Segment"
    // shows integers.
    frames::assign(table, py::str("segment_index"),
                   frames::astype(frames::column(table, "segment_index"), frames::builtin("int")));
    table = frames::sort_by(table, py::str("segment_index"));
    // drop_duplicates runs after the sort and compares whole rows, keys and sums alike.
    table = frames::drop_duplicates(table);
    if (!segmented.numerical) {
        // Only the categorical label becomes text; numerical bounds stay floats.
        frames::assign(table, py::str("segment"),
                       frames::astype(frames::column(table, "segment"), frames::builtin("str")));
    }
    return name_columns(table, shown, columns);
}

}  // namespace zelqa::fairness::reports

/*
 * pandas operations for the reports, each one call on the module's `pd` (through Args) or on a
 * frame passed in. merge_all folds merge left to right, groupby_sum passes its result through
 * compat::keep_infinite_sums with the same dropna value, and rename_leading and first_columns work
 * by column position rather than by name.
 */
#include "bind/frames.hpp"

#include "bind/compat.hpp"
#include "bind/pyutil.hpp"

namespace zelqa::bind::frames {

py::list names(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* item : items) out.append(py::str(item));
    return out;
}

py::object series(const Args& a, const py::handle& values, const py::handle& index, const py::handle& name) {
    return a.global("pd").attr("Series")(values, py::arg("index") = index, py::arg("name") = name);
}

py::object frame(const Args& a, const py::handle& values, const py::list& columns) {
    return a.global("pd").attr("DataFrame")(values, py::arg("columns") = columns);
}

py::object concat_rows(const Args& a, const py::list& frames, bool renumber) {
    return a.global("pd").attr("concat")(frames, py::arg("ignore_index") = renumber);
}

py::object concat_columns(const Args& a, const py::list& parts) {
    return a.global("pd").attr("concat")(parts, py::arg("axis") = 1);
}

py::object merge(const Args& a, const py::handle& left, const py::handle& right) {
    return a.global("pd").attr("merge")(left, right);
}

py::object merge_all(const Args& a, const py::list& frames) {
    // An empty list gives the fold no starting frame, so it is an error rather than an empty
    // frame.
    if (frames.empty()) throw py::value_error("nothing to merge");
    py::object joined = frames[0];
    // Folds pairwise: [a, b, c] becomes merge(merge(a, b), c).
    for (std::size_t i = 1; i < frames.size(); ++i) joined = merge(a, joined, frames[i]);
    return joined;
}

py::object groupby_sum(const py::handle& frame, const py::list& keys, const py::handle& column,
                       bool keep_missing_keys) {
    // dropna is the inverse of keep_missing_keys and goes to keep_infinite_sums too, so the repair
    // groups the rows the same way.
    const bool dropna = !keep_missing_keys;
    py::object grouped = frame.attr("groupby")(keys, py::arg("as_index") = false, py::arg("dropna") = dropna);
    py::object summed = grouped[column].attr("sum")();
    return compat::keep_infinite_sums(frame, keys, column, dropna, summed);
}

py::object sort_by(const py::handle& frame, const py::handle& by) {
    // A stable sort, so rows with equal keys keep their current order.
    return frame.attr("sort_values")(by, py::arg("kind") = "stable");
}

py::object select(const py::handle& frame, const py::list& columns) { return frame[columns]; }

py::object first_columns(const py::handle& frame, std::size_t n) {
    py::object iloc = frame.attr("iloc");
    // The same as frame.iloc[:, :n]; an n past the column count gives every column.
    return iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                               py::slice(py::none(), py::int_(n), py::none()))];
}

py::object rename_leading(const py::handle& frame, const py::list& leading) {
    // Takes the current names as a list, overwrites the first leading.size() of them by position
    // and installs the list with set_axis, so repeated names cause no ambiguity.
    py::list all = py::list(frame.attr("columns").attr("tolist")());
    // More names than columns is rejected; fewer leave the remaining names unchanged.
    if (leading.size() > all.size()) throw py::value_error("more new names than columns");
    for (std::size_t i = 0; i < leading.size(); ++i) all[i] = leading[i];
    return frame.attr("set_axis")(all, py::arg("axis") = 1);
}

py::object astype(const py::handle& obj, const py::handle& dtype) { return obj.attr("astype")(dtype); }

py::object drop_duplicates(const py::handle& frame) { return frame.attr("drop_duplicates")(); }

py::object column(const py::handle& frame, const char* name) { return frame[py::str(name)]; }

// Writes into frame itself through __setitem__, adding or replacing the column.
void assign(const py::handle& frame, const py::handle& name, const py::handle& values) { frame[name] = values; }

// Reads the name from the builtins module: builtin("int") gives Python's int.
py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

}  // namespace zelqa::bind::frames

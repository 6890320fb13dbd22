// pandas frame steps for the reports, so that a report reads like its steps instead of a chain of
// attribute calls.  pandas is the module's own `pd`, looked up when the step runs.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "bind/class_builder.hpp"

namespace zelqa::bind::frames {

namespace py = pybind11;

// A Python list of the given texts (column names, keys).
py::list names(std::initializer_list<const char*> items);

// pd.Series(values, index=index, name=name); `index` None: 0, 1, ...
py::object series(const Args& a, const py::handle& values, const py::handle& index = py::none(),
                  const py::handle& name = py::none());

// pd.DataFrame(values, columns=columns) from a two-dimensional array or list of rows.
py::object frame(const Args& a, const py::handle& values, const py::list& columns);

// pd.concat(frames): rows stacked in order; the row labels kept, or renumbered 0, 1, ...
py::object concat_rows(const Args& a, const py::list& frames, bool renumber = false);

// pd.concat(parts, axis=1): side by side, joined on row labels.
py::object concat_columns(const Args& a, const py::list& parts);

// pd.merge(left, right): inner join on the common columns.
py::object merge(const Args& a, const py::handle& left, const py::handle& right);

// The frames joined left to right by merge, as functools.reduce folds them; one frame as it is.
py::object merge_all(const Args& a, const py::list& frames);

// frame.groupby(keys, as_index=False)[column].sum(): the keys (sorted) and the column's sums.  With
// `keep_missing_keys` (dropna=False) a key holding NaN forms a group of its own, sorted last.
py::object groupby_sum(const py::handle& frame, const py::list& keys, const py::handle& column,
                       bool keep_missing_keys = false);

// frame.sort_values(by, kind="stable"): rows equal in the keys keep their order.
py::object sort_by(const py::handle& frame, const py::handle& by);

// frame[columns] (a new frame with these columns, in this order).
py::object select(const py::handle& frame, const py::list& columns);

// The first n columns by position (safe when names repeat).
py::object first_columns(const py::handle& frame, std::size_t n);

// The leading columns renamed by position to `leading`; the others keep their names.
py::object rename_leading(const py::handle& frame, const py::list& leading);

// obj.astype(dtype).
py::object astype(const py::handle& obj, const py::handle& dtype);

// frame.drop_duplicates(): the first of fully repeated rows kept.
py::object drop_duplicates(const py::handle& frame);

// frame[name] and frame[name] = values.
py::object column(const py::handle& frame, const char* name);
void assign(const py::handle& frame, const py::handle& name, const py::handle& values);

// Python's builtins int, float, str and object, as dtypes for astype.
py::object builtin(const char* name);

}  // namespace zelqa::bind::frames

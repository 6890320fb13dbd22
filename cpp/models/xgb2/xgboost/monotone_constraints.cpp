// Monotone constraints: the per-feature codes handed to XGBoost, and the warnings for constraint
// lists that do not say what they seem to (a misspelt name, a column name when the features are
// named X0, X1, ..., a name in both lists).
#include "models/xgb2/xgboost/xgb2.hpp"

#include "bind/pyutil.hpp"
#include "bind/user_warning.hpp"

#include <cstdint>
#include <string>

namespace zelqa::xgb2 {

namespace {

using bind::contains;
using bind::repr_text;

// Longer name lists are cut in messages; a warning should stay readable with hundreds of columns.
constexpr std::size_t kNamesShown = 20;

// A numpy array or a pandas Series, Index or extension array.  (No pandas object exists before
// pandas is imported, so it is looked up, not imported.)
bool is_array(const py::object& obj) {
    if (py::isinstance(obj, bind::numpy().attr("ndarray"))) return true;
    py::object pd = py::module_::import("sys").attr("modules").attr("get")("pandas");
    if (pd.is_none()) return false;
    return py::isinstance(obj, pd.attr("Series")) || py::isinstance(obj, pd.attr("Index")) ||
           py::isinstance(obj, pd.attr("api").attr("extensions").attr("ExtensionArray"));
}

// What a feature name is looked up in: a text is one name, since `in` on a text would find the
// names it contains ("f1" in "f10"); an array or a pandas object is read by its values as a list of
// Python objects, since `in` on a Series looks at its index and on an array compares element-wise;
// anything else as given.
py::object as_names(const py::object& constraint_list) {
    if (PyUnicode_Check(constraint_list.ptr()) || PyBytes_Check(constraint_list.ptr()))
        return py::make_tuple(constraint_list);
    if (is_array(constraint_list))
        return bind::numpy()
            .attr("asarray")(constraint_list, py::arg("dtype") = "object")
            .attr("ravel")()
            .attr("tolist")();
    return constraint_list;
}

// Lists that can be read twice without change; for others (an iterator, a non-iterable) the check
// is left out and the codes behave as before.
bool readable(const py::object& constraint_list) {
    if (PyIter_Check(constraint_list.ptr())) return false;
    PyObject* it = PyObject_GetIter(constraint_list.ptr());
    if (it == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(it);
    return true;
}

std::string joined(const py::list& names, std::size_t limit = SIZE_MAX) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) out += (i ? ", " : "") + repr_text(names[i]);
    return out;
}

std::string names_text(const py::list& names) {
    if (names.size() <= kNamesShown) return "[" + joined(names, kNamesShown) + "]";
    return "[" + joined(names, kNamesShown) + ", ...] (" + std::to_string(names.size()) + " names)";
}

// The entries of `constraint_names` (read by as_names) that are no feature name, each once, in order.
py::list unmatched(const py::object& constraint_names, const py::list& names) {
    py::list out;
    for (const auto& entry : bind::new_list(constraint_names))
        if (!contains(names, entry) && !contains(out, entry)) out.append(entry);
    return out;
}

}  // namespace

py::list monotone_codes(const py::object& names, const py::object& increasing_list, const py::object& decreasing_list) {
    const py::object increasing = as_names(increasing_list);
    const py::object decreasing = as_names(decreasing_list);
    py::list codes;
    for (const auto& name : names)
        codes.append(py::int_(contains(increasing, name) ? 1 : (contains(decreasing, name) ? -1 : 0)));
    return codes;
}

void warn_about_constraints(const py::list& names, const py::object& increasing_list, const py::object& decreasing_list,
                            bool names_by_position) {
    if (!readable(increasing_list) || !readable(decreasing_list)) return;
    const py::object increasing = as_names(increasing_list);
    const py::object decreasing = as_names(decreasing_list);

    const py::list lost_increasing = unmatched(increasing, names);
    const py::list lost_decreasing = unmatched(decreasing, names);
    if (!lost_increasing.empty() || !lost_decreasing.empty()) {
        std::string message = "Monotone constraints on names that are no feature name have no effect:";
        if (!lost_increasing.empty()) message += " mono_increasing_list " + joined(lost_increasing);
        if (!lost_increasing.empty() && !lost_decreasing.empty()) message += ";";
        if (!lost_decreasing.empty()) message += " mono_decreasing_list " + joined(lost_decreasing);
        message += ". The model's feature names are " + names_text(names);
        if (names_by_position)
            message +=
                " (feature_names is None, so the columns are named by position; pass feature_names "
                "to constrain columns by their own names)";
        bind::warn_user(message + ".");
    }

    // the codes test the increasing list first
    py::list both;
    for (const auto& name : names)
        if (contains(increasing, name) && contains(decreasing, name) && !contains(both, name)) both.append(name);
    if (!both.empty()) {
        const bool one = both.size() == 1;
        bind::warn_user(joined(both) + (one ? " is" : " are") +
                        " in both mono_increasing_list and mono_decreasing_list; " + (one ? "it is" : "they are") +
                        " constrained as increasing.");
    }
}

}  // namespace zelqa::xgb2

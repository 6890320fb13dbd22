// The checks fit makes of the target it binds.  The usual columns (float64, int64, bool, objects that are
// numbers) are read in one native pass that gives every answer at once; other columns (text,
// categories, pandas' masked arrays of odd values) go through pandas, which takes their missing
// values once.
#include "diagnoser/fairness/target_checks.hpp"

#include <pybind11/numpy.h>

#include "bind/compat.hpp"
#include "bind/pyutil.hpp"
#include "bind/user_warning.hpp"
#include "core/target_tally.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zelqa::fairness {

namespace {

// ---- columns as numbers ----------------------------------------------------------------------

// Objects decoded to float64 when each is a number or missing (None, NaN, pd.NA become NaN); null
// when one is anything else (text is not parsed).
py::object decoded_numbers(const py::array& objects, const py::handle& na) {
    const auto n = objects.shape(0);
    if (objects.strides(0) % static_cast<py::ssize_t>(sizeof(PyObject*)) != 0) return {};
    const auto step = objects.strides(0) / static_cast<py::ssize_t>(sizeof(PyObject*));
    auto* const* src = static_cast<PyObject* const*>(objects.data());
    py::array_t<double> out(n);
    double* dst = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* o = src[i * step];
        double v = std::numeric_limits<double>::quiet_NaN();
        if (o == Py_None || o == na.ptr()) {
            // missing
        } else if (PyFloat_Check(o)) {
            v = PyFloat_AS_DOUBLE(o);
        } else if (PyLong_Check(o)) {  // bools too
            v = PyLong_AsDouble(o);
        } else if (PyNumber_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o) && !PyComplex_Check(o)) {
            v = PyFloat_AsDouble(o);  // numpy's numbers, Decimal
        } else {
            return {};
        }
        if (v == -1.0 && PyErr_Occurred()) {  // an int beyond float64, a number without a float
            PyErr_Clear();
            return {};
        }
        dst[i] = v;
    }
    return std::move(out);
}

bool readable_in_place(const py::array& a) {
    const char kind = a.dtype().kind();
    const auto size = a.itemsize();
    const bool layout = (kind == 'f' && size == 8) || (kind == 'i' && size == 8) || (kind == 'b' && size == 1);
    return layout && a.dtype().byteorder() != '>' && (a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0 &&
           a.strides(0) % size == 0;
}

// A one-dimensional numpy array as the native pass reads it: float64, int64 or bool data in place,
// other numbers converted to float64 once, objects decoded; null for text, dates and other objects.
py::object number_array(const py::object& values, const py::handle& na) {
    if (!py::isinstance<py::array>(values)) return {};
    py::array a = py::reinterpret_borrow<py::array>(values);
    if (a.ndim() != 1) return {};
    const char kind = a.dtype().kind();
    if (kind == 'O') return decoded_numbers(a, na);
    if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') return {};
    if (readable_in_place(a)) return std::move(a);
    return a.attr("astype")(bind::numpy().attr("float64"));
}

// The same as float64 (y is compared as float64).
py::object double_array(const py::object& values, const py::handle& na) {
    py::object numbers = number_array(values, na);
    if (!numbers) return {};
    py::array a = py::reinterpret_borrow<py::array>(numbers);
    if (a.dtype().kind() == 'f') return numbers;
    return a.attr("astype")(bind::numpy().attr("float64"));
}

// A target column's values as numbers, when its dtype holds only numbers or is numpy's object dtype;
// null for text, categories and dates, whose values pandas compares.
py::object column_numbers(const py::object& column, const py::object& np, const py::object& pd) {
    py::object dtype = column.attr("dtype");
    if (!py::isinstance(dtype, np.attr("dtype")) &&
        !bind::truthy(pd.attr("api").attr("types").attr("is_numeric_dtype")(dtype)))
        return {};
    return number_array(column.attr("to_numpy")(), pd.attr("NA"));
}

template <class T>
core::Strided<T> strided(const py::array& a) {
    return {static_cast<const T*>(a.data()), a.strides(0) / static_cast<py::ssize_t>(sizeof(T)),
            static_cast<std::size_t>(a.shape(0))};
}

// fn(column) with the target as the native pass reads it (number_array gave it).
template <class Fn>
auto with_column(const py::object& numbers, Fn&& fn) {
    const py::array a = py::reinterpret_borrow<py::array>(numbers);
    const char kind = a.dtype().kind();
    if (kind == 'i') return fn(strided<std::int64_t>(a));
    if (kind == 'b') return fn(strided<std::uint8_t>(a));
    return fn(strided<double>(a));
}

core::Strided<double> doubles(const py::object& values) {
    return values ? strided<double>(py::reinterpret_borrow<py::array>(values)) : core::Strided<double>{};
}

// y given as the very column of ori_x (y_test = test["target"]): nothing to compare.
bool same_column(const py::object& target, const py::object& y) {
    const py::array a = py::reinterpret_borrow<py::array>(target);
    const py::array b = py::reinterpret_borrow<py::array>(y);
    return a.data() == b.data() && a.strides(0) == b.strides(0) && a.shape(0) == b.shape(0) && a.dtype().is(b.dtype());
}

core::CodedTally tally_coded(const py::object& target, const py::object& y) {
    const core::Strided<double> ys = doubles(y);
    return with_column(target, [&](auto column) {
        py::gil_scoped_release nogil;
        return core::tally_coded(column, ys);
    });
}

bool agrees(const py::object& target, const py::object& y, core::Affine map, core::Tolerance tolerance) {
    const core::Strided<double> ys = doubles(y);
    return with_column(target, [&](auto column) {
        py::gil_scoped_release nogil;
        return core::agrees(column, ys, map, tolerance);
    });
}

// ---- pandas, for the other columns ------------------------------------------------------------

py::list zero_one() {
    py::list values;
    values.append(0);
    values.append(1);
    return values;
}

// Rows of the target that are 0, 1 (by equality, as the metrics decide: 1.0 and True are 1) or missing,
// as a numpy mask; `missing` is the target's isna mask.
py::object coded_rows(const py::object& target, const py::object& missing) {
    return missing | target.attr("isin")(zero_one()).attr("to_numpy")(py::arg("dtype") = bind::numpy().attr("bool_"));
}

struct Rows {
    long compared = 0, differ = 0;
};

// The target against y in position order by Python's ==: numpy compares numbers in its own loop and,
// where either side holds objects (text, mixed values), each pair with ==.  Rows missing on either side
// (`target_missing`, pandas' isna of y) are left out.
Rows equal_rows(const py::object& np, const py::object& pd, const py::object& target, const py::object& target_missing,
                const py::object& y) {
    py::object missing = target_missing | np.attr("asarray")(pd.attr("isna")(y), py::arg("dtype") = np.attr("bool_"));
    py::object left = target.attr("to_numpy")();
    py::object right = y;
    if (bind::truthy(missing.attr("any")())) {
        py::object kept = ~missing;
        left = left[kept];
        right = right[kept];
    }
    Rows rows;
    rows.compared = static_cast<long>(py::len(left));
    py::object same = bind::compat::numpy_equal(left, right);
    rows.differ = rows.compared - np.attr("count_nonzero")(same).cast<long>();
    return rows;
}

// ---- messages ---------------------------------------------------------------------------------

std::string opening(const TargetCheck& c) {
    return "Fairness.fit: " + (c.model.empty() ? std::string() : "in the data of model " + c.model + ", ");
}

// The classification metrics count a target of 1 as an actual positive and anything else as
// negative, so a target coded otherwise (">50K"/"<=50K", 1/2, the text "1") gives rates of 0 with no
// error anywhere.  `coded` marks the rows that are 0, 1 or missing.
std::string coding_problem(const TargetCheck& c, const py::object& coded) {
    py::object others = c.target.attr("__getitem__")(~coded).attr("drop_duplicates")();
    return opening(c) + "the target column " + bind::repr_text(c.target_name) +
           " holds values other than 0 and 1: " + bind::values_text(others) +
           ". The classification metrics count only 1 as positive and every other value as "
           "negative, so precision, recall and the other rates that read the target may come out "
           "0; encode the target as 0/1 with 1 for the positive class";
}

// The classification metrics count every target other than 1 as an actual negative, a missing one too.
std::string missing_problem(const TargetCheck& c, long missing) {
    return opening(c) + "the target column " + bind::repr_text(c.target_name) + " is missing (NaN or NA) in " +
           std::to_string(missing) + (missing == 1 ? " row" : " rows") +
           "; the classification metrics count those rows as actual negatives. Drop them (from x, y and "
           "ori_x) to leave them out";
}

std::string differ_opening(const TargetCheck& c, long differ, long compared) {
    return opening(c) + "y differs from ori_x's target column " + bind::repr_text(c.target_name) + " in " +
           std::to_string(differ) + " of the " + std::to_string(compared) + " rows where both hold a value";
}

// With ori_x the metrics read ori_x's target and y only counts the rows, so an ori_x whose rows are
// not in x's order (shuffled, re-sorted) gives wrong metrics with no error: y is the one sign of it.
std::string classifier_differ_problem(const TargetCheck& c, Rows rows) {
    return differ_opening(c, rows.differ, rows.compared) +
           ". The metrics read the target from ori_x, not y, and match ori_x's rows to the predictions by "
           "position: ori_x's row i must be sample i of x (a shuffled or re-sorted ori_x gives wrong metrics)";
}

// A regressor's groups come from ori_x's rows just the same.
std::string regressor_differ_problem(const TargetCheck& c, Rows rows, bool two_readings) {
    return differ_opening(c, rows.differ, rows.compared) +
           (two_readings ? ", whether y is read as given or mapped back through the target transformer's "
                           "scaling step"
                         : "") +
           ". A regressor's groups are read from ori_x and matched to the predictions by position: ori_x's row "
           "i must be sample i of x (a shuffled or re-sorted ori_x gives wrong metrics)";
}

// ---- a classifier's target ------------------------------------------------------------------

// Compares y with ori_x's target only where the coding says nothing of it: a target coded otherwise
// than y ("0"/"1" against 0/1) differs in every row whatever the order, and its own warning says why.
bool compare_rows(bool target_zero_one, bool y_zero_one) { return target_zero_one || !y_zero_one; }

void classifier_by_pandas(const py::object& np, const py::object& pd, const TargetCheck& c,
                          std::vector<std::string>& problems) {
    py::object missing;
    bind::best_effort([&] { missing = c.target.attr("isna")().attr("to_numpy")(py::arg("dtype") = np.attr("bool_")); });
    if (!missing) return;
    bool zero_one = true;
    bind::best_effort([&] {
        py::object coded = coded_rows(c.target, missing);
        if (bind::truthy(coded.attr("all")())) return;
        zero_one = false;
        problems.push_back(coding_problem(c, coded));
    });
    const long n_missing = np.attr("count_nonzero")(missing).cast<long>();
    if (n_missing > 0) problems.push_back(missing_problem(c, n_missing));
    if (!c.ori_x) return;
    bind::best_effort([&] {
        if (!zero_one) {
            py::object y_numbers = double_array(c.y, pd.attr("NA"));
            const bool y_zero_one = y_numbers && tally_coded(y_numbers, {}).target_zero_one;
            if (!compare_rows(zero_one, y_zero_one)) return;
        }
        const Rows rows = equal_rows(np, pd, c.target, missing, c.y);
        if (rows.differ > 0) problems.push_back(classifier_differ_problem(c, rows));
    });
}

// ---- a regressor's target -------------------------------------------------------------------

// Values equal up to float32 rounding are equal: relative 1e-5, and near 0 (where mapping back through
// a scaling step cancels digits) 1e-5 of the column's mean magnitude.
constexpr double kRelative = 1e-5;

// The scaling step as scale * y + shift, read from what it maps 0 and 1 back to; none when it cannot
// map them.  The usual steps (standard, min-max, robust scaling) are such maps, so y needs no pass
// through the step itself unless the map disagrees.
std::optional<core::Affine> affine_of(const py::object& np, const py::object& scaling) {
    std::optional<core::Affine> map;
    bind::best_effort([&] {
        py::object probe = np.attr("array")(py::make_tuple(py::make_tuple(0.0), py::make_tuple(1.0)));
        py::array_t<double> out = np.attr("asarray")(scaling.attr("inverse_transform")(probe), np.attr("float64"))
                                      .attr("ravel")()
                                      .cast<py::array_t<double>>();
        if (out.size() != 2) return;
        const double at_0 = out.at(0), at_1 = out.at(1);
        if (std::isfinite(at_0) && std::isfinite(at_1)) map = core::Affine{at_1 - at_0, at_0};
    });
    return map;
}

// y mapped back through the scaling step itself; null when the step cannot map it.
py::object scaled_back(const py::object& np, const py::object& scaling, const py::object& y) {
    py::object back;
    bind::best_effort([&] {
        py::object mapped = scaling.attr("inverse_transform")(y.attr("reshape")(-1, 1));
        py::object flat = np.attr("asarray")(mapped, py::arg("dtype") = np.attr("float64")).attr("ravel")();
        if (py::len(flat) == py::len(y)) back = number_array(flat, py::none());
    });
    return back;
}

Rows counted(const py::object& target, const py::object& y, core::Affine map, core::Tolerance tolerance) {
    const core::Strided<double> ys = doubles(y);
    const core::Agreement a = with_column(target, [&](auto column) {
        py::gil_scoped_release nogil;
        return core::agreement(column, ys, map, tolerance);
    });
    return {static_cast<long>(a.compared), static_cast<long>(a.differ)};
}

double magnitude(const py::object& target) {
    return with_column(target, [&](auto column) {
        py::gil_scoped_release nogil;
        return core::mean_magnitude(column);
    });
}

// y as given, or mapped back through the scaling step.  The usual cases take one pass: y as given
// agrees, or differs at once and its map through the step agrees.
std::string regressor_by_numbers(const py::object& np, const TargetCheck& c, const py::object& target,
                                 const py::object& y) {
    if (same_column(target, y)) return {};
    core::Tolerance tolerance{kRelative, 0.0};
    if (agrees(target, y, {}, tolerance)) return {};
    const std::optional<core::Affine> map = c.scaling.is_none() ? std::nullopt : affine_of(np, c.scaling);
    if (map && agrees(target, y, *map, tolerance)) return {};
    tolerance.floor = kRelative * magnitude(target);
    if (agrees(target, y, {}, tolerance)) return {};
    if (map && agrees(target, y, *map, tolerance)) return {};
    // the step itself, should it be no such map
    py::object back = c.scaling.is_none() ? py::object() : scaled_back(np, c.scaling, y);
    if (back && agrees(target, back, {}, tolerance)) return {};
    const Rows as_given = counted(target, y, {}, tolerance);
    if (!back && !map) return regressor_differ_problem(c, as_given, false);
    const Rows as_mapped = back ? counted(target, back, {}, tolerance) : counted(target, y, *map, tolerance);
    return regressor_differ_problem(c, as_mapped.differ < as_given.differ ? as_mapped : as_given, true);
}

}  // namespace

py::object target_series(const py::object& df, const py::object& target_name) {
    py::object target;
    bind::best_effort([&] {
        if (!bind::contains(df.attr("columns"), target_name)) return;
        py::object column = df.attr("__getitem__")(target_name);
        if (!py::hasattr(column, "columns")) target = column;
    });
    return target;
}

std::vector<std::string> classifier_target_problems(const py::object& np, const py::object& pd, const TargetCheck& c) {
    std::vector<std::string> problems;
    if (!c.target) return problems;
    py::object target, y;
    bind::best_effort([&] {
        target = column_numbers(c.target, np, pd);
        if (target && c.ori_x) y = double_array(c.y, pd.attr("NA"));
    });
    if (!target || (c.ori_x && !y)) {
        classifier_by_pandas(np, pd, c, problems);
        return problems;
    }
    // the usual columns: one pass answers every check, exactly as pandas would; y given as the very
    // column of ori_x agrees with it
    const bool same = c.ori_x && same_column(target, y);
    const core::CodedTally t = tally_coded(target, same ? py::object() : y);
    if (!t.target_zero_one) {
        bind::best_effort([&] {
            py::object missing = c.target.attr("isna")().attr("to_numpy")(py::arg("dtype") = np.attr("bool_"));
            problems.push_back(coding_problem(c, coded_rows(c.target, missing)));
        });
    }
    if (t.missing > 0) problems.push_back(missing_problem(c, static_cast<long>(t.missing)));
    if (c.ori_x && !same && t.differ > 0 && compare_rows(t.target_zero_one, t.y_zero_one)) {
        problems.push_back(classifier_differ_problem(c, {static_cast<long>(t.compared), static_cast<long>(t.differ)}));
    }
    return problems;
}

std::vector<std::string> regressor_target_problems(const py::object& np, const py::object& pd, const TargetCheck& c) {
    std::vector<std::string> problems;
    if (!c.target || !c.ori_x) return problems;
    bind::best_effort([&] {
        py::object target = column_numbers(c.target, np, pd);
        py::object y = target ? double_array(c.y, pd.attr("NA")) : py::object();
        std::string problem;
        if (target && y) {
            problem = regressor_by_numbers(np, c, target, y);
        } else {
            // text, categories, dates: equal as given or not at all
            py::object missing = c.target.attr("isna")().attr("to_numpy")(py::arg("dtype") = np.attr("bool_"));
            const Rows rows = equal_rows(np, pd, c.target, missing, c.y);
            if (rows.differ > 0) problem = regressor_differ_problem(c, rows, false);
        }
        if (!problem.empty()) problems.push_back(problem);
    });
    return problems;
}

}  // namespace zelqa::fairness

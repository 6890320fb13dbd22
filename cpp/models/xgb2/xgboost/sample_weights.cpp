// Row weights of the training data: rows of non-positive weight are dropped and the kept weights
// rescaled to sum to the number of kept rows.
#include "models/xgb2/xgboost/xgb2.hpp"

#include "bind/pyutil.hpp"

#include <cfloat>

namespace zelqa::xgb2 {

namespace {

[[noreturn]] void value_error(const char* message) { throw py::value_error(message); }

bool shape_mismatches(const py::object& w, long n_rows) {
    const auto ndim = w.attr("ndim").cast<long>();
    if (ndim == 0 || ndim > 2) return true;
    py::tuple shape = w.attr("shape");
    if (shape[0].cast<long>() != n_rows) return true;
    return ndim == 2 && shape[1].cast<long>() != 1;  // one weight per row, possibly as a column
}

}  // namespace

py::tuple weigh_rows(const bind::Args& args, const py::object& x, const py::object& y,
                     const py::object& sample_weight) {
    py::object np = args.global("np");
    py::object x_out = x;
    py::object y_out = y;
    py::object w;
    const auto n_rows = py::tuple(x.attr("shape"))[0].cast<long>();
    if (sample_weight.is_none()) {
        w = np.attr("ones")(n_rows);
    } else {
        w = np.attr("asarray")(sample_weight);
        if (shape_mismatches(w, n_rows)) value_error("sample_weight shape mismatches the input");
        const std::string kind = py::str(w.attr("dtype").attr("kind"));
        // integer and half-precision weights would wrap or overflow when multiplied by the row count
        const bool real = kind == "O" || kind == "b" || kind == "i" || kind == "u" || kind == "f";
        if (real) w = w.attr("astype")(np.attr("float64"));
        if (real && !bind::truthy(np.attr("all")(np.attr("isfinite")(w))))
            value_error("sample_weight contains NaN or infinity; weights must be finite numbers");
        py::object kept = np.attr("where")(np.attr("greater")(w, 0))[py::int_(0)];
        x_out = x[kept];
        y_out = y[kept];
        w = w[kept];
        const auto n_kept = py::len(kept);
        if (n_kept == 0) value_error("no sample has a positive weight: every sample_weight is zero or negative");
        // n * w and the sum stay finite while the largest weight is at most DBL_MAX / n; beyond
        // that, divide by the largest weight first (the rescaled weights do not change)
        if (real && np.attr("max")(w).cast<double>() > DBL_MAX / static_cast<double>(n_kept)) w = w / np.attr("max")(w);
        py::object total = np.attr("sum")(w);
        if (bind::truthy(np.attr("greater")(total, 0))) w = (py::int_(n_kept) * np.attr("ravel")(w)) / total;
    }
    if (py::tuple(x_out.attr("shape"))[0].cast<long>() == 1) value_error("n_samples=1");
    return py::make_tuple(x_out, y_out, w);
}

}  // namespace zelqa::xgb2

#include "bind/compat.hpp"

#include <pybind11/numpy.h>

#include <string>

namespace zelqa::bind::compat {

bool pandas_before_3(const py::handle& pd) {
    const auto version = pd.attr("__version__").cast<std::string>();
    return version.size() >= 2 && version[1] == '.' && version[0] < '3';
}

namespace {

bool numbered_from_zero(const py::handle& pd, const py::object& df) {
    py::object index = df.attr("index");
    return py::isinstance(index, pd.attr("RangeIndex")) && index.attr("start").cast<long long>() == 0 &&
           index.attr("step").cast<long long>() == 1;
}

}  // namespace

py::object with_column(const py::handle& pd, const py::object& df, const py::object& name, const py::object& values) {
    if (!pandas_before_3(pd)) {
        // copy-on-write: a shallow copy shares every column and takes the new one without touching
        // the frame the caller holds, in half the time of a concat of two frames
        py::object base = numbered_from_zero(pd, df) ? df : df.attr("reset_index")(py::arg("drop") = true);
        py::object out = base.attr("copy")(py::arg("deep") = false);
        py::object column = pd.attr("Series")(values, py::arg("index") = out.attr("index"), py::arg("copy") = false);
        out.attr("insert")(py::len(out.attr("columns")), name, column, py::arg("allow_duplicates") = true);
        return out;
    }
    // pandas 2 copies in reset_index and consolidates (copies) in concat; a shallow copy that gets
    // a new index and one more block shares every column it had
    py::object out = df.attr("copy")(py::arg("deep") = false);
    if (!numbered_from_zero(pd, df)) out.attr("index") = pd.attr("RangeIndex")(py::len(df));
    py::module_ warnings = py::module_::import("warnings");
    py::object guard = warnings.attr("catch_warnings")();
    guard.attr("__enter__")();
    try {
        // one block per added column is the price of not copying the others
        warnings.attr("simplefilter")("ignore", pd.attr("errors").attr("PerformanceWarning"));
        out.attr("insert")(py::len(out.attr("columns")), name, values, py::arg("allow_duplicates") = true);
    } catch (...) {
        guard.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    return out;
}

py::object numpy_equal(const py::handle& a, const py::handle& b) {
    const auto version = py::module_::import("numpy").attr("__version__").cast<std::string>();
    const bool numpy_1 = version.rfind("1.", 0) == 0;
    py::object guard = py::none();
    if (numpy_1) {
        py::module_ warnings = py::module_::import("warnings");
        guard = warnings.attr("catch_warnings")();
        guard.attr("__enter__")();
        warnings.attr("filterwarnings")("ignore", py::arg("message") = "elementwise comparison failed");
    }
    PyObject* eq = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    if (eq == nullptr) {
        py::error_already_set failure;
        if (numpy_1) guard.attr("__exit__")(py::none(), py::none(), py::none());
        throw failure;
    }
    if (numpy_1) guard.attr("__exit__")(py::none(), py::none(), py::none());
    py::object result = py::reinterpret_steal<py::object>(eq);
    // numpy 1 answers an element-wise comparison it gave up on with one scalar; numpy 2 compares the
    // pairs one by one with ==, which gives False for unlike types and raises what an == raises
    auto elementwise = [](const py::handle& o) {
        return py::isinstance<py::array>(o) && py::reinterpret_borrow<py::array>(o).ndim() > 0;
    };
    if (numpy_1 && !py::isinstance<py::array>(result) && (elementwise(a) || elementwise(b))) {
        py::module_ np = py::module_::import("numpy");
        py::object pairwise = np.attr("frompyfunc")(py::module_::import("operator").attr("eq"), 2, 1);
        return pairwise(a, b).attr("astype")(np.attr("bool_"));
    }
    return result;
}

py::object keep_infinite_sums(const py::handle& frame, const py::list& keys, const py::handle& column, bool dropna,
                              py::object summed) {
    // pandas before 2.1 turns a group's compensated sum into NaN once it meets inf (inf - inf in the
    // compensation term); only such groups are summed again, plainly: inf, -inf, or NaN for inf - inf
    py::object sums = summed[column].attr("to_numpy")();
    py::object lost = py::module_::import("pandas").attr("isna")(sums);
    if (!py::bool_(lost.attr("any")())) return summed;
    py::module_ np = py::module_::import("numpy");
    py::object plain = py::cpp_function([](const py::object& values) { return values.attr("sum")(); });
    py::object again =
        frame.attr("groupby")(keys, py::arg("dropna") = dropna)[column].attr("apply")(plain).attr("to_numpy")();
    summed.attr("__setitem__")(column, np.attr("where")(lost, again, sums));
    return summed;
}

}  // namespace zelqa::bind::compat

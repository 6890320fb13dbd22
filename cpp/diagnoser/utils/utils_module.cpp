// zelqa.diagnoser.utils: calculate_distance, the distance between two one-dimensional samples, and
// MissingEntryError, which zelqa.diagnoser.fairness raises.
//
// The glue turns the samples into spans for the numeric core (core/distance.hpp): numerical samples
// become one contiguous float64 array (missing values as NaN, which the core leaves out); categorical
// samples are coded by pandas over the union of both samples, missing values dropped first.
#include "bind/class_builder.hpp"
#include "bind/module_init.hpp"
#include "core/distance.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <string>

namespace py = pybind11;

namespace {

using zelqa::bind::Args;
using zelqa::bind::Key;
using zelqa::core::DistanceMethod;

// A one-dimensional array the kernels read in place: C order, converted when it is not.
template <class T>
using ContiguousArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Below this many values in both samples together the GIL is kept: releasing costs more than it frees.
constexpr std::size_t kReleaseGilFrom = 4096;

constexpr const char* kDoc = R"doc(Distance between two one-dimensional samples.

Parameters
----------
x1 : array-like
    The reference group's values (numpy array, pandas Series, list, ...).
x2 : array-like
    The other group's values.
method : {"PSI", "WD1", "KS"}, default "PSI"
    "PSI": population stability index, sum of (p - q) * ln(p / q) over bins, the proportions
    floored at 1e-4. Numerical samples are binned at the quantiles 0.1, ..., 0.9 of x1 (open
    outer bins, duplicate edges removed, a value equal to an edge goes to the bin above it); a
    value that two or more of these quantiles fall on (one holding at least a tenth of x1, such
    as the zeros of a zero-inflated feature) gets a bin [v, v] of its own, between the bins
    below and above it. Categorical samples have one bin per category of either sample.
    "WD1": 1-Wasserstein distance (numerical), total variation distance 1/2 * sum |p - q|
    (categorical).
    "KS": two-sample Kolmogorov-Smirnov statistic sup |F1 - F2| (numerical), max |p - q|
    (categorical).
samples_type : str, default "numerical"
    "categorical" for categories (strings or numbers); any other value for numbers.

Returns
-------
float
    The distance; NaN when a sample holds no value. Missing values (NaN, None, pd.NA) are left out.
)doc";

// Only the exact, case-sensitive strings "PSI", "WD1" and "KS" are accepted. Anything else, such
// as "psi" or None, falls through to the ValueError, whose message shows the repr of what was
// passed.
DistanceMethod parse_method(const py::handle& method) {
    if (py::isinstance<py::str>(method)) {
        const auto name = method.cast<std::string>();
        if (name == "PSI") return DistanceMethod::PSI;
        if (name == "WD1") return DistanceMethod::WD1;
        if (name == "KS") return DistanceMethod::KS;
    }
    throw py::value_error("calculate_distance: method must be one of 'PSI', 'WD1' or 'KS'; got " +
                          py::repr(method).cast<std::string>());
}

// A non-string, or any string other than exactly "categorical" (for example "Categorical" or
// None), selects the numerical path, as the docstring says.
bool is_categorical(const py::handle& samples_type) {
    return py::isinstance<py::str>(samples_type) && samples_type.cast<std::string>() == "categorical";
}

// A one-dimensional sample as a pandas Series (no copy for Series, arrays and pandas arrays).
py::object as_series(const py::object& np, const py::object& pd, const py::object& x, const char* name) {
    // A Series is returned as it is, so its dtype reaches the conversion unchanged.
    if (py::isinstance(x, pd.attr("Series"))) return x;
    // An Index or a pandas extension array (categorical, nullable integer, ...) is wrapped
    // directly, which keeps its pandas dtype; the np.asarray route below could lose it.
    if (py::isinstance(x, pd.attr("Index")) ||
        py::isinstance(x, pd.attr("api").attr("extensions").attr("ExtensionArray"))) {
        return pd.attr("Series")(x, py::arg("copy") = false);
    }
    // Strings, bytes and dicts have __len__ but are not samples, so they are refused before the
    // generic test. An object with neither __array__ nor __len__ (a plain number, a generator) is
    // refused as well.
    if (py::isinstance<py::str>(x) || py::isinstance<py::bytes>(x) || py::isinstance<py::dict>(x) ||
        !(py::hasattr(x, "__array__") || py::hasattr(x, "__len__"))) {
        throw py::type_error(std::string("calculate_distance: ") + name +
                             " must be a one-dimensional array-like (numpy array, pandas Series, "
                             "list); got " +
                             py::str(py::type::of(x).attr("__name__")).cast<std::string>());
    }
    // Going through np.asarray first lets the dimension be checked. For example, a one-column
    // DataFrame has __array__, gives ndim 2, and is refused here rather than flattened.
    if (py::isinstance(x, np.attr("ndarray")) || py::hasattr(x, "__array__")) {
        py::object array = np.attr("asarray")(x);
        const auto ndim = array.attr("ndim").cast<long>();
        if (ndim != 1) {
            throw py::value_error(std::string("calculate_distance: ") + name + " must be one-dimensional; got " +
                                  std::to_string(ndim) + " dimensions");
        }
        return pd.attr("Series")(array, py::arg("copy") = false);
    }
    // Only sequences without __array__ reach this line, such as plain lists or tuples.
    return pd.attr("Series")(x);  // a list or another sequence: pandas infers the dtype
}

// One conversion to a contiguous float64 array, missing values as NaN; non-numeric data refused.
ContiguousArray<double> numerical_sample(const py::object& np, const py::object& pd, const py::object& x,
                                         const char* name) {
    py::object s = as_series(np, pd, x, name);
    const auto kind = py::str(s.attr("dtype").attr("kind")).cast<std::string>();
    // The kind letters stand for bool, signed int, unsigned int and float. Other kinds, such as
    // datetimes ('M') or complex ('c'), stay non-numeric and are refused.
    bool numeric = kind == "b" || kind == "i" || kind == "u" || kind == "f";
    std::string found = "dtype " + py::str(s.attr("dtype")).cast<std::string>();
    // Only a plain object column is inspected value by value. An extension dtype that reports kind
    // 'O' is refused without inference.
    if (!numeric && kind == "O" &&
        !py::isinstance(s.attr("dtype"), pd.attr("api").attr("extensions").attr("ExtensionDtype"))) {
        // an object column: numbers (possibly mixed with None or pd.NA) are fine
        const auto inferred =
            pd.attr("api").attr("types").attr("infer_dtype")(s, py::arg("skipna") = true).cast<std::string>();
        // skipna makes missing cells invisible to inference: [1, None, 2.5] infers as
        // "mixed-integer-float". "empty" lets an all-missing column through; it becomes all NaN,
        // and the result is then NaN.
        numeric = inferred == "integer" || inferred == "floating" || inferred == "mixed-integer-float" ||
                  inferred == "boolean" || inferred == "decimal" || inferred == "empty";
        // For object columns the error names the inferred kind (e.g. "string values") instead of
        // the uninformative "dtype object".
        found = inferred + " values";
    }
    if (!numeric) {
        throw py::type_error(std::string("calculate_distance: ") + name +
                             " must hold numbers (bool, integer or float) for numerical samples; "
                             "got " +
                             found + ". Pass samples_type=\"categorical\" for categories.");
    }
    // na_value=nan turns None and pd.NA into NaN, the form the core leaves out. Booleans become
    // 0.0 and 1.0.
    py::object values = s.attr("to_numpy")(py::arg("dtype") = np.attr("float64"), py::arg("na_value") = np.attr("nan"));
    // ensure gives a C-contiguous float64 array, converting only when needed. On failure it yields
    // a null array, which the caller checks.
    return ContiguousArray<double>::ensure(values);
}

template <class Kernel>
double run_kernel(std::size_t n_values, Kernel kernel) {
    // Example: samples of 3000 and 2000 values give 5000 ≥ 4096, so the GIL is released. The
    // kernel must then touch no Python object, only raw pointers and sizes captured by value.
    if (n_values >= kReleaseGilFrom) {
        py::gil_scoped_release release;
        return kernel();
    }
    return kernel();
}

double numerical_distance(const py::object& np, const py::object& pd, DistanceMethod method, const py::object& x1,
                          const py::object& x2) {
    const auto a = numerical_sample(np, pd, x1, "x1");
    const auto b = numerical_sample(np, pd, x2, "x2");
    // A null array means ensure failed with a Python error already set; that error is rethrown.
    if (!a || !b) throw py::error_already_set();
    // a and b own the buffers and outlive the kernel call, so these pointers stay valid while the
    // GIL is released.
    const double* pa = a.data();
    const double* pb = b.data();
    const auto na = static_cast<std::size_t>(a.size());
    const auto nb = static_cast<std::size_t>(b.size());
    return run_kernel(na + nb, [=] { return zelqa::core::numerical_distance(method, pa, na, pb, nb); });
}

double categorical_distance(const py::object& np, const py::object& pd, DistanceMethod method, const py::object& x1,
                            const py::object& x2) {
    // Missing values are dropped before coding, so NaN or None never becomes a category of its
    // own.
    py::object s1 = as_series(np, pd, x1, "x1").attr("dropna")();
    py::object s2 = as_series(np, pd, x2, "x2").attr("dropna")();
    const auto n1 = py::len(s1);
    const auto n2 = py::len(s2);
    // A sample that is empty after dropping gives NaN at once, as the docstring promises, without
    // calling the core.
    if (n1 == 0 || n2 == 0) return std::numeric_limits<double>::quiet_NaN();

    // Coding the concatenation gives one shared code space, so code j means the same category in
    // both samples. For example, x1 = ["a","b"] and x2 = ["b","c"] give codes [0,1,1,2] with 3
    // categories.
    py::object both = pd.attr("concat")(py::make_tuple(s1, s2), py::arg("ignore_index") = true);
    py::tuple factorized = pd.attr("factorize")(both, py::arg("sort") = false);
    const auto codes = ContiguousArray<std::int64_t>::ensure(factorized[0]);
    if (!codes) throw py::error_already_set();
    const auto n_categories = py::len(factorized[1]);
    const std::int64_t* c1 = codes.data();
    // concat keeps s1 first, so x2's codes start n1 entries in: in the example above, c2 points at
    // [1,2].
    const std::int64_t* c2 = c1 + n1;
    return run_kernel(n1 + n2, [=] { return zelqa::core::categorical_distance(method, c1, n1, c2, n2, n_categories); });
}

struct DistanceKeys : zelqa::bind::Keys {
    using Keys::Keys;
    // The key names must match the argument names declared for calculate_distance in init_utils.
    Key x1 = key("x1"), x2 = key("x2"), method = key("method"), samples_type = key("samples_type");
};

py::object calculate_distance(const Args& args, const DistanceKeys& k) {
    // The method is parsed before any sample is converted, so a bad method is reported even when
    // the samples are also invalid.
    const DistanceMethod method = parse_method(args[k.method]);
    const py::object np = args.global("np");
    const py::object pd = args.global("pd");
    const double result = is_categorical(args[k.samples_type])
                              ? categorical_distance(np, pd, method, args[k.x1], args[k.x2])
                              : numerical_distance(np, pd, method, args[k.x1], args[k.x2]);
    return py::float_(result);
}

constexpr const char* kMissingEntryDoc =
    "An entry that the data or a mapping lacks (a model, a feature column): a ValueError, and a KeyError as a "
    "plain look-up would raise.";

// The class lives here, in a module that pickle can import, so that an error pickles as itself; its
// message shows as it is, not quoted as a KeyError's key.
py::object make_missing_entry_error(const py::module_& m) {
    py::dict body;
    body["__doc__"] = py::str(kMissingEntryDoc);
    // This is put in the class body because, with KeyError among the bases, KeyError's __str__
    // would otherwise be found before BaseException's in the method resolution order.
    body["__str__"] = py::handle(PyExc_BaseException).attr("__str__");
    // PyErr_NewException takes __module__ from the dotted name. Qualifying the name with the
    // module's name lets pickle find the class again.
    const std::string name = py::str(m.attr("__name__")).cast<std::string>() + ".MissingEntryError";
    // ValueError comes first in the bases; the error is caught both by except ValueError and by
    // except KeyError.
    py::tuple bases = py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_KeyError));
    // The result is a new reference, which reinterpret_steal takes over; null means the creation
    // failed with a Python error set.
    PyObject* made = PyErr_NewException(name.c_str(), bases.ptr(), body.ptr());
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

}  // namespace

static void init_utils(py::module_& m) {
    // numpy and pandas are stored on the module as np and pd before the function is made, so the
    // global("np") and global("pd") look-ups in calculate_distance have them.
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");
    zelqa::bind::Function f{"calculate_distance",
                            {"x1", "x2", {"method", py::str("PSI")}, {"samples_type", py::str("numerical")}},
                            {},
                            kDoc};
    // The keys are built once from f and copied into the closure, so every call reuses them.
    f.impl = [k = DistanceKeys(f)](const Args& args) { return calculate_distance(args, k); };
    m.attr("calculate_distance") = zelqa::bind::make_function(m, f);
    m.attr("MissingEntryError") = make_missing_entry_error(m);
}

ZELQA_MODULE(utils, init_utils)

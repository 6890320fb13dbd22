// get_outcome: the per-row outcome the metrics compare, a 0/1 decision on "Prediction" or the
// prediction itself, labelled like df.
#include "diagnoser/fairness/fairness_methods.hpp"

#include <pybind11/numpy.h>

#include <string>

#include "bind/pyutil.hpp"

namespace zelqa::fairness {

namespace {

// Which side of the threshold is favourable: 1 (at or above) or 0 (below); True/1.0 and
// False/0.0 count as the same by Python equality.
bool favourable_is_high(const py::object& favorable) {
    if (favorable.equal(py::int_(1))) return true;
    if (favorable.equal(py::int_(0))) return false;
    throw py::value_error(py::str("target_favorable must be 1 or 0 (or None for 1), got {!r}")
                              .attr("format")(favorable)
                              .cast<std::string>());
}

bool is_decimal(const py::handle& value) {
    return py::isinstance(value, py::module_::import("decimal").attr("Decimal"));
}

// Python's own numbers and numpy's, which numpy compares with an array natively.
bool native_number(const py::handle& value) {
    if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) return true;
    py::object np = bind::numpy();
    return py::isinstance(value, np.attr("generic")) || py::isinstance(value, np.attr("ndarray"));
}

struct OutcomeKeys : bind::Keys {
    using Keys::Keys;
    Key target_threshold = key("target_threshold"), target_favorable = key("target_favorable"),
        class_result = key("class_result");
};

py::object get_outcome_impl(const Args& a, const OutcomeKeys& k) {
    const py::object& self = a.self();
    py::object threshold = a[k.target_threshold];
    const py::object favorable = a[k.target_favorable].is_none() ? py::object(py::int_(1)) : a[k.target_favorable];
    const bool class_result = bind::truthy(a[k.class_result]);
    check_threshold(threshold, "get_outcome", "target_threshold");
    require_fitted(self, "get_outcome");

    const bool regressor = bind::truthy(a.global("is_regressor")(self.attr("estimator")));
    py::object df = self.attr("df");
    py::object prediction = df[py::str("Prediction")];

    if (!class_result) {
        if (regressor) return prediction;
        if (favourable_is_high(favorable)) return prediction;
        PyObject* complement = PyNumber_Subtract(py::int_(1).ptr(), prediction.ptr());
        if (complement == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(complement);
    }
    if (threshold.is_none()) {
        threshold = regressor ? bind::numpy(a).attr("median")(target_column(self, df, "get_outcome"))
                              : py::object(py::float_(0.5));
    }
    // numpy compares other number types (Decimal, Fraction) object by object, where a missing prediction
    // fails (Decimal) or warns: they compare as their float
    if (!native_number(threshold)) threshold = py::float_(threshold);
    // a missing prediction compares false both ways: 0 on either side
    py::object decision = favourable_is_high(favorable) ? bind::compare(prediction, threshold, Py_GE)
                                                        : bind::compare(prediction, threshold, Py_LT);
    return decision.attr("astype")(py::type::of(py::int_()));
}

// The threshold is compared with "Prediction": text or another object would fail deep in pandas
// ("Invalid comparison") or compare by rules of its own.  Every real number counts, whatever its
// type: numbers.Real, numpy's bools (not registered there), a 0-d array of a real dtype (what numpy
// reductions may hand back) and Decimal (a number, though not numbers.Real); numpy's durations, which
// numpy registers as integers, do not.
bool is_threshold_number(const py::handle& threshold) {
    py::object np = bind::numpy();
    if (PyBool_Check(threshold.ptr()) || py::isinstance(threshold, np.attr("bool_"))) return true;
    if (py::isinstance(threshold, np.attr("timedelta64")) || py::isinstance(threshold, np.attr("datetime64")))
        return false;
    if (bind::is_real_number(threshold) || is_decimal(threshold)) return true;
    if (!py::isinstance(threshold, np.attr("ndarray"))) return false;
    py::array array = py::reinterpret_borrow<py::array>(threshold);
    const char kind = array.dtype().kind();
    return array.ndim() == 0 && (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f');
}

}  // namespace

void check_threshold(const py::handle& threshold, const char* caller, const char* name) {
    if (threshold.is_none() || is_threshold_number(threshold)) return;
    throw py::type_error(std::string(caller) + ": " + name + " must be a real number or None (the threshold on " +
                         "\"Prediction\"), got " + bind::repr_text(threshold));
}

constexpr const char* kDoc = R"doc(Per-row outcome of the model that the metrics compare.

Parameters
----------
target_threshold : float or None, default=None
    The threshold on "Prediction", a real number (of any numeric type: numpy scalars
    and 0-d arrays, Fraction, Decimal); None means 0.5 for a classifier and the median
    of the target column for a regressor. Anything else (such as the text "0.5") is
    refused with a TypeError.
target_favorable : {1, 0} or None, default=None
    Which side of the threshold is favourable: 1 (at or above, the default) or 0 (below).
class_result : bool, default=False
    True for a 0/1 decision, False for the prediction itself (a classifier's
    ``1 - Prediction`` when ``target_favorable`` is 0).

Returns
-------
pandas.Series of shape (n_samples,)
    Labelled like ``df``.
)doc";

Method fairness_get_outcome() {
    Method m{"get_outcome",
             {{"target_threshold", py::none()}, {"target_favorable", py::none()}, {"class_result", py::bool_(false)}},
             {},
             kDoc};
    m.impl = [k = OutcomeKeys(m)](const Args& a) { return get_outcome_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

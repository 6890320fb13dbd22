// XGB2Base: the parameters, the fitting pipeline, split extraction and main-effect functions.
#include "bind/pyutil.hpp"
#include "models/xgb2/xgboost/xgb2.hpp"

#include <string>
#include <vector>

namespace zelqa::xgb2 {

namespace {

using bind::Args;
using bind::Key;
using bind::Method;
using bind::Param;

// `a, b, c = seq` with Python's messages.
std::vector<py::object> unpack3(const py::object& seq) {
    // Reads at most four items: the error for too many is raised as soon as a fourth appears, so a
    // long iterator is not consumed to its end.
    std::vector<py::object> items;
    for (const auto& item : seq) {
        if (items.size() == 3) throw py::value_error("too many values to unpack (expected 3)");
        items.push_back(py::reinterpret_borrow<py::object>(item));
    }
    if (items.size() < 3)
        throw py::value_error("not enough values to unpack (expected 3, got " + std::to_string(items.size()) + ")");
    return items;
}

// `range(n)`'s reading of n: Python's TypeError or OverflowError for anything but an integer.
long as_count(const py::object& n) {
    // PyNumber_Index accepts ints and objects with __index__ and raises TypeError for others such
    // as 3.0; the stolen reference is null exactly when a Python error is pending.
    auto index = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
    if (!index) throw py::error_already_set();
    const long value = PyLong_AsLong(index.ptr());
    // -1 is also a valid result, so only a pending error (e.g. OverflowError for a value beyond
    // long) marks failure.
    if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return value;
}

// The column count of X as given, without converting it: -1 when it cannot be read (the input
// validation then refuses X, or reports the count itself).
long given_columns(const py::object& X) {
    // Strings and bytes have a length but are not tables of rows.
    if (PyUnicode_Check(X.ptr()) || PyBytes_Check(X.ptr())) return -1;
    if (py::hasattr(X, "shape")) {
        py::object shape = X.attr("shape");
        // A 1-D array with shape (5,) gives -1 here, leaving the validation to report it.
        if (!py::isinstance<py::tuple>(shape) || py::len(shape) != 2) return -1;
        py::object columns = py::tuple(shape)[1];
        // Only a Python int counts as a column count; any other entry gives -1.
        return py::isinstance<py::int_>(columns) ? columns.cast<long>() : -1;
    }
    // rows given as a list or tuple: the length of the first row, as scikit-learn reads it
    if (!PyList_Check(X.ptr()) && !PyTuple_Check(X.ptr())) return -1;
    // An empty list has no first row to measure.
    if (py::len(X) == 0) return -1;
    py::object first = X[py::int_(0)];
    if (PyUnicode_Check(first.ptr()) || PyBytes_Check(first.ptr()) || PyDict_Check(first.ptr())) return -1;
    const Py_ssize_t n = PyObject_Length(first.ptr());
    // A first row without a length (e.g. a number) makes PyObject_Length return -1 with an error
    // set; clearing it lets -1 stand as "unreadable" with no exception left pending.
    if (n < 0) PyErr_Clear();
    return static_cast<long>(n);
}

std::string counted(long n, const char* one, const char* many) {
    // counted(1, "entry", "entries") gives "1 entry"; counted(3, ...) gives "3 entries".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// feature_names and feature_types name one entry per column of X.
void check_per_column(const py::object& self, long n_columns) {
    for (const char* attribute : {"feature_names", "feature_types"}) {
        py::object given = self.attr(attribute);
        // None means the names or types are generated later in fit, so there is nothing to check.
        if (given.is_none()) continue;
        const Py_ssize_t n = PyObject_Length(given.ptr());
        // An object with no length, such as an int, is refused with TypeError whatever n_columns
        // is.
        if (n < 0) {
            PyErr_Clear();
            throw py::type_error(std::string(attribute) +
                                 " must be a list with one entry per column of X, or None; got " +
                                 bind::type_name(given));
        }
        // With n_columns at -1 only the type is checked here; fit repeats the call with the
        // validated count.
        if (n_columns >= 0 && n != n_columns)
            throw py::value_error(std::string(attribute) + " has " + counted(n, "entry", "entries") + ", but X has " +
                                  counted(n_columns, "column", "columns") + "; give one entry per column, or None");
    }
}

// _get_predict_func's keys, and the function it returns: made once, its implementation per call.
struct PredictFunc : bind::Keys {
    PredictFunc(const Method& m, bind::Function made) : Keys(m), wrapper(std::move(made)) {}
    Key fidx = key("fidx"), splits = key("splits"), values = key("values"), right_inclusive = key("right_inclusive");
    bind::Function wrapper;
    // Members initialise in declaration order, so wrapper is already built when its key is taken;
    // declaring inputs above wrapper would read an unbuilt function.
    Key inputs = wrapper.key("inputs");
};

py::object make_wrapper(const py::module_& module, const PredictFunc& k, const Args& args) {
    const py::object fidx = args[k.fidx];
    const py::object splits = args[k.splits];
    const py::object values = args[k.values];
    const py::object right_inclusive = args[k.right_inclusive];
    // holds the arrays themselves, so later changes to them show in the results
    bind::Function wrapper = k.wrapper;
    wrapper.impl = [fidx, splits, values, right_inclusive, inputs = k.inputs](const Args& a) -> py::object {
        py::object np = a.global("np");
        // Selects X[:, fidx], the one column the main effect depends on.
        py::object column = a[inputs][py::make_tuple(py::slice(py::none(), py::none(), py::none()), fidx)];
        // With splits [1, 3] and right false, values 0, 1, 2, 3 map to intervals 0, 1, 1, 2; with
        // right true, 1 maps to 0 and 3 to 1, so values needs len(splits) + 1 entries.
        py::object index = np.attr("digitize")(column, splits, py::arg("right") = right_inclusive);
        // asarray lets values given as a plain list be indexed by the integer array from digitize.
        return np.attr("asarray")(values)[index];
    };
    return bind::make_function(module, wrapper);
}

py::object extract_rules_impl(const Args& args) {
    const py::object& self = args.self();
    py::object np = args.global("np");
    py::dict all_splits;
    // Needs a fitted estimator_; trees_to_dataframe gives one row per tree node, and leaf rows
    // carry no split.
    py::object booster = self.attr("estimator_").attr("get_booster")();
    py::object xgbtree = booster.attr("trees_to_dataframe")();
    py::object booster_names = booster.attr("feature_names");
    // XGBoost >= 3.4 gives nullable columns (pd.NA in leaf rows): compare and convert with NA handled
    py::object feature = xgbtree[py::str("Feature")];
    py::object split = xgbtree[py::str("Split")];
    // Marks the rows that have a threshold, with missing entries read as false.
    py::object has_split = split.attr("notna")().attr("to_numpy")(py::arg("dtype") = np.attr("bool_"));
    py::object split_values =
        split.attr("to_numpy")(py::arg("dtype") = np.attr("float64"), py::arg("na_value") = np.attr("nan"));
    // n_features_in_ is set by the input validation in fit.
    const auto n_features = as_count(self.attr("n_features_in_"));
    py::object names = self.attr("feature_names_");
    for (long i = 0; i < n_features; ++i) {
        py::object name = names[py::int_(i)];
        // Without booster names, XGBoost's default names f0, f1, ... are matched by position
        // against feature_names_.
        py::object xgbfn =
            booster_names.is_none() ? py::str("f" + std::to_string(i)) : py::object(booster_names[py::int_(i)]);
        // Comparing NA yields NA, which becomes false so leaf rows never match.
        py::object same_feature = feature.attr("__eq__")(xgbfn).attr("to_numpy")(py::arg("dtype") = np.attr("bool_"),
                                                                                 py::arg("na_value") = false);
        py::object mask = np.attr("logical_and")(same_feature, has_split);
        // Keyed by the model's own names; if two entries of feature_names_ are equal, the later
        // feature's thresholds replace the earlier.
        all_splits[name] = np.attr("unique")(split_values[mask]);  // distinct, ascending
    }
    std::size_t total = 0;
    // Two features with 3 and 2 distinct thresholds give n_splits_raw_ = 5.
    for (const auto& item : all_splits) total += py::len(item.second);
    self.attr("n_splits_raw_") = py::int_(total);
    return all_splits;
}

py::object fit_xgb_raw_impl(const Args& args, const DataKeys& k) {
    const py::object& self = args.self();
    // One constraint code per entry of feature_names_, so fit must set that attribute before
    // calling this.
    const py::list codes = monotone_codes(self.attr("feature_names_"), self.attr("mono_increasing_list"),
                                          self.attr("mono_decreasing_list"));
    py::dict params;
    for (const char* key :
         {"max_depth", "n_estimators", "eta", "gamma", "tree_method", "max_bin", "reg_lambda", "reg_alpha"})
        params[key] = self.attr(key);
    // Passed as the string form of the tuple, which XGBoost accepts for monotone_constraints.
    params["monotone_constraints"] = py::str(py::tuple(codes));
    params["random_state"] = self.attr("random_state");
    // The parameters are stored even when the estimator's fit below then raises.
    self.attr("xgb_params_") = params;

    py::object is_classifier = args.global("is_classifier");
    // is_classifier reads the estimator type that the mixin of the concrete class sets.
    py::object estimator_class =
        bind::truthy(is_classifier(self)) ? args.global("XGBClassifier") : args.global("XGBRegressor");
    // A new estimator replaces any earlier one on each fit.
    self.attr("estimator_") = estimator_class(**params);
    self.attr("estimator_").attr("fit")(args[k.X], args[k.y], py::arg("sample_weight") = args[k.sample_weight]);
    return py::none();
}

py::object fit_impl(const Args& args, const DataKeys& k) {
    const py::object& self = args.self();
    // before the validation sets any attribute; when X's column count cannot be read as given,
    // the validated count is checked instead
    const long n_given = given_columns(args[k.X]);
    // Raises before anything is stored on self when the count is readable and disagrees.
    check_per_column(self, n_given);
    const std::vector<py::object> validated =
        unpack3(self.attr("_validate_input")(args[k.X], args[k.y], args[k.sample_weight]));
    const py::object& X = validated[0];
    const auto n_features = as_count(self.attr("n_features_in_"));
    // Only needed when the given count was unreadable, e.g. X given as a generator.
    if (n_given < 0) check_per_column(self, n_features);

    py::object given_names = self.attr("feature_names");
    py::object names;
    if (given_names.is_none()) {
        py::list generated;
        // Default names are X0, X1, ... in column order.
        for (long i = 0; i < n_features; ++i) generated.append(py::str("X" + std::to_string(i)));
        names = generated;
    } else {
        // A deep copy, so later changes to the caller's list do not alter the fitted names.
        names = args.global("deepcopy")(given_names);
    }
    // before fit stores anything of its own, so a warning raised as an error stops it early
    warn_about_constraints(bind::new_list(names), self.attr("mono_increasing_list"), self.attr("mono_decreasing_list"),
                           given_names.is_none());
    self.attr("feature_names_") = names;

    py::object given_types = self.attr("feature_types");
    py::object types;
    if (given_types.is_none()) {
        py::list generated;
        // Every column defaults to "numerical".
        for (long i = 0; i < n_features; ++i) generated.append(py::str("numerical"));
        types = generated;
    } else {
        types = args.global("deepcopy")(given_types);
    }
    self.attr("feature_types_") = types;

    py::dict boundary;
    for (long i = 0; i < n_features; ++i) {
        py::object column = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        // Min and max of each validated column, keyed by name; the column [2, 5, 3] gives (2, 5).
        boundary[py::object(names[py::int_(i)])] = py::make_tuple(column.attr("min")(), column.attr("max")());
    }
    self.attr("boundary") = boundary;

    // Runs after feature_names_ is set, since the monotone codes read it; the validated target and
    // weights are passed on.
    self.attr("_fit_xgb_raw")(X, validated[1], validated[2]);
    // Set only once the estimator fit has returned without error.
    self.attr("is_fitted_") = py::bool_(true);
    return self;
}

const char* const kFitDoc = R"doc(Fit the model.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Feature data.
y : array-like of shape (n_samples,)
    Target.
sample_weight : array-like of shape (n_samples,), default=None
    Per-row weights; rows whose weight is not positive are dropped, the others are rescaled to
    sum to the number of kept rows.

Returns
-------
self : object
    The fitted model.
)doc";

const char* const kFitRawDoc = R"doc(Internal function for fitting the raw XGB.

Parameters
----------
X : ndarray of shape (n_samples, n_features)
    Validated feature data.
y : ndarray of shape (n_samples,)
    Validated target.
sample_weight : ndarray of shape (n_samples,), default=None
    Validated weights.

Returns
-------
None
)doc";

const char* const kPredictFuncDoc = R"doc(Internal function for wrapping the main effect functions.

Parameters
----------
fidx : int
    Column index of the feature.
splits : array-like
    Thresholds in ascending order.
values : array-like
    One value per interval, so one entry more than splits.
right_inclusive : bool, default=False
    Whether a value equal to a threshold belongs to the interval below it.

Returns
-------
wrapper : callable
    Function of a 2-D array returning one value per row.
)doc";

const char* const kExtractDoc = R"doc(Internal function for extracting the split thresholds of each feature.

Returns
-------
all_splits : dict
    Feature name to the ascending array of distinct thresholds the trees use on it.
)doc";

}  // namespace

// The class derives from the module's BaseEstimator, so that attribute must be bound before this
// is called.
py::object make_xgb2_base(const py::module_& m) {
    std::vector<Method> methods;
    methods.push_back(storing_init());

    Method predict_func{"_get_predict_func",
                        {Param("fidx"), Param("splits"), Param("values"), Param("right_inclusive", py::bool_(false))},
                        {},
                        kPredictFuncDoc};
    // Named as a nested function of _get_predict_func, with inputs its one parameter.
    bind::Function wrapper{"XGB2Base._get_predict_func.<locals>.wrapper", {Param("inputs")}, {}, ""};
    // The keys are resolved once, when the class is made; each call only builds a new wrapper.
    predict_func.impl = [m, k = PredictFunc(predict_func, std::move(wrapper))](const Args& a) {
        return make_wrapper(m, k, a);
    };
    methods.push_back(std::move(predict_func));

    // Takes only self and reads the fitted estimator_.
    methods.push_back({"_base_extract_rules", {}, extract_rules_impl, kExtractDoc});

    Method fit_raw{"_fit_xgb_raw", {Param("X"), Param("y"), Param("sample_weight", py::none())}, {}, kFitRawDoc};
    fit_raw.impl = [k = DataKeys(fit_raw)](const Args& a) { return fit_xgb_raw_impl(a, k); };
    methods.push_back(std::move(fit_raw));

    Method fit{"fit", {Param("X"), Param("y"), Param("sample_weight", py::none())}, {}, kFitDoc};
    fit.impl = [k = DataKeys(fit)](const Args& a) { return fit_impl(a, k); };
    methods.push_back(std::move(fit));
    return bind::make_class(m, "XGB2Base", py::make_tuple(m.attr("BaseEstimator")), methods);
}

}  // namespace zelqa::xgb2

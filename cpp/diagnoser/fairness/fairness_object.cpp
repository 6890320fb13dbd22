// Fairness: the constructor and fit, which binds the model's predictions to the data.
#include "diagnoser/fairness/fairness_methods.hpp"

#include <pybind11/numpy.h>

#include "bind/compat.hpp"
#include "bind/pyutil.hpp"
#include "bind/user_warning.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace zelqa::fairness {

namespace {

py::object init_impl(const Args& a, const ModelArgumentKeys& k) {
    const py::object& self = a.self();
    store_model_arguments(a, k);
    self.attr("protected_groups") = py::list();
    self.attr("reference_groups") = py::list();
    self.attr("group_categories") = py::list();
    self.attr("reference_dict") = py::dict();
    self.attr("reference_value_dict") = py::dict();
    self.attr("initial_value_dict") = py::dict();
    self.attr("weighted_group") = py::list();
    return py::none();
}

// getattr(obj, name), or a null object when obj has no such attribute (other errors propagate).
py::object attribute_or_null(const py::handle& obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

[[noreturn]] void transformer_error(const std::string& failed) {
    throw py::value_error(
        "Fairness.fit: a regressor needs a fitted target transformer (y_transformer) whose "
        "transformer_.named_steps['union'].transformer_list holds an 'ntransformer' pipeline; " +
        failed);
}

// The "scaling" step of the target transformer's "ntransformer" pipeline, or None when it has none:
// y_transformer.transformer_.named_steps["union"].transformer_list -> dict -> "ntransformer".named_steps
py::object target_scaling(const py::object& y_transformer) {
    if (y_transformer.is_none()) transformer_error("y_transformer is None");
    py::object fitted = attribute_or_null(y_transformer, "transformer_");
    if (!fitted) transformer_error("y_transformer has no attribute 'transformer_' (is it fitted?)");
    py::object steps = attribute_or_null(fitted, "named_steps");
    if (!steps) transformer_error("y_transformer.transformer_ has no 'named_steps'");
    py::object union_step = bind::item_or_null(steps, py::str("union"));
    if (!union_step) transformer_error("y_transformer.transformer_.named_steps has no 'union' step");
    py::object listed = attribute_or_null(union_step, "transformer_list");
    if (!listed) transformer_error("the 'union' step has no 'transformer_list'");
    PyObject* as_dict = PyDict_New();
    if (as_dict == nullptr) throw py::error_already_set();
    py::dict transformers = py::reinterpret_steal<py::dict>(as_dict);
    if (PyDict_MergeFromSeq2(transformers.ptr(), listed.ptr(), 1) != 0) {
        PyErr_Clear();
        transformer_error("the 'union' step's transformer_list is not a list of (name, transformer) pairs");
    }
    if (!transformers.contains("ntransformer"))
        transformer_error("the 'union' step's transformer_list has no 'ntransformer' entry");
    py::object ntransformer_steps = attribute_or_null(transformers["ntransformer"], "named_steps");
    if (!ntransformer_steps) transformer_error("the 'ntransformer' entry has no 'named_steps'");
    if (!bind::contains(ntransformer_steps, py::str("scaling"))) return py::none();
    return ntransformer_steps["scaling"];
}

// y as one value per row: a Series, a list or a one-column array is taken as a one-dimensional array.
py::object target_values(const py::object& np, const py::object& y) {
    py::object values = np.attr("asarray")(y);
    py::tuple shape = values.attr("shape");
    if (shape.size() == 2 && shape[1].cast<long>() == 1) return values.attr("ravel")();
    if (shape.size() != 1) {
        throw py::value_error("Fairness.fit: y must be one-dimensional, one target value per row of x; got shape " +
                              py::str(shape).cast<std::string>());
    }
    return values;
}

// Whether a column held as numpy float64, int64 or bool holds only 0, 1 and NaN: one native pass over
// the usual targets.  False for other storages and for any other value, which pandas then looks at.
template <typename T>
bool zero_one_run(const py::array& values) {
    const auto n = values.shape(0);
    const auto step = values.strides(0) / static_cast<py::ssize_t>(sizeof(T));
    const T* data = static_cast<const T*>(values.data());
    py::gil_scoped_release nogil;
    for (py::ssize_t i = 0; i < n; ++i) {
        const T v = data[i * step];
        if (v == T(0) || v == T(1)) continue;
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(v)) continue;
        }
        return false;
    }
    return true;
}

bool plainly_zero_one(const py::object& target) {
    if (!py::isinstance(target.attr("dtype"), bind::numpy().attr("dtype"))) return false;
    py::object raw = target.attr("to_numpy")();
    if (!py::isinstance<py::array>(raw)) return false;
    py::array values = py::reinterpret_borrow<py::array>(raw);
    if (values.ndim() != 1 || values.dtype().byteorder() == '>') return false;
    if ((values.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) return false;
    const char kind = values.dtype().kind();
    const auto size = values.itemsize();
    if (kind == 'b') return true;
    if (size == 0 || values.strides(0) % size != 0) return false;
    if (kind == 'f' && size == 8) return zero_one_run<double>(values);
    if (kind == 'i' && size == 8) return zero_one_run<std::int64_t>(values);
    return false;
}

// df's target column as one Series; null when df lacks it or several columns carry the name (the
// checks of the target then have nothing to say).
py::object target_series(const py::object& df, const py::object& target_name) {
    py::object target;
    bind::best_effort([&] {
        if (!bind::contains(df.attr("columns"), target_name)) return;
        py::object column = df.attr("__getitem__")(target_name);
        if (!py::hasattr(column, "columns")) target = column;
    });
    return target;
}

// The classification metrics count a target of 1 as an actual positive and anything else as
// negative, so a target coded otherwise (">50K"/"<=50K", 1/2, the text "1") gives rates of 0 with no
// error anywhere.  Equality decides, as in the metrics: 1.0 and True are 1, missing values are left out.
std::string target_coding_problem(const py::object& target, const py::object& target_name) {
    std::string problem;
    bind::best_effort([&] {
        if (plainly_zero_one(target)) return;
        py::list zero_one;
        zero_one.append(0);
        zero_one.append(1);
        py::object coded = target.attr("isna")().attr("__or__")(target.attr("isin")(zero_one));
        py::object others = target.attr("__getitem__")(coded.attr("__invert__")()).attr("drop_duplicates")();
        if (py::len(others) == 0) return;
        problem = "Fairness.fit: the target column " + bind::repr_text(target_name) +
                  " holds values other than 0 and 1: " + bind::values_text(others) +
                  ". The classification metrics count only 1 as positive and every other value as "
                  "negative, so precision, recall and the other rates that read the target may come out "
                  "0; encode the target as 0/1 with 1 for the positive class";
    });
    return problem;
}

// The classification metrics count every target other than 1 as an actual negative, a missing one too.
std::string missing_target_problem(const py::object& target, const py::object& target_name) {
    std::string problem;
    bind::best_effort([&] {
        const long missing = target.attr("isna")().attr("sum")().cast<long>();
        if (missing == 0) return;
        problem = "Fairness.fit: the target column " + bind::repr_text(target_name) + " is missing (NaN or NA) in " +
                  std::to_string(missing) + (missing == 1 ? " row" : " rows") +
                  "; the classification metrics count those rows as actual negatives. Drop them (from x, y and "
                  "ori_x) to leave them out";
    });
    return problem;
}

// With ori_x the metrics read ori_x's target and y only counts the rows, so an ori_x whose rows are
// not in x's order (shuffled, re-sorted) gives wrong metrics with no error: y is the one sign of it.
// Values compare as Python's == does (1, 1.0 and True alike), in position order; rows missing on
// either side are left out.
std::string target_disagreement_problem(const py::object& np, const py::object& pd, const py::object& target,
                                        const py::object& target_name, const py::object& y) {
    std::string problem;
    bind::best_effort([&] {
        py::object missing = target.attr("isna")().attr("to_numpy")() | pd.attr("isna")(y);
        // numbers against numbers in numpy's own loop; where either side holds objects (text, mixed
        // values), numpy compares each pair with Python's ==
        py::object left = target.attr("to_numpy")();
        py::object right = y;
        if (bind::truthy(missing.attr("any")())) {
            py::object kept = ~missing;
            left = left[kept];
            right = right[kept];
        }
        const long compared = py::len(left);
        py::object same = bind::compat::numpy_equal(left, right);
        const long differ = compared - np.attr("count_nonzero")(same).cast<long>();
        if (differ == 0) return;
        problem = "Fairness.fit: y differs from ori_x's target column " + bind::repr_text(target_name) + " in " +
                  std::to_string(differ) + " of the " + std::to_string(compared) +
                  " rows where both hold a value. The metrics read the target from ori_x, not y, and match "
                  "ori_x's rows to the predictions by position: ori_x's row i must be sample i of x (a shuffled or "
                  "re-sorted ori_x gives wrong metrics)";
    });
    return problem;
}

long rows_of(const py::object& np, const py::object& values) {
    py::tuple shape = np.attr("shape")(values);
    if (shape.size() == 0) throw py::value_error("Fairness.fit: x must be two-dimensional, one row per sample");
    return shape[0].cast<long>();
}

struct FitKeys : bind::Keys {
    using Keys::Keys;
    Key x = key("x"), y = key("y"), sample_weight = key("sample_weight"), ori_x = key("ori_x");
};

py::object fit_impl(const Args& a, const FitKeys& k) {
    const py::object& self = a.self();
    const py::object& x = a[k.x];
    const py::object& sample_weight = a[k.sample_weight];
    const py::object& ori_x = a[k.ori_x];
    py::object np = bind::numpy(a);
    py::object pd = a.global("pd");
    py::object estimator = self.attr("estimator");

    const bool regressor = bind::truthy(a.global("is_regressor")(estimator));
    // the whole chain is checked before the model runs
    py::object scaling = regressor ? target_scaling(self.attr("y_transformer")) : py::none();
    py::object y = target_values(np, a[k.y]);
    if (!ori_x.is_none() && !py::isinstance(ori_x, pd.attr("DataFrame"))) {
        throw py::type_error(
            "Fairness.fit: ori_x must be a pandas DataFrame (the data in its original scale, "
            "one row per row of x, holding the target column) or None; got " +
            bind::type_name(ori_x));
    }
    // "Prediction" is the column fit adds: a second one makes df["Prediction"] a frame, and every metric
    // would fail later, far from the cause
    const py::str prediction_name("Prediction");
    if (bind::equal(self.attr("target_name"), prediction_name)) {
        throw py::value_error(
            "Fairness.fit: target_name is 'Prediction', the name of the column fit adds for the model's "
            "predictions; give the target column another name");
    }
    py::list feature_columns;
    if (ori_x.is_none()) {
        feature_columns = bind::new_list(self.attr("feature_names"));
        if (bind::contains(feature_columns, prediction_name)) {
            throw py::value_error(
                "Fairness.fit: feature_names holds 'Prediction', the name of the column fit adds for the "
                "model's predictions; give that feature another name");
        }
    } else if (bind::contains(ori_x.attr("columns"), prediction_name)) {
        throw py::value_error(
            "Fairness.fit: ori_x already has a column 'Prediction', the name of the column fit adds for the "
            "model's predictions (is it the df of another analysis?); drop or rename it, for instance "
            "ori_x.drop(columns=\"Prediction\")");
    }

    py::object pred;
    if (regressor) {
        pred = estimator.attr("predict")(x);
        if (!scaling.is_none()) {
            pred = scaling.attr("inverse_transform")(np.attr("asarray")(pred).attr("reshape")(-1, 1)).attr("ravel")();
        }
    } else {
        py::object proba = estimator.attr("predict_proba")(x);
        pred = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)].attr("ravel")();
    }

    const long n = rows_of(np, x);
    const long n_y = py::len(y);
    const long n_pred = rows_of(np, pred);
    if (n_y != n || n_pred != n) {
        throw py::value_error("Fairness.fit: x, y and the predictions need one row per sample; x has " +
                              std::to_string(n) + " rows, y " + std::to_string(n_y) +
                              " values and the estimator returned " + std::to_string(n_pred) + " predictions");
    }

    py::object df;
    if (ori_x.is_none()) {
        py::tuple shape = np.attr("shape")(x);
        if (shape.size() != 2) {
            throw py::value_error("Fairness.fit: x must be two-dimensional (one column per feature); got shape " +
                                  py::str(shape).cast<std::string>());
        }
        py::list columns = feature_columns;
        const long n_features = shape[1].cast<long>();
        if (static_cast<long>(columns.size()) != n_features) {
            throw py::value_error("Fairness.fit: feature_names has " + std::to_string(columns.size()) +
                                  " names but x has " + std::to_string(n_features) +
                                  " columns; give one name per column of x");
        }
        py::object pred_column = np.attr("asarray")(pred).attr("reshape")(-1, 1);
        py::object joined =
            np.attr("concatenate")(py::make_tuple(x, y.attr("reshape")(-1, 1), pred_column), py::arg("axis") = 1);
        columns.append(self.attr("target_name"));
        columns.append(py::str("Prediction"));
        df = pd.attr("DataFrame")(joined, py::arg("columns") = columns);
    } else {
        const long n_ori = py::len(ori_x);
        if (n_ori != n) {
            throw py::value_error("Fairness.fit: ori_x has " + std::to_string(n_ori) + " rows but x has " +
                                  std::to_string(n) + "; ori_x must hold one row per row of x, in the same order");
        }
        // joined by position: a frame cut by train_test_split keeps its shuffled labels, which say
        // nothing about the order of x
        py::object prediction = pd.attr("Series")(pred, py::arg("name") = "Prediction");
        // without copy-on-write (pandas 2) a frame sharing the caller's columns would change with
        // every later in-place edit of ori_x: take one copy there
        py::object source = bind::compat::pandas_before_3(pd) ? ori_x.attr("copy")() : ori_x;
        df = bind::compat::with_column(pd, source, py::str("Prediction"), prediction);
    }

    if (!regressor) {
        py::object target_name = self.attr("target_name");
        py::object target = target_series(df, target_name);
        std::vector<std::string> problems;
        if (target) {
            problems = {target_coding_problem(target, target_name), missing_target_problem(target, target_name)};
            if (!ori_x.is_none()) problems.push_back(target_disagreement_problem(np, pd, target, target_name, y));
        }
        // before the object changes, so that a warning turned into an error leaves it as it was
        for (const std::string& problem : problems) {
            if (!problem.empty()) bind::warn_user(problem);
        }
    }

    // everything that can fail has run: the object changes only now
    self.attr("df") = df;
    self.attr("sample_weight") = sample_weight;
    rebuild_reused_arguments(self);
    return py::none();
}

}  // namespace

void store_model_arguments(const Args& a, const ModelArgumentKeys& k) {
    const py::object& self = a.self();
    self.attr("estimator") = a[k.estimator];
    self.attr("feature_names") = a[k.feature_names];
    self.attr("target_name") = a[k.target_name];
    self.attr("meta_info") = a[k.feature_types];
    self.attr("y_transformer") = a[k.y_transformer];
}

void rebuild_reused_arguments(const py::handle& self) {
    py::dict reused;
    reused["group_data"] = self.attr("df");
    reused["protected_groups"] = self.attr("protected_groups");
    reused["reference_groups"] = self.attr("reference_groups");
    reused["group_categories"] = self.attr("group_categories");
    reused["sample_weight"] = self.attr("sample_weight");
    self.attr("reused_arguments") = reused;
}

void require_fitted(const py::handle& self, const char* what) {
    if (py::hasattr(self, "df")) return;
    bind::raise_not_fitted(std::string(what) + " needs the data of a fitted Fairness object: call fit(x, y) first");
}

namespace {

bool has_column(const py::handle& df, const py::handle& name) { return bind::contains(df.attr("columns"), name); }

[[noreturn]] void key_error(const py::object& message) {
    PyErr_SetObject(PyExc_KeyError, message.ptr());
    throw py::error_already_set();
}

}  // namespace

py::object target_column(const py::handle& self, const py::handle& df, const char* what) {
    py::object name = self.attr("target_name");
    if (!has_column(df, name)) {
        key_error(py::str("{}: the fitted data (df) has no target column {!r}; an ori_x given to fit replaces "
                          "the features and the target, so it must hold the target column")
                      .attr("format")(what, name));
    }
    return df.attr("__getitem__")(name);
}

constexpr const char* kInitDoc = R"doc(Fairness analysis of one fitted model on one data set.

Parameters
----------
estimator : estimator object
    The fitted model. It must offer ``predict``; a classifier also ``predict_proba``.
    scikit-learn's ``is_regressor`` decides whether it is a regressor.
feature_names : iterable of str
    The names of the columns of ``x``, in order.
target_name : str
    The name of the target column in ``df``; not "Prediction", the column ``fit`` adds.
feature_types : dict or None, default=None
    Column name to feature type record: ``{"type": "categorical"}`` for a categorical
    column (groups by value), ``{"type": "numerical"}`` for a numeric one (groups by range).
    Stored as ``meta_info``; needed by ``add_reference`` and ``add_protected``.
y_transformer : object or None, default=None
    For a regressor, the fitted target transformer: its ``transformer_`` has a "union"
    step whose ``transformer_list`` holds an "ntransformer" pipeline. When that pipeline
    has a "scaling" step, ``fit`` maps the predictions back through its
    ``inverse_transform``. Required for regressors, not read for classifiers.
)doc";

Method fairness_init() {
    Method m{
        "__init__",
        {"estimator", "feature_names", "target_name", {"feature_types", py::none()}, {"y_transformer", py::none()}},
        {},
        kInitDoc};
    m.impl = [k = ModelArgumentKeys(m)](const Args& a) { return init_impl(a, k); };
    return m;
}

constexpr const char* kFitDoc = R"doc(Run the model on the data and build the working data frame ``df``.

Parameters
----------
x : array-like of shape (n_samples, n_features)
    The model input, one column per name of ``feature_names``.
y : array-like of shape (n_samples,)
    The true target (numpy array, pandas Series or list), read by position. A
    classifier's target is coded 0/1; the metrics count a missing value as an actual
    negative, and fit warns of one.
sample_weight : array-like of shape (n_samples,) or None, default=None
    Stored as ``sample_weight``; the metrics do not use it.
ori_x : pandas.DataFrame or None, default=None
    The data in its original scale, one row per row of ``x`` in the same order, holding
    the target column and no column named "Prediction". When given, ``df`` is its
    columns followed by "Prediction"; its rows are matched to the predictions by position
    (its own row labels are not used), and the metrics read its target column, not ``y``:
    for a classifier, fit warns where the two differ.

Returns
-------
None
    ``df`` has one row per sample, labelled 0 to n-1: the features, the target and
    "Prediction" (a regressor's prediction in the target's original scale, or a
    classifier's probability of its last class).
)doc";

Method fairness_fit() {
    Method m{"fit", {"x", "y", {"sample_weight", py::none()}, {"ori_x", py::none()}}, {}, kFitDoc};
    m.impl = [k = FitKeys(m)](const Args& a) { return fit_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

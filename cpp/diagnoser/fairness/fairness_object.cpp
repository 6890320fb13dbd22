// Fairness: the constructor and fit, which binds the model's predictions to the data.
#include "diagnoser/fairness/fairness_methods.hpp"

#include <pybind11/numpy.h>

#include "bind/compat.hpp"
#include "bind/pyutil.hpp"
#include "bind/user_warning.hpp"
#include "diagnoser/fairness/group_registry.hpp"
#include "diagnoser/fairness/target_checks.hpp"

#include <string>
#include <vector>

namespace zelqa::fairness {

namespace {

// Stores the model arguments, then gives each instance fresh, empty group containers of its own.
// No `df` is set here, so `require_fitted` refuses every data method until `fit` has run.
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
    // PyObject_GetAttrString returns a new reference, which `reinterpret_steal` takes over. On
    // failure, only an AttributeError turns into the null result.
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
}

// Every broken link of the transformer chain gets the same message, which names the expected
// structure, followed by the step that failed.
[[noreturn]] void transformer_error(const std::string& failed) {
    throw py::value_error(
        "Fairness.fit: a regressor needs a fitted target transformer (y_transformer) whose "
        "transformer_.named_steps['union'].transformer_list holds an 'ntransformer' pipeline; " +
        failed);
}

// The "scaling" step of the target transformer's "ntransformer" pipeline, or None when it has none:
// y_transformer.transformer_.named_steps["union"].transformer_list -> dict -> "ntransformer".named_steps
py::object target_scaling(const py::object& y_transformer) {
    // The chain is walked one link at a time, and the first missing link ends it, so the message
    // names exactly the link that is absent.
    if (y_transformer.is_none()) transformer_error("y_transformer is None");
    py::object fitted = attribute_or_null(y_transformer, "transformer_");
    if (!fitted) transformer_error("y_transformer has no attribute 'transformer_' (is it fitted?)");
    py::object steps = attribute_or_null(fitted, "named_steps");
    if (!steps) transformer_error("y_transformer.transformer_ has no 'named_steps'");
    py::object union_step = bind::item_or_null(steps, py::str("union"));
    if (!union_step) transformer_error("y_transformer.transformer_.named_steps has no 'union' step");
    py::object listed = attribute_or_null(union_step, "transformer_list");
    if (!listed) transformer_error("the 'union' step has no 'transformer_list'");
    // The `(name, transformer)` pairs are turned into a dict. With override 1, a later duplicate
    // name replaces an earlier one: `[("a", t1), ("ntransformer", p)]` gives `{"a": t1,
    // "ntransformer": p}`. An item that is not a pair makes the merge fail, and its error is
    // replaced by the refusal.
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
    // A pipeline without a "scaling" step gives None, and `fit` then keeps the regressor's
    // predictions as they come.
    if (!bind::contains(ntransformer_steps, py::str("scaling"))) return py::none();
    return ntransformer_steps["scaling"];
}

// y as one value per row: a Series, a list or a one-column array is taken as a one-dimensional array.
py::object target_values(const py::object& np, const py::object& y) {
    // A shape of `(5, 1)` is ravelled to `(5,)`, and `(5,)` is kept as it is. A shape of `(5, 2)`,
    // or `()` for a scalar, is refused.
    py::object values = np.attr("asarray")(y);
    py::tuple shape = values.attr("shape");
    if (shape.size() == 2 && shape[1].cast<long>() == 1) return values.attr("ravel")();
    if (shape.size() != 1) {
        throw py::value_error("Fairness.fit: y must be one-dimensional, one target value per row of x; got shape " +
                              py::str(shape).cast<std::string>());
    }
    return values;
}

// np.shape also works on lists. A scalar has shape `()` and has no row count, so it is refused.
long rows_of(const py::object& np, const py::object& values) {
    py::tuple shape = np.attr("shape")(values);
    if (shape.size() == 0) throw py::value_error("Fairness.fit: x must be two-dimensional, one row per sample");
    return shape[0].cast<long>();
}

// The keys of `fit`'s four parameters, used to read their values out of Args.
struct FitKeys : bind::Keys {
    using Keys::Keys;
    Key x = key("x"), y = key("y"), sample_weight = key("sample_weight"), ori_x = key("ori_x");
};

// `fit` passes an empty model text; `fit_fairness` hands it on unchanged to the target checks.
py::object fit_impl(const Args& a, const FitKeys& k) {
    fit_fairness(a, a.self(), a[k.x], a[k.y], a[k.sample_weight], a[k.ori_x], "");
    return py::none();
}

// "Prediction" is the column fit adds: a second one makes df["Prediction"] a frame, and every metric
// would fail later, far from the cause.  Returns the names of df's feature columns without ori_x (an
// empty list with it), read once from feature_names, which may be any iterable.
py::list refuse_prediction_columns(const py::object& self, const py::object& ori_x) {
    // The target name is checked first because it is a clash in both branches: it becomes a column
    // of `df` with or without `ori_x`.
    const py::str prediction_name("Prediction");
    if (bind::equal(self.attr("target_name"), prediction_name)) {
        throw py::value_error(
            "Fairness.fit: target_name is 'Prediction', the name of the column fit adds for the model's "
            "predictions; give the target column another name");
    }
    py::list feature_columns;
    if (ori_x.is_none()) {
        // `frame_of_arrays` later appends the target and "Prediction" names to the list returned
        // here.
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
    return feature_columns;
}

// A regressor's predictions in the target's original scale, or a classifier's probability of its last
// class.  `made` tells an array made during fit (the column the classifier's probabilities are cut
// into, the array a scaling step maps the predictions into), which df may keep without a copy: nothing
// else holds it.
struct ModelOutput {
    py::object values;
    bool made = false;
};

ModelOutput model_output(const py::object& np, const py::object& estimator, const py::object& x, bool regressor,
                         const py::object& scaling) {
    // For a classifier, column -1 of `predict_proba` is used: with classes `[0, 1]`, an `(n, 2)`
    // result gives the probability of class 1.
    if (!regressor) {
        py::object proba = estimator.attr("predict_proba")(x);
        py::object last = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)].attr("ravel")();
        // ravel copies a column it cannot view, into an array of its own
        const bool made = py::isinstance<py::array>(last) &&
                          (py::reinterpret_borrow<py::array>(last).flags() & py::detail::npy_api::NPY_ARRAY_OWNDATA_);
        return {last, made};
    }
    py::object pred = estimator.attr("predict")(x);
    // Without a scaling step, the estimator's own result is returned with `made` false, so `df`
    // does not take it without a copy.
    if (scaling.is_none()) return {pred};
    py::object raw = np.attr("asarray")(pred);
    // The predictions are reshaped into one column for `inverse_transform`, then ravelled back to
    // one value per row.
    py::object back = scaling.attr("inverse_transform")(raw.attr("reshape")(-1, 1)).attr("ravel")();
    // a step that maps in place hands back the predictions it was given
    const bool made = py::isinstance<py::array>(back) && !bind::truthy(np.attr("may_share_memory")(back, raw));
    return {back, made};
}

// Without ori_x: features, target and predictions joined into one array, so one element type.
py::object frame_of_arrays(const py::object& np, const py::object& pd, const py::object& self, const py::object& x,
                           const py::object& y, const py::object& pred, py::list columns) {
    py::tuple shape = np.attr("shape")(x);
    if (shape.size() != 2) {
        throw py::value_error("Fairness.fit: x must be two-dimensional (one column per feature); got shape " +
                              py::str(shape).cast<std::string>());
    }
    const long n_features = shape[1].cast<long>();
    // For example, three names for an `x` of shape `(100, 4)` are refused before anything is
    // joined.
    if (static_cast<long>(columns.size()) != n_features) {
        throw py::value_error("Fairness.fit: feature_names has " + std::to_string(columns.size()) +
                              " names but x has " + std::to_string(n_features) +
                              " columns; give one name per column of x");
    }
    // Each part is one column wide, so concatenating along axis 1 gives n rows by (features + 2).
    // An `x` of shape `(100, 3)` gives `(100, 5)`, and numpy promotes all parts to one common
    // element type.
    py::object pred_column = np.attr("asarray")(pred).attr("reshape")(-1, 1);
    py::object joined =
        np.attr("concatenate")(py::make_tuple(x, y.attr("reshape")(-1, 1), pred_column), py::arg("axis") = 1);
    // The names are appended in the order of the joined columns: the features, then the target,
    // then "Prediction".
    columns.append(self.attr("target_name"));
    columns.append(py::str("Prediction"));
    return pd.attr("DataFrame")(joined, py::arg("columns") = columns);
}

// With ori_x: its columns and "Prediction", joined by position: a frame cut by train_test_split keeps
// its shuffled labels, which say nothing about the order of x.
py::object frame_of_ori_x(const py::object& pd, const py::object& ori_x, const ModelOutput& pred, long n) {
    // `len` of a DataFrame counts its rows. A mismatch is refused here because joining by position
    // would otherwise pair rows wrongly or leave them unmatched.
    const long n_ori = py::len(ori_x);
    if (n_ori != n) {
        throw py::value_error("Fairness.fit: ori_x has " + std::to_string(n_ori) + " rows but x has " +
                              std::to_string(n) + "; ori_x must hold one row per row of x, in the same order");
    }
    // `copy=False` is passed only for an array made during `fit`; any other array is left to
    // pandas' default.
    py::object prediction =
        pred.made ? pd.attr("Series")(pred.values, py::arg("name") = "Prediction", py::arg("copy") = false)
                  : pd.attr("Series")(pred.values, py::arg("name") = "Prediction");
    // without copy-on-write (pandas 2) a frame sharing the caller's columns would change with
    // every later in-place edit of ori_x: take one copy there
    py::object source = bind::compat::pandas_before_3(pd) ? ori_x.attr("copy")() : ori_x;
    return bind::compat::with_column(pd, source, py::str("Prediction"), prediction);
}

}  // namespace

// `feature_types` is stored as `meta_info`, the attribute the group operations read their feature
// type records from.
void store_model_arguments(const Args& a, const ModelArgumentKeys& k) {
    const py::object& self = a.self();
    self.attr("estimator") = a[k.estimator];
    self.attr("feature_names") = a[k.feature_names];
    self.attr("target_name") = a[k.target_name];
    self.attr("meta_info") = a[k.feature_types];
    self.attr("y_transformer") = a[k.y_transformer];
}

// The dict holds the attribute objects themselves. Later in-place changes to those lists show
// through it, but rebinding an attribute does not. It needs `df` and `sample_weight` to be set
// already, which is why `fit` calls it last.
void rebuild_reused_arguments(const py::handle& self) {
    py::dict reused;
    reused["group_data"] = self.attr("df");
    reused["protected_groups"] = self.attr("protected_groups");
    reused["reference_groups"] = self.attr("reference_groups");
    reused["group_categories"] = self.attr("group_categories");
    reused["sample_weight"] = self.attr("sample_weight");
    self.attr("reused_arguments") = reused;
}

// The presence of `df` is the only mark of a fitted object, and `fit_fairness` sets it only after
// every check has passed.
void require_fitted(const py::handle& self, const char* what) {
    if (py::hasattr(self, "df")) return;
    bind::raise_not_fitted(std::string(what) + " needs the data of a fitted Fairness object: call fit(x, y) first");
}

namespace {

bool has_column(const py::handle& df, const py::handle& name) { return bind::contains(df.attr("columns"), name); }

// The formatted text becomes the KeyError's argument, and throwing `error_already_set` makes
// pybind11 re-raise that exact exception.
[[noreturn]] void key_error(const py::object& message) {
    PyErr_SetObject(PyExc_KeyError, message.ptr());
    throw py::error_already_set();
}

}  // namespace

// With `ori_x`, `df`'s columns are `ori_x`'s, so the target column is there only if `ori_x` held
// it.
py::object target_column(const py::handle& self, const py::handle& df, const char* what) {
    py::object name = self.attr("target_name");
    if (!has_column(df, name)) {
        key_error(py::str("{}: the fitted data (df) has no target column {!r}; an ori_x given to fit replaces "
                          "the features and the target, so it must hold the target column")
                      .attr("format")(what, name));
    }
    return df.attr("__getitem__")(name);
}

void fit_fairness(const Args& a, const py::object& self, const py::object& x, const py::object& y_given,
                  const py::object& sample_weight, const py::object& ori_x, const std::string& model) {
    // The order of steps is: check the arguments, run the model, compare row counts, build the
    // frame, check the target, warn, and only then store. Each failure raises before the object
    // changes.
    py::object np = bind::numpy(a);
    py::object pd = a.global("pd");
    py::object estimator = self.attr("estimator");

    const bool regressor = bind::truthy(a.global("is_regressor")(estimator));
    // the whole chain is checked before the model runs
    py::object scaling = regressor ? target_scaling(self.attr("y_transformer")) : py::none();
    py::object y = target_values(np, y_given);
    // The type of `ori_x` is checked before the model runs, so a wrong argument costs no
    // prediction.
    if (!ori_x.is_none() && !py::isinstance(ori_x, pd.attr("DataFrame"))) {
        throw py::type_error(
            "Fairness.fit: ori_x must be a pandas DataFrame (the data in its original scale, "
            "one row per row of x, holding the target column) or None; got " +
            bind::type_name(ori_x));
    }
    py::list feature_columns = refuse_prediction_columns(self, ori_x);

    // The model runs only after every argument check has passed.
    const ModelOutput pred = model_output(np, estimator, x, regressor, scaling);
    const long n = rows_of(np, x);
    const long n_y = py::len(y);
    const long n_pred = rows_of(np, pred.values);
    // For example, an `x` of 100 rows with 99 values in `y` is refused here, before any frame is
    // built.
    if (n_y != n || n_pred != n) {
        throw py::value_error("Fairness.fit: x, y and the predictions need one row per sample; x has " +
                              std::to_string(n) + " rows, y " + std::to_string(n_y) +
                              " values and the estimator returned " + std::to_string(n_pred) + " predictions");
    }
    py::object df = ori_x.is_none() ? frame_of_arrays(np, pd, self, x, y, pred.values, feature_columns)
                                    : frame_of_ori_x(pd, ori_x, pred, n);

    const py::object target_name = self.attr("target_name");
    // The check compares `y` with the target column of the new `df`; that column is `ori_x`'s own
    // when `ori_x` was given.
    const TargetCheck check{target_name, target_series(df, target_name), y, !ori_x.is_none(), scaling, model};
    const std::vector<std::string> problems =
        regressor ? regressor_target_problems(np, pd, check) : classifier_target_problems(np, pd, check);
    // before the object changes, so that a warning turned into an error leaves it as it was
    for (const std::string& problem : problems) bind::warn_user(problem);

    // everything that can fail has run: the object changes only now
    // the weight columns registrations made went with the old df: so does their record
    groups::MadeColumns::forget(self);
    // `df` and `sample_weight` are set before `rebuild_reused_arguments`, which reads both.
    self.attr("df") = df;
    self.attr("sample_weight") = sample_weight;
    rebuild_reused_arguments(self);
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

// The lambda captures ModelArgumentKeys built from the Method itself, so its keys follow the
// parameter list declared just above, including the None defaults.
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
    (its own row labels are not used), and the metrics read its target column, not ``y``.
    fit warns where ``y`` and that column differ, the sign of rows out of the order of
    ``x``. A regressor's ``y`` may be in either scale: as given, or the one the target
    transformer's "scaling" step maps back from; values equal up to float32 rounding
    count as equal.

Returns
-------
None
    ``df`` has one row per sample, labelled 0 to n-1: the features, the target and
    "Prediction" (a regressor's prediction in the target's original scale, or a
    classifier's probability of its last class).
)doc";

// Built the same way as `fairness_init`: `FitKeys` is made from this Method's four parameters.
Method fairness_fit() {
    Method m{"fit", {"x", "y", {"sample_weight", py::none()}, {"ori_x", py::none()}}, {}, kFitDoc};
    m.impl = [k = FitKeys(m)](const Args& a) { return fit_impl(a, k); };
    return m;
}

}  // namespace zelqa::fairness

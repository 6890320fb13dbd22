// zelqa.models.xgb2.xgb_unwrapper: functional-ANOVA form of a trained depth-2 XGBoost model.
#include "bind/class_builder.hpp"
#include "bind/doc_text.hpp"
#include "bind/module_init.hpp"
#include "bind/pyutil.hpp"
#include "models/xgb2/xgb_unwrapper/xgb_unwrapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelqa::xgb_unwrapper {

namespace {

using bind::Args;
using bind::Key;
using bind::Method;
using bind::Param;

// Passed to core::purify as its stopping tolerance and sweep limit.
constexpr double kPurifyTolerance = 1e-10;
constexpr std::size_t kPurifyMaxSweeps = 1000;
// calibrate_intercept compares margins on at most this many leading rows of X.
constexpr std::size_t kCalibrationRows = 256;

// Both classes' help: the summary names the estimator and the scale.
const char* const kClassDoc = R"doc({summary}

The model is read from the trained trees (depth at most 2) and written as an intercept, one
piecewise-constant main effect per feature and one piecewise-constant interaction per feature pair
that the trees use, on the grid of the trees' split thresholds.  Their sum is the booster's raw
margin.  A feature's grid has one bin per interval between its sorted thresholds (a value equal to
a threshold belongs to the interval above it) and a last bin for missing values.  As in XGBoost, a
value is rounded to float32 before it is placed: a float64 value within float32 rounding of a
threshold can otherwise land in the neighbouring bin.  For a column x without missing values, a
main effect reads ``values[np.digitize(x.astype(np.float32), thresholds)]``.

Parameters
----------
estimator : XGBRegressor or XGBClassifier
    The trained XGBoost estimator.
purification : bool, default=True
    Purify each interaction against the weighted data density of the fitting data: its weighted
    marginal means move into the main effects, and the main effects' weighted means into the
    intercept.  The sum of the components does not change.
feature_names : list of str or None, default=None
    One name per feature; by default the booster's feature names, else X0, X1, ...
feature_types : list of str or None, default=None
    One type per feature; by default "numerical" for each.

Attributes
----------
intercept_ : float
    The constant part of the model.
main_effects_ : dict
    Feature name to (thresholds, values); values has len(thresholds) + 2 entries, one per
    interval and one for a missing value.
interactions_ : dict
    (name, name) to (thresholds of the first, thresholds of the second, table of values) with
    one row per bin of the first feature and one column per bin of the second.
feature_names_ : list
feature_types_ : list
n_features_in_ : int
)doc";

// Resolves the constructor's parameter keys once, when the method table is built.
struct InitKeys : bind::Keys {
    using Keys::Keys;
    Key estimator = key("estimator"), purification = key("purification"), feature_names = key("feature_names"),
        feature_types = key("feature_types");
};

// Stores the constructor arguments unchanged as attributes. Every check is left to fit, which
// reads them back.
py::object init_impl(const Args& args, const InitKeys& k) {
    const py::object& self = args.self();
    self.attr("estimator") = args[k.estimator];
    self.attr("purification") = args[k.purification];
    self.attr("feature_names") = args[k.feature_names];
    self.attr("feature_types") = args[k.feature_types];
    return py::none();
}

// Only the first dimension of y is compared with X's rows. A scalar has an empty shape and is
// rejected.
std::size_t length_of(const py::object& obj) {
    py::object np = bind::numpy();
    py::object shape = np.attr("shape")(obj);
    if (py::len(shape) == 0) throw std::invalid_argument("y must be an array with one entry per row of X");
    return py::cast<std::size_t>(shape[py::int_(0)]);
}

// Weights for the density: finite, rows of non-positive weight count as absent.
std::vector<double> density_weights(const py::object& sample_weight, std::size_t n) {
    // Accepts shape (n,) or (n, 1). An (1, n) array of the right size is still rejected. For
    // example, weights [2, -1, 0] become [2, 0, 0]. NaN or infinite weights raise, and so does a
    // vector with no positive entry.
    py::object np = bind::numpy();
    if (PyUnicode_Check(sample_weight.ptr()) || PyBytes_Check(sample_weight.ptr()))
        throw py::type_error("sample_weight must be an array of numbers, not text");
    py::object arr = np.attr("asarray")(sample_weight, py::arg("dtype") = np.attr("float64"));
    const auto ndim = arr.attr("ndim").cast<long>();
    const auto size = arr.attr("size").cast<std::size_t>();
    const bool column = ndim == 2 && arr.attr("shape")[py::int_(1)].cast<long>() == 1;
    if (size != n || (ndim != 1 && !column))
        throw std::invalid_argument("sample_weight must have shape (n_samples,), one weight per row of X");
    auto flat = np.attr("ascontiguousarray")(np.attr("ravel")(arr)).cast<py::array_t<double>>();
    std::vector<double> w(n);
    bool positive = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = flat.data()[i];
        if (!std::isfinite(v)) throw std::invalid_argument("sample_weight must be finite");
        w[i] = v > 0.0 ? v : 0.0;
        positive = positive || v > 0.0;
    }
    if (!positive) throw std::invalid_argument("no sample has a positive weight");
    return w;
}

// Names come from the explicit list first, then the booster's names, then X0, X1, and so on. The
// count must equal p, and names must be distinct by their string form.
py::list resolve_names(const py::object& given, const py::object& booster_names, std::size_t p) {
    py::list names;
    if (!given.is_none()) {
        names = bind::new_list(given);
    } else if (!booster_names.is_none()) {
        names = bind::new_list(booster_names);
    } else {
        for (std::size_t j = 0; j < p; ++j) names.append(py::str("X" + std::to_string(j)));
    }
    if (names.size() != p)
        throw std::invalid_argument("feature_names has " + std::to_string(names.size()) +
                                    " entries, but the model has " + std::to_string(p) + " features");
    std::set<std::string> seen;
    for (const auto& name : names)
        if (!seen.insert(py::str(name).cast<std::string>()).second)
            throw std::invalid_argument("feature_names must be distinct; '" + py::str(name).cast<std::string>() +
                                        "' repeats");
    return names;
}

// Only the count is checked; the type strings themselves are stored as given.
py::list resolve_types(const py::object& given, std::size_t p) {
    if (given.is_none()) {
        py::list types;
        for (std::size_t j = 0; j < p; ++j) types.append(py::str("numerical"));
        return types;
    }
    py::list types = bind::new_list(given);
    if (types.size() != p)
        throw std::invalid_argument("feature_types has " + std::to_string(types.size()) +
                                    " entries, but the model has " + std::to_string(p) + " features");
    return types;
}

// Where the intercept could not be read exactly from the configuration (or disagrees with the
// estimator), take the median offset between the estimator's margins and the trees on a few rows.
void calibrate_intercept(core::TreeAnova& model, const BoosterModel& booster, const py::object& estimator,
                         const py::array_t<double>& x) {
    // Takes the median over the first k rows of the estimator's raw margin minus the
    // decomposition's prediction. The offset is added when the intercept did not come from the
    // configuration, or when it exceeds 1e-4 times the largest absolute margin (at least 1). For
    // example, with margins up to 30 the threshold is 0.003, so a median of 0.0001 is ignored when
    // the configuration gave the intercept.
    const core::MatrixView full = view_of(x);
    const std::size_t k = std::min(full.rows, kCalibrationRows);
    py::object np = bind::numpy();
    py::object head = x[py::slice(0, static_cast<py::ssize_t>(k), 1)];
    py::object margins = estimator.attr("predict")(head, py::arg("output_margin") = true);
    auto ref = np.attr("ascontiguousarray")(np.attr("ravel")(margins), py::arg("dtype") = np.attr("float64"))
                   .cast<py::array_t<double>>();
    // A multi-output estimator returns more than k values for k rows, which this check rejects.
    if (static_cast<std::size_t>(ref.size()) != k)
        throw std::invalid_argument("the estimator returns more than one margin per row");
    core::MatrixView v = full;
    v.rows = k;
    std::vector<double> mine(k);
    core::predict(model, v, mine.data());
    std::vector<double> offset(k);
    double scale = 1.0;
    for (std::size_t i = 0; i < k; ++i) {
        offset[i] = ref.data()[i] - mine[i];
        scale = std::max(scale, std::fabs(ref.data()[i]));
    }
    // For even k this picks the upper of the two middle offsets, without averaging; k = 256 takes
    // element 128.
    std::nth_element(offset.begin(), offset.begin() + static_cast<std::ptrdiff_t>(k / 2), offset.end());
    const double median = offset[k / 2];
    // float32 accumulation in XGBoost differs from the exact sum by far less than this
    if (!booster.intercept_from_config || std::fabs(median) > 1e-4 * scale) model.intercept += median;
}

struct FitKeys : bind::Keys {
    using Keys::Keys;
    Key X = key("X"), y = key("y"), sample_weight = key("sample_weight");
};

// Validates the estimator, X, y, weights, names and types before any decomposition. It then
// decomposes the trees, calibrates the intercept and optionally purifies. Fitted attributes are
// written only after all of that succeeds, and the method returns self.
py::object fit_impl(const Args& args, const FitKeys& k, bool classifier) {
    const py::object& self = args.self();
    const py::object estimator = self.attr("estimator");
    const BoosterModel booster = read_booster(estimator);
    // Only binary:logistic is accepted for the classifier, because predict_proba applies the
    // logistic function to the margin.
    if (classifier && booster.objective != "binary:logistic")
        throw std::invalid_argument(
            "XGBUnwrapperClassifier needs a binary classifier with the objective "
            "'binary:logistic', not '" +
            booster.objective + "'");
    const std::size_t p = booster.n_features;
    const py::array_t<double> x = as_matrix(args[k.X], p);
    const core::MatrixView view = view_of(x);
    if (view.rows == 0) throw std::invalid_argument("X has no rows");
    // y is used only for this length check.
    if (!args[k.y].is_none() && length_of(args[k.y]) != view.rows)
        throw std::invalid_argument("y has " + std::to_string(length_of(args[k.y])) + " entries but X has " +
                                    std::to_string(view.rows) + " rows");
    std::vector<double> weights;
    if (!args[k.sample_weight].is_none()) weights = density_weights(args[k.sample_weight], view.rows);
    const py::list names = resolve_names(self.attr("feature_names"), booster.booster_feature_names, p);
    const py::list types = resolve_types(self.attr("feature_types"), p);
    const bool purify = bind::truthy(self.attr("purification"));

    // booster.intercept is 0.0 when base_margin could not map the objective; calibrate_intercept
    // then supplies the offset.
    core::TreeAnova model = core::decompose_trees(booster.trees, p, booster.intercept);
    // Calibration calls the estimator's Python predict, so it must run while the GIL is still
    // held, before the release for purify.
    calibrate_intercept(model, booster, estimator, x);
    if (purify) {
        py::gil_scoped_release release;
        // A null weight pointer asks core::purify for the unweighted density of the rows of X.
        core::purify(model, view, weights.empty() ? nullptr : weights.data(), kPurifyTolerance, kPurifyMaxSweeps);
    }

    self.attr("feature_names_") = names;
    self.attr("feature_types_") = types;
    self.attr("n_features_in_") = py::int_(p);
    store_model(self, model, names);
    return self;
}

// Applies the logistic function elementwise; a margin of 0 gives 0.5.
std::vector<double> positive_probability(const py::array_t<double>& margin) {
    std::vector<double> p(static_cast<std::size_t>(margin.size()));
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = 1.0 / (1.0 + std::exp(-margin.data()[i]));
    return p;
}

// The help of the predictions: a summary, X, and what comes back.
const char* const kPredictionDoc = R"doc({summary}

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Feature data; NaN is a missing value.

Returns
-------
{returns}
    {returned}
)doc";

// Fills the three placeholders of kPredictionDoc.
std::string prediction_doc(const char* summary, const char* returns, const char* returned) {
    return bind::fill_doc(kPredictionDoc, {{"summary", summary}, {"returns", returns}, {"returned", returned}});
}

const char* const kFitDoc = R"doc(Decompose the trained model into main effects and pairwise interactions.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Data whose weighted density the purification uses.
y : array-like of shape (n_samples,) or None, default=None
    Not used; checked for its length.
sample_weight : array-like of shape (n_samples,) or None, default=None
    Row weights of the density; rows of non-positive weight do not count.

Returns
-------
self : object
    The fitted unwrapper.
)doc";

// Builds __init__ and fit, which both classes share. The classifier flag is captured in fit so
// that fit_impl can insist on binary:logistic.
std::vector<Method> common_methods(bool classifier) {
    Method init{"__init__",
                {Param("estimator"), Param("purification", py::bool_(true)), Param("feature_names", py::none()),
                 Param("feature_types", py::none())},
                {},
                ""};
    // The keys are resolved from the method's own parameter list and captured by value, so the
    // lambda keeps working after the Method is moved.
    init.impl = [k = InitKeys(init)](const Args& a) { return init_impl(a, k); };
    Method fit{"fit", {Param("X"), Param("y", py::none()), Param("sample_weight", py::none())}, {}, kFitDoc};
    fit.impl = [classifier, k = FitKeys(fit)](const Args& a) { return fit_impl(a, k, classifier); };
    return {std::move(init), std::move(fit)};
}

// A prediction method: X, through its key, to `answer` of the model's margin.
Method prediction_method(const char* name, py::object (*answer)(const py::array_t<double>& margin), std::string doc) {
    // The key of X is resolved once, when the method is built. Each call then computes the margin
    // with margin_of and passes it to `answer`.
    Method m{name, {Param("X")}, {}, std::move(doc)};
    m.impl = [answer, X = m.key("X")](const Args& a) { return answer(margin_of(a.self(), a[X])); };
    return m;
}

// Both classes derive only from object and are made from their own method lists, so they share
// __init__ and fit but differ in the prediction methods.
void init_module(py::module_& m) {
    const py::tuple bases = py::make_tuple(py::module_::import("builtins").attr("object"));

    std::vector<Method> reg = common_methods(false);
    // The regressor's predict is the raw margin itself.
    reg.push_back(prediction_method(
        "predict", [](const py::array_t<double>& margin) -> py::object { return margin; },
        prediction_doc("Returns numpy array of the model's raw margin (the prediction of an "
                       "identity-link objective).",
                       "margin : ndarray of shape (n_samples,)", "The raw margin of each row.")));
    const std::string reg_doc =
        bind::fill_doc(kClassDoc, {{"summary", "Functional-ANOVA form of a trained XGBRegressor."}});
    m.attr("XGBUnwrapperRegressor") = bind::make_class(m, "XGBUnwrapperRegressor", bases, reg, reg_doc.c_str());

    std::vector<Method> clf = common_methods(true);
    // decision_function is the same margin as the regressor's predict, read as log-odds.
    clf.push_back(prediction_method(
        "decision_function", [](const py::array_t<double>& margin) -> py::object { return margin; },
        prediction_doc("Returns numpy array of the log-odds of the positive class.",
                       "margin : ndarray of shape (n_samples,)", "The log-odds of each row.")));
    clf.push_back(prediction_method(
        "predict_proba",
        [](const py::array_t<double>& margin) -> py::object {
            const auto p = positive_probability(margin);
            // Builds two columns per row, 1 - p and p, so each row sums to 1.
            py::array_t<double> out({static_cast<py::ssize_t>(p.size()), py::ssize_t{2}});
            auto r = out.mutable_unchecked<2>();
            for (std::size_t i = 0; i < p.size(); ++i) {
                r(static_cast<py::ssize_t>(i), 0) = 1.0 - p[i];
                r(static_cast<py::ssize_t>(i), 1) = p[i];
            }
            return out;
        },
        prediction_doc("Returns numpy array of predicted probabilities of each class.",
                       "proba : ndarray of shape (n_samples, 2)",
                       "The negative class's probability in column 0, the positive class's in column 1.")));
    clf.push_back(prediction_method(
        "predict",
        [](const py::array_t<double>& margin) -> py::object {
            const auto p = positive_probability(margin);
            py::array_t<std::int64_t> out(static_cast<py::ssize_t>(p.size()));
            // The comparison is strict, so a margin of exactly 0 (p = 0.5) gives class 0.
            for (std::size_t i = 0; i < p.size(); ++i) out.mutable_data()[i] = p[i] > 0.5 ? 1 : 0;
            return out;
        },
        prediction_doc("Returns numpy array of the predicted class index (1 where the positive "
                       "class's probability exceeds 0.5), as XGBoost's predict.",
                       "labels : ndarray of shape (n_samples,)", "0 or 1 for each row.")));
    const std::string clf_doc = bind::fill_doc(
        kClassDoc, {{"summary", "Functional-ANOVA form of a trained binary XGBClassifier (log-odds scale)."}});
    m.attr("XGBUnwrapperClassifier") = bind::make_class(m, "XGBUnwrapperClassifier", bases, clf, clf_doc.c_str());
}

}  // namespace

}  // namespace zelqa::xgb_unwrapper

// Adapts init_module to the signature that ZELQA_MODULE expects for the module xgb_unwrapper.
static void init_fn(pybind11::module_& m) { zelqa::xgb_unwrapper::init_module(m); }

ZELQA_MODULE(xgb_unwrapper, init_fn)

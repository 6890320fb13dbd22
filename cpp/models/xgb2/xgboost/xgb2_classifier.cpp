// XGB2Classifier: binary labels encoded as 0 and 1, class probabilities, log-odds and labels.
#include "models/xgb2/xgboost/xgb2.hpp"

#include "bind/doc_text.hpp"

namespace zelqa::xgb2 {

namespace {

using bind::Args;
using bind::Key;

const char* const kValidateDoc = R"doc(Internal function for validating the inputs of the fit function.

Samples with zero sample_weight are removed. Sample_weight would be normalized, such that the sum equals sample size. Will raise an error if only one sample is given. The target label would be encoded as 0 and 1.

Parameters
----------
x : array-like of shape (n_samples, n_features)
    Feature data.
y : array-like of shape (n_samples,)
    Class labels, two distinct values.
sample_weight : array-like of shape (n_samples,) or None
    Per-row weights.

Returns
-------
x, y, sample_weight : tuple of ndarray
    The kept rows, the encoded target (0.0 and 1.0) and the rescaled weights.
)doc";

// The help of the three predictions: a summary, X, and what comes back.
const char* const kPredictionDoc = R"doc({summary}

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Feature data.

Returns
-------
{returns}
)doc";

std::string prediction_doc(const char* summary, const char* returns) {
    // Fills the {summary} and {returns} placeholders, so the three predictions share one layout.
    return bind::fill_doc(kPredictionDoc, {{"summary", summary}, {"returns", returns}});
}

// The labels of the kept rows: classes_ set first, so a refused target still replaces them.
py::object encode_labels(const Args& args, const py::object& y) {
    const py::object& self = args.self();
    // A new binarizer on each fit, stored before fitting so it replaces any earlier one.
    py::object binarizer = args.global("LabelBinarizer")();
    self.attr("label_binarizer_") = binarizer;
    binarizer.attr("fit")(y);
    self.attr("classes_") = binarizer.attr("classes_");
    const std::size_t n_classes = py::len(self.attr("classes_"));
    // More than two classes is checked first; one class gets its own message.
    if (n_classes > 2) throw py::value_error("multi-classification not supported");
    if (n_classes == 1) throw py::value_error("Classifier can't train when only one class is present.");
    // For two classes LabelBinarizer gives a 0/1 integer column; multiplying by 1.0 makes it
    // floats.
    return binarizer.attr("transform")(y) * py::float_(1.0);
}

py::object estimator_proba(const Args& args, const Key& X_key) {
    py::object X = prediction_input(args, X_key);
    // Returns the estimator's probabilities, one column per class.
    return args.self().attr("estimator_").attr("predict_proba")(X);
}

py::object positive_column(const py::object& proba) {
    // Column 1 is the probability of classes_[1], the class encoded as 1.
    return proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(1))];
}

py::object decision_impl(const Args& args, const Key& X) {
    py::object np = args.global("np");
    py::object p = positive_column(estimator_proba(args, X));
    // Clipping keeps the log finite: p = 1 becomes 0.99999, giving log(99999), about 11.51.
    p = np.attr("clip")(p, 1e-5, 1 - 1e-5);
    return np.attr("log")(p / (py::float_(1.0) - p));
}

py::object predict_impl(const Args& args, const Key& X) {
    py::object np = args.global("np");
    // through the model's own predict_proba, so a subclass's override applies
    py::object p = positive_column(args.self().attr("predict_proba")(args[X]));
    // Exactly 0.5 gives label 0; only p above 0.5 gives 1.
    py::object labels = np.attr("greater")(p, 0.5).attr("astype")(py::module_::import("builtins").attr("int"));
    // Maps 0 and 1 back to the original labels in classes_.
    return args.self().attr("label_binarizer_").attr("inverse_transform")(labels);
}

}  // namespace

ModelKind classifier_kind() {
    // Binary only, with labels encoded by encode_labels rather than required numeric.
    return {"XGB2Classifier",
            "Depth-2 XGBoostClassifier.",
            "ClassifierMixin",
            /*binary_only=*/true,
            /*y_numeric=*/false,
            /*warn_column_y=*/false,
            encode_labels,
            kValidateDoc,
            {prediction_method("decision_function", decision_impl,
                               prediction_doc("Returns numpy array of raw predicted value before softmax.",
                                              "log_odds : ndarray of shape (n_samples,)")),
             prediction_method("predict_proba", estimator_proba,
                               prediction_doc("Returns numpy array of predicted probabilities of each class.",
                                              "proba : ndarray of shape (n_samples, 2)")),
             prediction_method(
                 "predict", predict_impl,
                 prediction_doc("Returns numpy array of predicted class.", "labels : ndarray of shape (n_samples,)"))},
            "XGBUnwrapperClassifier"};
}

}  // namespace zelqa::xgb2

// XGB2Regressor: a numeric target, kept as it is, and the regression value as prediction.
#include "models/xgb2/xgboost/xgb2.hpp"

namespace zelqa::xgb2 {

namespace {

const char* const kValidateDoc = R"doc(Internal function for validating the inputs of the fit function.

Samples with zero sample_weight are removed. Sample_weight would be normalized, such that the sum equals sample size. Will raise an error if only one sample is given.

Parameters
----------
x : array-like of shape (n_samples, n_features)
    Feature data.
y : array-like of shape (n_samples,)
    Target.
sample_weight : array-like of shape (n_samples,) or None
    Per-row weights.

Returns
-------
x, y, sample_weight : tuple of ndarray
    The kept rows, the target as a 1-D array and the rescaled weights.
)doc";

const char* const kPredictDoc = R"doc(Returns numpy array of predicted values.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Feature data.

Returns
-------
y_pred : ndarray of shape (n_samples,)
)doc";

py::object predict_impl(const bind::Args& args, const bind::Key& X_key) {
    py::object X = prediction_input(args, X_key);
    // Calls the estimator directly, not through self, so this prediction does not pass through any
    // override of the model's methods.
    return args.self().attr("estimator_").attr("predict")(X);
}

}  // namespace

ModelKind regressor_kind() {
    // A numeric target kept without encoding, with one prediction method and a warning for
    // column-shaped y.
    return {"XGB2Regressor",
            "Depth-2 XGBoostRegressor.",
            "RegressorMixin",
            /*binary_only=*/false,
            /*y_numeric=*/true,
            /*warn_column_y=*/true,
            /*encode_target=*/{},
            kValidateDoc,
            {prediction_method("predict", predict_impl, kPredictDoc)},
            "XGBUnwrapperRegressor"};
}

}  // namespace zelqa::xgb2

// model_unwrapper of both models: hands the trained XGBoost estimator to the functional-ANOVA unwrapper.
#include "models/xgb2/xgboost/xgb2.hpp"

namespace zelqa::xgb2 {

const char* const kUnwrapperDoc = R"doc(Interpret the model using functional ANOVA.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Data for the unwrapper's purification.
y : array-like of shape (n_samples,)
    Target.
sample_weight : array-like of shape (n_samples,), default=None
    Per-row weights, passed to the unwrapper as given.

Returns
-------
unwrapper : object or str
    The fitted unwrapper, or the text "Not supoort XGB with depth more than 2".
)doc";

// The depth test comes before the fitted check, so a model that is too deep gets the text back
// even when unfitted. Otherwise the fitted estimator_ and the fitted feature names and types go to
// the unwrapper, which is then fitted on X, y and the weights.
py::object unwrap_model(const bind::Args& args, const DataKeys& k, const char* unwrapper_class) {
    const py::object& self = args.self();
    // Python's `max_depth > 2`, read again at every call
    const int too_deep = PyObject_RichCompareBool(self.attr("max_depth").ptr(), py::int_(2).ptr(), Py_GT);
    // A result of -1 means the comparison raised in Python, for example for a max_depth that
    // cannot be compared with an int; that error is rethrown.
    if (too_deep < 0) throw py::error_already_set();
    if (too_deep == 1) return py::str("Not supoort XGB with depth more than 2");
    args.global("check_is_fitted")(self, "estimator_");
    py::object estimator = self.attr("estimator_");
    py::object names = self.attr("feature_names_");
    py::object types = self.attr("feature_types_");
    py::object unwrapper = args.global(unwrapper_class)(
        estimator, py::arg("purification") = true, py::arg("feature_names") = names, py::arg("feature_types") = types);
    // Whatever fit returns is discarded; the unwrapper object itself is the result.
    unwrapper.attr("fit")(args[k.X], args[k.y], args[k.sample_weight]);
    return unwrapper;
}

}  // namespace zelqa::xgb2

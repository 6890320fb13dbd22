// The scikit-learn and XGBoost version differences the models care about, kept in one place.
#include "models/xgb2/xgboost/xgb2.hpp"

namespace zelqa::xgb2 {

namespace {

// validate_data replaced BaseEstimator._validate_data in scikit-learn 1.6 (removed in 1.7)
bool has_validate_data(const py::module_& validation) { return py::hasattr(validation, "validate_data"); }

}  // namespace

py::tuple validate_xy(const py::object& self, const py::object& x, const py::object& y, bool y_numeric) {
    py::dict kw;
    if (y_numeric) kw["y_numeric"] = py::bool_(true);
    py::module_ validation = py::module_::import("sklearn.utils.validation");
    py::object result = has_validate_data(validation) ? validation.attr("validate_data")(self, x, y, **kw)
                                                      : self.attr("_validate_data")(x, y, **kw);
    return py::tuple(result);
}

py::object validate_x(const py::object& self, const py::object& X) {
    // missing values are XGBoost's to handle; infinity is refused as in fit
    py::module_ validation = py::module_::import("sklearn.utils.validation");
    if (has_validate_data(validation))
        return validation.attr("validate_data")(self, X, py::arg("reset") = false,
                                                py::arg("ensure_all_finite") = "allow-nan");
    return self.attr("_validate_data")(X, py::arg("reset") = false, py::arg("force_all_finite") = "allow-nan");
}

py::object sklearn_tags(const py::object& cls, const py::object& self, bool binary_only) {
    py::object parent = py::module_::import("builtins").attr("super")(cls, self);
    py::object tags = parent.attr("__sklearn_tags__")();
    // _more_tags is ignored from scikit-learn 1.7 on: say the same through the tag objects;
    // expected check failures are passed to check_estimator(expected_failed_checks=...) instead
    if (binary_only) tags.attr("classifier_tags").attr("multi_class") = py::bool_(false);
    return tags;
}

py::dict xfail_checks_tag() {
    py::dict reasons;
    reasons["check_sample_weights_invariance"] = py::str("zero sample_weight is not equivalent to removing samples");
    return reasons;
}

void refuse_text_input(const py::object& X) {
    const bool path_like = py::hasattr(py::type::of(X), "__fspath__");
    if (PyUnicode_Check(X.ptr()) || PyBytes_Check(X.ptr()) || path_like)
        throw py::type_error("X must be array-like of shape (n_samples, n_features), not " +
                             std::string(path_like ? "a path" : "text"));
}

}  // namespace zelqa::xgb2

// XGB2Regressor: input validation, prediction and the hand-off to the unwrapper.
#include "bind/pyutil.hpp"
#include "models/xgb2/xgboost/xgb2.hpp"

namespace zelqa::xgb2 {

namespace {

using bind::Args;
using bind::Method;
using bind::Param;

const char* const kValidateDoc = R"(Internal function for validating the inputs of the fit function.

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
)";

const char* const kTagsDoc = R"(Internal function for skipping some sklearn estimator checks.

Returns
-------
tags : dict
)";

const char* const kPredictDoc = R"(Returns numpy array of predicted values.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Feature data.

Returns
-------
y_pred : ndarray of shape (n_samples,)
)";

py::object validate_impl(const Args& args) {
    const py::object& self = args[0];
    py::tuple xy = validate_xy(self, args[1], args[2], true);
    py::object x = xy[0];
    py::object y = xy[1];
    if (y.attr("ndim").cast<long>() == 2 && py::tuple(y.attr("shape"))[1].cast<long>() == 1)
        y = args.global("column_or_1d")(y, py::arg("warn") = true);
    py::tuple kept = weigh_rows(args, x, y, args[3]);
    py::object np = args.global("np");
    return py::make_tuple(kept[0], np.attr("ravel")(kept[1]), np.attr("ravel")(kept[2]));
}

py::object predict_impl(const Args& args) {
    args.global("check_is_fitted")(args[0]);
    refuse_text_input(args[1]);
    return args[0].attr("estimator_").attr("predict")(args[1]);
}

}  // namespace

py::object make_xgb2_regressor(const py::module_& m) {
    auto cls = std::make_shared<py::object>();
    std::vector<Method> methods;
    methods.push_back({"__init__", model_params(256), forwarding_init(cls), ""});
    methods.push_back({"_more_tags", {}, [](const Args&) -> py::object {
                           py::dict tags;
                           tags["_xfail_checks"] = xfail_checks_tag();
                           return tags;
                       },
                       kTagsDoc});
    methods.push_back({"__sklearn_tags__", {},
                       [cls](const Args& a) { return sklearn_tags(*cls, a[0], false); }, ""});
    methods.push_back({"_validate_input", {Param("x"), Param("y"), Param("sample_weight")}, validate_impl,
                       kValidateDoc});
    methods.push_back({"predict", {Param("X")}, predict_impl, kPredictDoc});
    methods.push_back({"model_unwrapper",
                       {Param("X"), Param("y"), Param("sample_weight", py::none())},
                       [](const Args& a) { return unwrap_model(a, "XGBUnwrapperRegressor"); },
                       kUnwrapperDoc});
    const std::string doc = model_doc("Depth-2 XGBoostRegressor.", 256);
    *cls = bind::make_class(m, "XGB2Regressor", py::make_tuple(m.attr("RegressorMixin"), m.attr("XGB2Base")),
                            methods, doc.c_str());
    return *cls;
}

}  // namespace zelqa::xgb2

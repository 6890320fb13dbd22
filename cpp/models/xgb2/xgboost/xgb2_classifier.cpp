// XGB2Classifier: binary labels encoded as 0 and 1, class probabilities, log-odds and labels.
#include "bind/pyutil.hpp"
#include "models/xgb2/xgboost/xgb2.hpp"

namespace zelqa::xgb2 {

namespace {

using bind::Args;
using bind::Method;
using bind::Param;

const char* const kValidateDoc = R"(Internal function for validating the inputs of the fit function.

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
)";

const char* const kTagsDoc = R"(Internal function for skipping some sklearn estimator checks.

Returns
-------
tags : dict
)";

const char* const kXParam = R"(
Parameters
----------
X : array-like of shape (n_samples, n_features)
    Feature data.
)";

py::object validate_impl(const Args& args) {
    const py::object& self = args[0];
    py::tuple xy = validate_xy(self, args[1], args[2], false);
    py::object x = xy[0];
    py::object y = xy[1];
    if (y.attr("ndim").cast<long>() == 2 && py::tuple(y.attr("shape"))[1].cast<long>() == 1)
        y = args.global("column_or_1d")(y, py::arg("warn") = false);
    py::tuple kept = weigh_rows(args, x, y, args[3]);
    y = kept[1];

    py::object binarizer = args.global("LabelBinarizer")();
    self.attr("label_binarizer_") = binarizer;
    binarizer.attr("fit")(y);
    self.attr("classes_") = binarizer.attr("classes_");
    const std::size_t n_classes = py::len(self.attr("classes_"));
    if (n_classes > 2) throw py::value_error("multi-classification not supported");
    if (n_classes == 1) throw py::value_error("Classifier can't train when only one class is present.");
    py::object encoded = binarizer.attr("transform")(y) * py::float_(1.0);

    py::object np = args.global("np");
    return py::make_tuple(kept[0], np.attr("ravel")(encoded), np.attr("ravel")(kept[2]));
}

py::object estimator_proba(const Args& args) {
    args.global("check_is_fitted")(args[0]);
    refuse_text_input(args[1]);
    return args[0].attr("estimator_").attr("predict_proba")(args[1]);
}

py::object positive_column(const py::object& proba) {
    return proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(1))];
}

py::object decision_impl(const Args& args) {
    py::object np = args.global("np");
    py::object p = positive_column(estimator_proba(args));
    p = np.attr("clip")(p, 1e-5, 1 - 1e-5);
    return np.attr("log")(p / (py::float_(1.0) - p));
}

py::object predict_impl(const Args& args) {
    py::object np = args.global("np");
    // through the model's own predict_proba, so a subclass's override applies
    py::object p = positive_column(args[0].attr("predict_proba")(args[1]));
    py::object labels = np.attr("greater")(p, 0.5).attr("astype")(py::module_::import("builtins").attr("int"));
    return args[0].attr("label_binarizer_").attr("inverse_transform")(labels);
}

}  // namespace

py::object make_xgb2_classifier(const py::module_& m) {
    auto cls = std::make_shared<py::object>();
    std::vector<Method> methods;
    methods.push_back({"__init__", model_params(256), forwarding_init(cls), ""});
    methods.push_back({"_more_tags", {}, [](const Args&) -> py::object {
                           py::dict tags;
                           tags["binary_only"] = py::bool_(true);
                           tags["_xfail_checks"] = xfail_checks_tag();
                           return tags;
                       },
                       kTagsDoc});
    methods.push_back({"__sklearn_tags__", {},
                       [cls](const Args& a) { return sklearn_tags(*cls, a[0], true); }, ""});
    methods.push_back({"_validate_input", {Param("x"), Param("y"), Param("sample_weight")}, validate_impl,
                       kValidateDoc});
    methods.push_back({"decision_function", {Param("X")}, decision_impl,
                       std::string("Returns numpy array of raw predicted value before softmax.\n") + kXParam +
                           "\nReturns\n-------\nlog_odds : ndarray of shape (n_samples,)\n"});
    methods.push_back({"predict_proba", {Param("X")}, estimator_proba,
                       std::string("Returns numpy array of predicted probabilities of each class.\n") + kXParam +
                           "\nReturns\n-------\nproba : ndarray of shape (n_samples, 2)\n"});
    methods.push_back({"predict", {Param("X")}, predict_impl,
                       std::string("Returns numpy array of predicted class.\n") + kXParam +
                           "\nReturns\n-------\nlabels : ndarray of shape (n_samples,)\n"});
    methods.push_back({"model_unwrapper",
                       {Param("X"), Param("y"), Param("sample_weight", py::none())},
                       [](const Args& a) { return unwrap_model(a, "XGBUnwrapperClassifier"); },
                       kUnwrapperDoc});
    const std::string doc = model_doc("Depth-2 XGBoostClassifier.", 256);
    *cls = bind::make_class(m, "XGB2Classifier", py::make_tuple(m.attr("ClassifierMixin"), m.attr("XGB2Base")),
                            methods, doc.c_str());
    return *cls;
}

}  // namespace zelqa::xgb2

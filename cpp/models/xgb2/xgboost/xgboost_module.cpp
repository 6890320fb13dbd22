// Start-up of zelqa.models.xgb2.xgboost: the imports, bound in this order, then the three classes.
#include "bind/module_init.hpp"
#include "models/xgb2/xgboost/xgb2.hpp"

namespace {

namespace py = pybind11;
using zelqa::bind::import_from;

void init_fn(py::module_& m) {
    // Every import is bound before any class is made, since the class builders read these module
    // attributes.
    m.attr("np") = py::module_::import("numpy");
    m.attr("deepcopy") = import_from("copy", "deepcopy");
    m.attr("XGBRegressor") = import_from("xgboost", "XGBRegressor");
    m.attr("XGBClassifier") = import_from("xgboost", "XGBClassifier");
    m.attr("BaseEstimator") = import_from("sklearn.base", "BaseEstimator");
    m.attr("column_or_1d") = import_from("sklearn.utils", "column_or_1d");
    m.attr("RegressorMixin") = import_from("sklearn.base", "RegressorMixin");
    m.attr("ClassifierMixin") = import_from("sklearn.base", "ClassifierMixin");
    m.attr("LabelBinarizer") = import_from("sklearn.preprocessing", "LabelBinarizer");
    m.attr("check_is_fitted") = import_from("sklearn.utils.validation", "check_is_fitted");
    m.attr("is_classifier") = import_from("sklearn.base", "is_classifier");
    m.attr("XGBUnwrapperRegressor") = import_from("xgb_unwrapper", "XGBUnwrapperRegressor", 1, "zelqa.models.xgb2");
    m.attr("XGBUnwrapperClassifier") = import_from("xgb_unwrapper", "XGBUnwrapperClassifier", 1, "zelqa.models.xgb2");

    // XGB2Base is bound before the two model classes are made from their kinds.
    m.attr("XGB2Base") = zelqa::xgb2::make_xgb2_base(m);
    m.attr("XGB2Regressor") = zelqa::xgb2::make_model_class(m, zelqa::xgb2::regressor_kind());
    // Each model class is built from its kind: names, mixin, target handling and prediction
    // methods.
    m.attr("XGB2Classifier") = zelqa::xgb2::make_model_class(m, zelqa::xgb2::classifier_kind());
}

}  // namespace

ZELQA_MODULE(xgboost, init_fn)

// zelqa.models.xgb2.xgboost: depth-2 boosted-tree models on top of XGBoost.
//
// The classes are plain Python classes deriving from scikit-learn's; every outside name a method
// uses (np, XGBRegressor, check_is_fitted, ...) is read from the module namespace at call time.
#pragma once

#include "bind/class_builder.hpp"

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelqa::xgb2 {

namespace py = pybind11;

// ---- the constructor parameters (model_params.cpp) -------------------------------------------

// Which default column of the parameter table a class takes.
enum class ParamDefaults { base, model };

// Both constructors take the thirteen parameters in order (signature and get_params order), with
// the defaults of their class.
// Class help text: `summary`, then the Parameters (model defaults) and Attributes sections.
std::string model_doc(const std::string& summary);
// `XGB2Base.__init__`: stores every parameter under its own name, unchanged.
bind::Method storing_init();
// `__init__` of a model class: every parameter by keyword to the next constructor in the MRO.
// `cls` is filled in once the class exists.
bind::Method forwarding_init(std::shared_ptr<py::object> cls);

// ---- scikit-learn and XGBoost version differences (sklearn_compat.cpp) -----------------------

// scikit-learn's input check of fit: validate_data (>= 1.6) or BaseEstimator._validate_data.
py::tuple validate_xy(const py::object& self, const py::object& x, const py::object& y, bool y_numeric);
// The same check at prediction (reset=False): X must have the columns fit saw; NaN allowed.
py::object validate_x(const py::object& self, const py::object& X);
// __sklearn_tags__ (scikit-learn >= 1.6): the parent's tags, marked binary-only for the classifier.
py::object sklearn_tags(const py::object& cls, const py::object& self, bool binary_only);
// The "_xfail_checks" entry of both models' tag dict, new at each call.
py::dict xfail_checks_tag();
// Text or a path given as X would be read by XGBoost as a file name.
void refuse_text_input(const py::object& X);

// ---- monotone constraints (monotone_constraints.cpp) ---------------------------------------------

// One code per feature name: 1 if the name is in `increasing`, else -1 if in `decreasing`, else 0.
// A text given as either list is one name.
py::list monotone_codes(const py::object& names, const py::object& increasing, const py::object& decreasing);
// UserWarnings for constraint names that match no feature name, and for feature names in both lists.
// `names_by_position`: the names are the generated X0, X1, ...
void warn_about_constraints(const py::list& names, const py::object& increasing, const py::object& decreasing,
                            bool names_by_position);

// ---- shared steps of the models ----------------------------------------------------------------

// The keys of the data a fit or model_unwrapper takes: `x_name` (X or x), y and sample_weight.
struct DataKeys : bind::Keys {
    explicit DataKeys(const bind::Method& m, const char* x_name = "X") : Keys(m), X(key(x_name)) {}
    bind::Key X;
    bind::Key y = key("y"), sample_weight = key("sample_weight");
};

// Weight handling shared by both models: returns (x, y, weights) of the kept rows, raising the
// models' ValueErrors.
py::tuple weigh_rows(const bind::Args& args, const py::object& x, const py::object& y, const py::object& sample_weight);
// X for a prediction of a fitted model: refuses an unfitted model, text, and columns other than
// those fit saw.
py::object prediction_input(const bind::Args& args, const bind::Key& X);
// A prediction method: one parameter X, handed to `impl` with its key.
bind::Method prediction_method(const char* name, py::object (*impl)(const bind::Args& args, const bind::Key& X),
                               std::string doc);
// model_unwrapper of both models, with the unwrapper class named in the module namespace.
py::object unwrap_model(const bind::Args& args, const DataKeys& k, const char* unwrapper_class);
extern const char* const kUnwrapperDoc;

// ---- the classes --------------------------------------------------------------------------------

// Replaces the validated target (classifier: labels encoded as 0 and 1).
using TargetEncoder = std::function<py::object(const bind::Args& args, const py::object& y)>;

// What sets a regressor apart from a classifier; everything else the two share.
struct ModelKind {
    std::string name;
    std::string summary;                    // first line of the class help text
    const char* mixin;                      // scikit-learn mixin (module namespace), first base
    bool binary_only;                       // estimator tags
    bool y_numeric;                         // target check of the input validation
    bool warn_column_y;                     // column_or_1d's warning for a one-column target
    TargetEncoder encode_target;            // empty: the target is kept as it is
    std::string validate_doc;               // help text of _validate_input
    std::vector<bind::Method> predictions;  // between _validate_input and model_unwrapper
    const char* unwrapper;                  // unwrapper class (module namespace)
};

ModelKind regressor_kind();
ModelKind classifier_kind();

py::object make_xgb2_base(const py::module_& m);
py::object make_model_class(const py::module_& m, const ModelKind& kind);

}  // namespace zelqa::xgb2

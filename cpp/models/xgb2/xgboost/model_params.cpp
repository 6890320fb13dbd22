// The constructor parameters shared by the three classes, and their help text.
#include "models/xgb2/xgboost/xgb2.hpp"

namespace zelqa::xgb2 {

const char* const kParamNames[13] = {
    "n_estimators", "eta",           "max_depth",     "tree_method",          "max_bin",
    "reg_lambda",   "reg_alpha",     "gamma",         "feature_names",        "feature_types",
    "mono_increasing_list", "mono_decreasing_list", "random_state"};

std::vector<bind::Param> model_params(long max_bin_default) {
    // reg_lambda is the integer 1, not 1.0: the values are handed to XGBoost unchanged
    return {
        bind::Param("n_estimators", py::int_(100)),
        bind::Param("eta", py::float_(0.3)),
        bind::Param("max_depth", py::int_(2)),
        bind::Param("tree_method", py::str("auto")),
        bind::Param("max_bin", py::int_(max_bin_default)),
        bind::Param("reg_lambda", py::int_(1)),
        bind::Param("reg_alpha", py::int_(0)),
        bind::Param("gamma", py::int_(0)),
        bind::Param("feature_names", py::none()),
        bind::Param("feature_types", py::none()),
        bind::Param("mono_increasing_list", py::tuple()),
        bind::Param("mono_decreasing_list", py::tuple()),
        bind::Param("random_state", py::int_(0)),
    };
}

std::string model_doc(const std::string& first_line, long max_bin_default) {
    return first_line + R"(

Parameters
----------
n_estimators : int, default=100
    Number of boosted trees.
eta : float, default=0.3
    Boosting learning rate.
max_depth : int, default=2
    Maximum tree depth; model_unwrapper refuses values above 2.
tree_method : str, default="auto"
    XGBoost tree method: "exact", "hist", "approx", "gpu_hist" or "auto".
max_bin : int, default=)" + std::to_string(max_bin_default) +
           R"(
    Maximum number of bins per feature for the histogram-based tree methods.
reg_lambda : int or float, default=1
    L2 regularisation term on leaf weights.
reg_alpha : int or float, default=0
    L1 regularisation term on leaf weights.
gamma : int or float, default=0
    Minimum loss reduction required for a further split of a leaf.
feature_names : list of str or None, default=None
    Feature names, one per input column.
feature_types : list of str or None, default=None
    Feature types, one per input column ("numerical" or "categorical").
mono_increasing_list : tuple or list of str, default=()
    Names of the features whose effect is constrained to be monotonically increasing.
mono_decreasing_list : tuple or list of str, default=()
    Names of the features whose effect is constrained to be monotonically decreasing.
random_state : int, default=0
    Random seed.

Attributes
----------
n_features_in_ : int
    Number of input columns seen by fit.
is_fitted_ : bool
    True once fit has completed.
feature_names_ : list
    Feature names used by the fitted model (X0, X1, ... when feature_names is None).
feature_types_ : list
    Feature types used by the fitted model ("numerical" for each when feature_types is None).
n_splits_raw_ : int
    Total number of distinct split thresholds, set by _base_extract_rules.
xgb_params_ : dict
    The parameter set handed to XGBoost.
)";
}

bind::Impl forwarding_init(std::shared_ptr<py::object> cls) {
    return [cls](const bind::Args& args) -> py::object {
        py::dict kw;
        for (std::size_t i = 0; i < 13; ++i) kw[py::str(kParamNames[i])] = args[i + 1];
        py::object parent = py::module_::import("builtins").attr("super")(*cls, args[0]);
        parent.attr("__init__")(**kw);
        return py::none();
    };
}

}  // namespace zelqa::xgb2

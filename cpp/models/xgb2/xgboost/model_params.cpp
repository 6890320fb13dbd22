// The constructor parameters shared by the three classes: one table gives the signature, the
// get_params order, the defaults per class and the help text.
#include "models/xgb2/xgboost/xgb2.hpp"

#include <iterator>

namespace zelqa::xgb2 {

namespace {

// One row per constructor parameter. The table order is the signature order, the get_params order
// and the help text order. ParamDefaults picks which default column a class uses.
struct ParamRow {
    const char* name;
    const char* type;
    // defaults as Python literals: read with ast.literal_eval, shown as written in the help text
    const char* base_default;   // XGB2Base
    const char* model_default;  // XGB2Regressor, XGB2Classifier
    const char* help;
};

// reg_lambda is the integer 1, not 1.0: the values are handed to XGBoost unchanged
constexpr ParamRow kParams[] = {
    {"n_estimators", "int", "100", "100", "Number of boosted trees."},
    {"eta", "float", "0.3", "0.3", "Boosting learning rate."},
    {"max_depth", "int", "2", "2", "Maximum tree depth; model_unwrapper refuses values above 2."},
    {"tree_method", "str", R"("auto")", R"("auto")",
     R"(XGBoost tree method: "exact", "hist", "approx", "gpu_hist" or "auto".)"},
    {"max_bin", "int", "20", "256", "Maximum number of bins per feature for the histogram-based tree methods."},
    {"reg_lambda", "int or float", "1", "1", "L2 regularisation term on leaf weights."},
    {"reg_alpha", "int or float", "0", "0", "L1 regularisation term on leaf weights."},
    {"gamma", "int or float", "0", "0", "Minimum loss reduction required for a further split of a leaf."},
    {"feature_names", "list of str or None", "None", "None", "Feature names, one per input column."},
    {"feature_types", "list of str or None", "None", "None",
     R"(Feature types, one per input column ("numerical" or "categorical").)"},
    {"mono_increasing_list", "tuple or list of str", "()", "()",
     "Names of the features whose effect is constrained to be monotonically increasing; a str is one name."},
    {"mono_decreasing_list", "tuple or list of str", "()", "()",
     "Names of the features whose effect is constrained to be monotonically decreasing; a str is one name."},
    {"random_state", "int", "0", "0", "Random seed."},
};
// Adding or removing a row must be matched here. The header also describes both constructors as
// taking thirteen parameters in order.
static_assert(std::size(kParams) == 13, "the models take thirteen parameters");

// Rows only for the help text; the attributes they describe are set elsewhere, not from this
// table.
struct AttributeRow {
    const char* name;
    const char* type;
    const char* help;
};

// Read only by model_doc, for the Attributes section of each model class.
constexpr AttributeRow kFittedAttributes[] = {
    {"n_features_in_", "int", "Number of input columns seen by fit."},
    {"is_fitted_", "bool", "True once fit has completed."},
    {"feature_names_", "list", "Feature names used by the fitted model (X0, X1, ... when feature_names is None)."},
    {"feature_types_", "list",
     R"(Feature types used by the fitted model ("numerical" for each when feature_types is None).)"},
    {"n_splits_raw_", "int", "Total number of distinct split thresholds, set by _base_extract_rules."},
    {"xgb_params_", "dict", "The parameter set handed to XGBoost."},
};

// The thirteen parameters in order, with the defaults of `which`.
std::vector<bind::Param> constructor_params(ParamDefaults which) {
    // literal_eval turns the table's text into Python values: "None" becomes None, "()" an empty
    // tuple, "0.3" a float and "1" an int.
    py::object literal_eval = py::module_::import("ast").attr("literal_eval");
    std::vector<bind::Param> params;
    // The two default columns differ only in max_bin: XGB2Base takes 20 and the model classes take
    // 256.
    for (const ParamRow& row : kParams)
        params.emplace_back(row.name,
                            literal_eval(which == ParamDefaults::base ? row.base_default : row.model_default));
    return params;
}

// The keys of the thirteen parameters, in table order.
std::vector<bind::Key> constructor_keys(const bind::Method& init) {
    std::vector<bind::Key> keys;
    // The keys follow table order, so both initialisers walk the parameters in the same order as
    // the signature.
    for (const ParamRow& row : kParams) keys.push_back(init.key(row.name));
    return keys;
}

}  // namespace

// Each parameter becomes two lines, for example "eta : float, default=0.3" followed by the
// indented help. Only the model defaults are shown, so XGB2Base's max_bin of 20 never appears in
// this text.
std::string model_doc(const std::string& summary) {
    std::string doc = summary + "\n\nParameters\n----------\n";
    for (const ParamRow& row : kParams)
        doc += std::string(row.name) + " : " + row.type + ", default=" + row.model_default + "\n    " + row.help + "\n";
    doc += "\nAttributes\n----------\n";
    for (const AttributeRow& row : kFittedAttributes)
        doc += std::string(row.name) + " : " + row.type + "\n    " + row.help + "\n";
    return doc;
}

// Each value is stored under the parameter's own name with no conversion. scikit-learn's
// get_params reads attributes named after the __init__ parameters, so the names must match.
bind::Method storing_init() {
    bind::Method m{"__init__", constructor_params(ParamDefaults::base), {}, ""};
    m.impl = [keys = constructor_keys(m)](const bind::Args& args) -> py::object {
        for (const bind::Key& key : keys) py::setattr(args.self(), key.name().c_str(), args[key]);
        return py::none();
    };
    return m;
}

bind::Method forwarding_init(std::shared_ptr<py::object> cls) {
    bind::Method m{"__init__", constructor_params(ParamDefaults::model), {}, ""};
    // All thirteen values are forwarded by keyword, including defaults the caller did not pass.
    m.impl = [cls, keys = constructor_keys(m)](const bind::Args& args) -> py::object {
        py::dict kw;
        for (const bind::Key& key : keys) kw[py::str(key.name())] = args[key];
        // The explicit two-argument super is needed because this code runs in C++, with no
        // enclosing class for the zero-argument form to find. It makes the next class after `cls`
        // in self's MRO receive the call.
        py::object parent = py::module_::import("builtins").attr("super")(*cls, args.self());
        parent.attr("__init__")(**kw);
        return py::none();
    };
    return m;
}

}  // namespace zelqa::xgb2

// Reading a trained XGBoost estimator: its trees from the JSON dump, its base margin from the
// learner configuration.
#include "models/xgb2/xgb_unwrapper/xgb_unwrapper.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelqa::xgb_unwrapper {

namespace {

// Python str() of any object, used for feature names, JSON strings and the base_score text.
std::string text(const py::handle& obj) { return py::str(obj).cast<std::string>(); }

bool has_key(const py::handle& dict, const char* key) {
    // Returns false for a non-dict instead of raising. PyDict_GetItemString gives a borrowed
    // pointer, or null when the key is absent.
    return PyDict_Check(dict.ptr()) && PyDict_GetItemString(dict.ptr(), key) != nullptr;
}

// XGBoost keeps thresholds and leaf values as float32 and prints them so that they read back exactly.
float as_float32(const py::handle& number) {
    // Going through py::float_ accepts JSON ints as well as floats before the value is rounded to
    // float32.
    return core::to_float32(py::float_(py::reinterpret_borrow<py::object>(number)).cast<double>());
}

// Maps the feature name that a split carries in the JSON dump to a column index. When the booster
// has feature names, the name is looked up among them. Otherwise only the form "f" followed by
// digits is accepted, with an index below n_features. Any other name raises invalid_argument
// naming the tree.
class FeatureIndex {
public:
    FeatureIndex(const py::object& names, std::size_t n_features) : n_features_(n_features) {
        if (names.is_none()) return;
        named_ = true;
        int i = 0;
        // emplace keeps the first index of a repeated name; for names ["a", "b", "a"], "a" maps to
        // 0.
        for (const auto& name : names) by_name_.emplace(text(name), i++);
    }
    int operator()(const std::string& name, std::size_t tree) const {
        if (named_) {
            auto it = by_name_.find(name);
            if (it != by_name_.end()) return it->second;
        } else if (name.size() > 1 && name[0] == 'f' && name.find_first_not_of("0123456789", 1) == std::string::npos &&
                   name.size() < 10) {
            // This is reached only for "f" followed by 1 to 8 digits, so stol cannot overflow. For
            // example, "f12" gives 12 and is accepted when n_features is at least 13, while "f",
            // "f-1" and "fx" fall through to the throw.
            const long index = std::stol(name.substr(1));
            if (index >= 0 && static_cast<std::size_t>(index) < n_features_) return static_cast<int>(index);
        }
        throw std::invalid_argument("tree " + std::to_string(tree) + " splits on unknown feature '" + name + "'");
    }

private:
    std::size_t n_features_;
    bool named_ = false;
    std::unordered_map<std::string, int> by_name_;
};

// Accepts ids from 0 to 2^24 inclusive, which bounds the resize in parse_tree to at most 2^24 + 1
// nodes.
int node_id(const py::handle& node, const char* key) {
    const long id = py::int_(py::reinterpret_borrow<py::object>(node[key])).cast<long>();
    if (id < 0 || id > (1L << 24)) throw std::invalid_argument(std::string("tree node ") + key + " out of range");
    return static_cast<int>(id);
}

// Walks the JSON tree depth-first with an explicit stack and places each node at its nodeid in a
// dense vector. `present` marks the ids actually seen, which catches repeated ids and children
// that point to ids never defined. Leaves get only a value; splits get a feature, a float32
// threshold and their yes, no and missing ids.
core::Tree parse_tree(const py::handle& root, const FeatureIndex& feature_index, std::size_t t) {
    core::Tree tree;
    std::vector<char> present;
    std::vector<std::pair<py::handle, int>> stack{{root, 0}};  // node, depth
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        const auto id = static_cast<std::size_t>(node_id(node, "nodeid"));
        // Ids may arrive out of order, so the vector grows to the largest id seen. Ids never seen
        // stay default nodes with present = 0.
        if (id >= tree.size()) {
            tree.resize(id + 1);
            present.resize(id + 1, 0);
        }
        if (present[id]) throw std::invalid_argument("tree " + std::to_string(t) + " repeats a node id");
        present[id] = 1;
        core::TreeNode& out = tree[id];
        if (has_key(node, "leaf")) {
            out.leaf_value = static_cast<double>(as_float32(node["leaf"]));
            continue;
        }
        // The root is at depth 0, so splits are allowed at depths 0 and 1 and leaves may sit at
        // depth 2. A split at depth 2 would add a third level of splits.
        if (depth >= 2)  // refuse before reading a possibly large tree
            throw std::invalid_argument("tree " + std::to_string(t) +
                                        " is deeper than 2; only trees of depth at most 2 can be decomposed "
                                        "into main effects and pairs");
        const std::string feature = text(node["split"]);
        py::object condition = node["split_condition"];
        // A numerical condition is a JSON number; anything else is treated as a categorical split.
        if (!PyFloat_Check(condition.ptr()) && !PyLong_Check(condition.ptr()))
            throw std::invalid_argument("tree " + std::to_string(t) + " has a categorical split on '" + feature +
                                        "'; only numerical splits can be unwrapped");
        out.feature = feature_index(feature, t);
        out.threshold = as_float32(condition);
        out.yes = node_id(node, "yes");
        out.no = node_id(node, "no");
        out.missing = node_id(node, "missing");
        if (has_key(node, "children"))
            for (const auto& child : node["children"]) stack.emplace_back(child, depth + 1);
    }
    // Runs after every node is read, because a child's id can exceed the ids seen so far.
    for (const core::TreeNode& n : tree) {
        // Nodes with a negative feature are skipped. Parsed splits get their feature from
        // feature_index, which only returns indexes of 0 or more.
        if (n.feature < 0) continue;
        for (int c : {n.yes, n.no}) {
            if (static_cast<std::size_t>(c) >= tree.size() || !present[static_cast<std::size_t>(c)])
                throw std::invalid_argument("tree " + std::to_string(t) + " refers to a missing node");
        }
    }
    // The root must carry id 0.
    if (tree.empty() || !present[0]) throw std::invalid_argument("tree " + std::to_string(t) + " has no root");
    return tree;
}

// The base margin from the configured base score, for objectives whose link XGBoost applies to it.
bool base_margin(const std::string& objective, float base_score, double& margin) {
    // Maps base_score through the objective's link in float32. Identity objectives return it as
    // is. Logit objectives return -log(1/b - 1); for example, b = 0.25 gives -log 3 ≈ -1.0986, and
    // b = 0.5 gives 0. Log-link objectives return log b. An unlisted objective, or a b outside the
    // link's domain, returns false and leaves margin untouched.
    static const char* identity[] = {"reg:squarederror", "reg:squaredlogerror", "reg:pseudohubererror",
                                     "reg:absoluteerror", "reg:quantileerror"};
    static const char* logit[] = {"binary:logistic", "reg:logistic", "binary:logitraw"};
    static const char* log_link[] = {"count:poisson", "reg:gamma", "reg:tweedie"};
    for (const char* o : identity)
        if (objective == o) {
            margin = static_cast<double>(base_score);
            return true;
        }
    for (const char* o : logit)
        if (objective == o) {
            if (!(base_score > 0.0f && base_score < 1.0f)) return false;
            margin = static_cast<double>(-std::log(1.0f / base_score - 1.0f));
            return true;
        }
    for (const char* o : log_link)
        if (objective == o) {
            if (!(base_score > 0.0f)) return false;
            margin = static_cast<double>(std::log(base_score));
            return true;
        }
    return false;
}

// "[5E-1]" (XGBoost >= 3.1, one entry per target) or "5E-1".
std::vector<float> parse_base_score(const std::string& s) {
    // Splits on commas and drops brackets, so "[5E-1]" and "5E-1" both give {0.5}. Blank pieces
    // are skipped, so empty text gives an empty vector. Python's float parses each piece and
    // raises on malformed text.
    std::vector<float> out;
    std::string item;
    py::object to_float = py::module_::import("builtins").attr("float");
    auto flush = [&] {
        if (item.find_first_not_of(" \t") != std::string::npos)
            out.push_back(static_cast<float>(to_float(item).cast<double>()));
        item.clear();
    };
    for (char ch : s) {
        if (ch == '[' || ch == ']') continue;
        if (ch == ',') {
            flush();
            continue;
        }
        item.push_back(ch);
    }
    flush();
    return out;
}

}  // namespace

// Works in a fixed order: learner config, booster kind, objective, output count, base margin,
// feature count and names, then the JSON dump cut to the best iteration and parsed tree by tree.
// Every check raises before any tree is parsed, except depth, categorical and id checks, which
// raise from parse_tree.
BoosterModel read_booster(const py::object& estimator) {
    if (!py::hasattr(estimator, "get_booster"))
        throw py::type_error("expected a trained XGBoost estimator (XGBRegressor or XGBClassifier)");
    py::object booster = estimator.attr("get_booster")();
    py::module_ json = py::module_::import("json");
    py::object config = json.attr("loads")(booster.attr("save_config")());
    py::object learner = config["learner"];

    BoosterModel model;
    const std::string gbm = text(learner["gradient_booster"]["name"]);
    if (gbm != "gbtree") throw std::invalid_argument("only tree boosters (gbtree) can be unwrapped, not " + gbm);
    model.objective = text(learner["objective"]["name"]);
    py::object params = learner["learner_model_param"];
    const long num_class = py::int_(py::object(params["num_class"])).cast<long>();
    const long num_target = has_key(params, "num_target") ? py::int_(py::object(params["num_target"])).cast<long>() : 1;
    if (num_class > 1 || num_target > 1)
        throw std::invalid_argument(
            "only models with a single output can be unwrapped (binary "
            "classification or single-target regression)");
    const std::vector<float> base = parse_base_score(text(params["base_score"]));
    if (base.size() != 1) throw std::invalid_argument("unexpected base_score in the model configuration");
    // When this returns false, intercept stays 0.0 and calibrate_intercept in the module supplies
    // the offset.
    model.intercept_from_config = base_margin(model.objective, base[0], model.intercept);

    model.n_features = booster.attr("num_features")().cast<std::size_t>();
    model.booster_feature_names = booster.attr("feature_names");

    // the trees that the estimator's own predict uses (early stopping keeps the best iteration)
    py::list dump = booster.attr("get_dump")(py::arg("dump_format") = "json");
    std::size_t n_trees = dump.size();
    py::object best = py::getattr(booster, "best_iteration", py::none());
    if (!best.is_none()) {
        const long per_iteration =
            py::int_(py::object(learner["gradient_booster"]["gbtree_model_param"]["num_parallel_tree"])).cast<long>();
        // For example, best_iteration 9 with num_parallel_tree 1 keeps the first 10 trees, and
        // with 4 parallel trees keeps 40. The cut can only shorten the dump, never extend it.
        const long used = (best.cast<long>() + 1) * std::max(per_iteration, 1L);
        if (used >= 0 && static_cast<std::size_t>(used) < n_trees) n_trees = static_cast<std::size_t>(used);
    }

    // Built once and shared by every tree, so the name map is not rebuilt per tree.
    const FeatureIndex feature_index(model.booster_feature_names, model.n_features);
    model.trees.reserve(n_trees);
    for (std::size_t t = 0; t < n_trees; ++t) {
        py::object root = json.attr("loads")(dump[t]);
        model.trees.push_back(parse_tree(root, feature_index, t));
    }
    return model;
}

}  // namespace zelqa::xgb_unwrapper

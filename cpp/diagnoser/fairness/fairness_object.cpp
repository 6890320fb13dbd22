// Fairness: the constructor and fit, which binds the model's predictions to the data.
#include "diagnoser/fairness/fairness_methods.hpp"

#include "bind/pyutil.hpp"

#include <string>

namespace zelqa::fairness {

namespace {

py::object init_impl(const Args& a) {
    const py::object& self = a[0];
    self.attr("estimator") = a[1];
    self.attr("feature_names") = a[2];
    self.attr("target_name") = a[3];
    self.attr("meta_info") = a[4];
    self.attr("y_transformer") = a[5];
    self.attr("protected_groups") = py::list();
    self.attr("reference_groups") = py::list();
    self.attr("group_categories") = py::list();
    self.attr("reference_dict") = py::dict();
    self.attr("reference_value_dict") = py::dict();
    self.attr("initial_value_dict") = py::dict();
    self.attr("weighted_group") = py::list();
    return py::none();
}

// y_transformer.transformer_.named_steps["union"].transformer_list -> dict -> "ntransformer".named_steps
py::object ntransformer_steps(const py::object& y_transformer) {
    py::object union_step = y_transformer.attr("transformer_").attr("named_steps")["union"];
    py::dict transformers(union_step.attr("transformer_list"));
    return transformers["ntransformer"].attr("named_steps");
}

py::object fit_impl(const Args& a) {
    const py::object& self = a[0];
    const py::object& x = a[1];
    const py::object& y = a[2];
    const py::object& sample_weight = a[3];
    const py::object& ori_x = a[4];
    py::object np = bind::numpy(a);
    py::object pd = a.global("pd");
    py::object estimator = self.attr("estimator");

    py::object pred;
    if (bind::truthy(a.global("is_regressor")(estimator))) {
        pred = estimator.attr("predict")(x);
        py::object y_transformer = self.attr("y_transformer");
        if (ntransformer_steps(y_transformer).contains("scaling")) {
            py::object scaling = ntransformer_steps(y_transformer)["scaling"];
            pred = scaling.attr("inverse_transform")(pred.attr("reshape")(-1, 1)).attr("ravel")();
        }
    } else {
        py::object proba = estimator.attr("predict_proba")(x);
        pred = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)].attr("ravel")();
    }

    py::object df;
    if (ori_x.is_none()) {
        py::object joined = np.attr("concatenate")(
            py::make_tuple(x, y.attr("reshape")(-1, 1), pred.attr("reshape")(-1, 1)), py::arg("axis") = 1);
        py::list columns = bind::new_list(self.attr("feature_names"));
        columns.append(self.attr("target_name"));
        columns.append(py::str("Prediction"));
        df = pd.attr("DataFrame")(joined, py::arg("columns") = columns);
    } else {
        py::object prediction = pd.attr("Series")(pred, py::arg("name") = "Prediction");
        df = pd.attr("concat")(py::make_tuple(ori_x, prediction), py::arg("axis") = 1);
    }

    // everything that can fail has run: the object changes only now
    self.attr("df") = df;
    self.attr("sample_weight") = sample_weight;
    rebuild_reused_arguments(self);
    return py::none();
}

}  // namespace

void rebuild_reused_arguments(const py::handle& self) {
    py::dict reused;
    reused["group_data"] = self.attr("df");
    reused["protected_groups"] = self.attr("protected_groups");
    reused["reference_groups"] = self.attr("reference_groups");
    reused["group_categories"] = self.attr("group_categories");
    reused["sample_weight"] = self.attr("sample_weight");
    self.attr("reused_arguments") = reused;
}

void require_fitted(const py::handle& self, const char* what) {
    if (py::hasattr(self, "df")) return;
    py::object not_fitted = py::module_::import("sklearn.exceptions").attr("NotFittedError");
    const std::string message = std::string(what) +
                                " needs the data of a fitted Fairness object: call fit(x, y) first";
    PyErr_SetString(not_fitted.ptr(), message.c_str());
    throw py::error_already_set();
}

Method fairness_init() {
    return {"__init__",
            {"estimator", "feature_names", "target_name", {"feature_types", py::none()},
             {"y_transformer", py::none()}},
            init_impl,
            ""};
}

Method fairness_fit() {
    return {"fit", {"x", "y", {"sample_weight", py::none()}, {"ori_x", py::none()}}, fit_impl, ""};
}

}  // namespace zelqa::fairness

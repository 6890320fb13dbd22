// One maker for both model classes: what they share is written here once, what sets them apart
// comes in through their ModelKind.
#include "models/xgb2/xgboost/xgb2.hpp"

#include <memory>

namespace zelqa::xgb2 {

namespace {

using bind::Args;
using bind::Key;
using bind::Method;
using bind::Param;

// Help text of `_more_tags`; it is attached to that method in make_model_class.
const char* const kTagsDoc = R"doc(Internal function for skipping some sklearn estimator checks.

Returns
-------
tags : dict
)doc";

// Runs scikit-learn's fit check, flattens a one-column target, drops the rows whose weight is not
// positive, then encodes the target if the kind has an encoder. It returns the tuple (x, y,
// weights) with y and the weights raveled. Because encoding comes after weigh_rows, the encoder
// only ever sees the kept rows.
py::object validate_input(const Args& args, const DataKeys& k, const ModelKind& kind) {
    py::tuple xy = validate_xy(args.self(), args[k.X], args[k.y], kind.y_numeric);
    py::object x = xy[0];
    py::object y = xy[1];
    // Only a target of shape (n, 1) is passed through column_or_1d; for example, shape (5, 1)
    // becomes (5,). Whether that call warns is decided by kind.warn_column_y.
    if (y.attr("ndim").cast<long>() == 2 && py::tuple(y.attr("shape"))[1].cast<long>() == 1)
        y = args.global("column_or_1d")(y, py::arg("warn") = kind.warn_column_y);
    // y is taken back from the weighed tuple so that the encoder and the result use the same kept
    // rows as x.
    py::tuple kept = weigh_rows(args, x, y, args[k.sample_weight]);
    y = kept[1];
    // An empty std::function tests false, so a kind without an encoder keeps the target as
    // validated.
    if (kind.encode_target) y = kind.encode_target(args, y);
    py::object np = args.global("np");
    return py::make_tuple(kept[0], np.attr("ravel")(y), np.attr("ravel")(kept[2]));
}

}  // namespace

// The fitted check comes first, so an unfitted model raises before its input is looked at. Text is
// refused before validate_x ever sees it.
py::object prediction_input(const Args& args, const Key& X) {
    args.global("check_is_fitted")(args.self());
    refuse_text_input(args[X]);
    return validate_x(args.self(), args[X]);
}

Method prediction_method(const char* name, py::object (*impl)(const Args& args, const Key& X), std::string doc) {
    Method m{name, {Param("X")}, {}, std::move(doc)};
    // The key of X is looked up once, when the method is built. The call itself only forwards the
    // arguments and that key to `impl`.
    m.impl = [impl, X = m.key("X")](const Args& a) { return impl(a, X); };
    return m;
}

// `cls` stays empty until make_class returns. __init__ and __sklearn_tags__ capture the shared
// pointer and dereference it only when called, so they see the finished class. `shared` gives the
// lambdas their own copy of `kind`, independent of the caller's object.
py::object make_model_class(const py::module_& m, const ModelKind& kind) {
    auto cls = std::make_shared<py::object>();
    auto shared = std::make_shared<const ModelKind>(kind);
    std::vector<Method> methods;
    methods.push_back(forwarding_init(cls));
    methods.push_back({"_more_tags",
                       {},
                       [shared](const Args&) -> py::object {
                           py::dict tags;
                           // The binary_only tag is added only when it is true; otherwise the dict
                           // carries just the expected-failure entry.
                           if (shared->binary_only) tags["binary_only"] = py::bool_(true);
                           tags["_xfail_checks"] = xfail_checks_tag();
                           return tags;
                       },
                       kTagsDoc});
    methods.push_back({"__sklearn_tags__",
                       {},
                       [cls, shared](const Args& a) { return sklearn_tags(*cls, a.self(), shared->binary_only); },
                       ""});
    // This method names its data parameter lower-case x, so DataKeys is given "x" instead of the
    // default "X".
    Method validate{"_validate_input", {Param("x"), Param("y"), Param("sample_weight")}, {}, kind.validate_doc};
    validate.impl = [shared, k = DataKeys(validate, "x")](const Args& a) { return validate_input(a, k, *shared); };
    methods.push_back(std::move(validate));
    for (const Method& method : kind.predictions) methods.push_back(method);
    Method unwrap{"model_unwrapper", {Param("X"), Param("y"), Param("sample_weight", py::none())}, {}, kUnwrapperDoc};
    // Only the class name is captured; it is looked up in the module namespace at each call.
    unwrap.impl = [unwrapper = kind.unwrapper, k = DataKeys(unwrap)](const Args& a) {
        return unwrap_model(a, k, unwrapper);
    };
    methods.push_back(std::move(unwrap));
    const std::string doc = model_doc(kind.summary);
    *cls = bind::make_class(m, kind.name, py::make_tuple(m.attr(kind.mixin), m.attr("XGB2Base")), methods, doc.c_str());
    return *cls;
}

}  // namespace zelqa::xgb2

// The decomposition as Python attributes, and the numpy side of prediction.
#include "models/xgb2/xgb_unwrapper/xgb_unwrapper.hpp"

#include "bind/pyutil.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace zelqa::xgb_unwrapper {

namespace {

// The array is a new buffer, sized to v and filled from it.
py::array_t<double> to_array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Widens float32 thresholds to float64 for the Python attributes. The widening is exact, so
// thresholds() can recover the same floats.
py::array_t<double> to_array(const std::vector<float>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    double* d = out.mutable_data();
    for (std::size_t i = 0; i < v.size(); ++i) d[i] = static_cast<double>(v[i]);
    return out;
}

// Any array-like becomes a contiguous 1-D float64 array, so a 2-D interaction table comes back in
// row-major order.
py::array_t<double> flat_doubles(const py::handle& obj) {
    py::object np = bind::numpy();
    py::object flat = np.attr("ravel")(np.attr("asarray")(obj, py::arg("dtype") = np.attr("float64")));
    return np.attr("ascontiguousarray")(flat).cast<py::array_t<double>>();
}

std::vector<double> doubles(const py::handle& obj) {
    py::array_t<double> a = flat_doubles(obj);
    return {a.data(), a.data() + a.size()};
}

// Rounding back to float32 restores exactly the thresholds that store_model widened, so bins are
// found as the trees found them.
std::vector<float> thresholds(const py::handle& obj) {
    py::array_t<double> a = flat_doubles(obj);
    std::vector<float> out(static_cast<std::size_t>(a.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = core::to_float32(a.data()[i]);
    return out;
}

// Raises the not-fitted error through bind with the usual scikit-learn wording, including the
// instance's type name.
[[noreturn]] void not_fitted(const py::object& self) {
    bind::raise_not_fitted("This " + bind::type_name(self) +
                           " instance is not fitted yet. Call 'fit' with appropriate arguments before using "
                           "this estimator.");
}

}  // namespace

// Text is rejected up front, because numpy would accept it in asarray. Arrays whose strides are
// whole multiples of 8 bytes, such as a transposed array, are kept without copying. Only other
// strides force a contiguous copy, so view_of's divisions are exact.
py::array_t<double> as_matrix(const py::object& X, std::size_t n_features) {
    if (PyUnicode_Check(X.ptr()) || PyBytes_Check(X.ptr()))
        throw py::type_error("X must be a 2-D array of numbers, not text");
    py::object np = bind::numpy();
    py::object arr = np.attr("asarray")(X, py::arg("dtype") = np.attr("float64"));
    const auto ndim = arr.attr("ndim").cast<long>();
    if (ndim != 2)
        throw std::invalid_argument("X must be a 2-D array of shape (n_samples, n_features), got " +
                                    std::to_string(ndim) + " dimension(s)");
    auto out = arr.cast<py::array_t<double>>();
    if (static_cast<std::size_t>(out.shape(1)) != n_features)
        throw std::invalid_argument("X has " + std::to_string(out.shape(1)) +
                                    " features, but the model was trained on " + std::to_string(n_features));
    if (out.strides(0) % static_cast<py::ssize_t>(sizeof(double)) != 0 ||
        out.strides(1) % static_cast<py::ssize_t>(sizeof(double)) != 0)
        out = np.attr("ascontiguousarray")(out).cast<py::array_t<double>>();
    return out;
}

core::MatrixView view_of(const py::array_t<double>& x) {
    core::MatrixView v;
    v.data = x.data();
    v.rows = static_cast<std::size_t>(x.shape(0));
    v.cols = static_cast<std::size_t>(x.shape(1));
    // Strides are turned from bytes into element counts, which as_matrix guarantees divide
    // exactly.
    v.row_stride = x.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    v.col_stride = x.strides(1) / static_cast<py::ssize_t>(sizeof(double));
    return v;
}

// names must list one entry per main effect, in model.mains order. Each interaction table is
// shaped bin_count(first) by bin_count(second) and filled row-major from inter.values, which must
// hold exactly that many doubles.
void store_model(const py::object& self, const core::TreeAnova& model, const py::list& names) {
    py::dict mains;
    for (std::size_t j = 0; j < model.mains.size(); ++j) {
        const auto& m = model.mains[j];
        mains[names[j]] = py::make_tuple(to_array(m.thresholds), to_array(m.values));
    }
    py::dict pairs;
    for (const auto& inter : model.interactions) {
        const auto& ta = model.mains[inter.first].thresholds;
        const auto& tb = model.mains[inter.second].thresholds;
        py::array_t<double> table({static_cast<py::ssize_t>(core::bin_count(ta.size())),
                                   static_cast<py::ssize_t>(core::bin_count(tb.size()))});
        std::memcpy(table.mutable_data(), inter.values.data(), inter.values.size() * sizeof(double));
        pairs[py::make_tuple(names[inter.first], names[inter.second])] =
            py::make_tuple(to_array(ta), to_array(tb), table);
    }
    self.attr("intercept_") = py::float_(model.intercept);
    self.attr("main_effects_") = mains;
    self.attr("interactions_") = pairs;
}

// Rebuilds the core model from the attributes in feature_names_ order. Interactions are matched by
// name, turned into index pairs with first < second, and checked by core::validate_model. Any
// missing attribute raises the not-fitted error before anything is read.
core::TreeAnova load_model(const py::object& self) {
    for (const char* attr : {"feature_names_", "intercept_", "main_effects_", "interactions_"})
        if (!py::hasattr(self, attr)) not_fitted(self);
    py::list names(self.attr("feature_names_"));
    py::object mains = self.attr("main_effects_");
    core::TreeAnova model;
    model.intercept = py::float_(self.attr("intercept_")).cast<double>();
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t j = 0; j < names.size(); ++j) {
        // Every name must be a key of main_effects_; Python indexing raises otherwise.
        py::object entry = mains[names[j]];
        core::MainEffect m;
        m.thresholds = thresholds(entry[py::int_(0)]);
        m.values = doubles(entry[py::int_(1)]);
        model.mains.push_back(std::move(m));
        index.emplace(py::str(names[j]).cast<std::string>(), j);
    }
    py::dict pairs = self.attr("interactions_");
    for (const auto& item : pairs) {
        auto key = py::reinterpret_borrow<py::object>(item.first);
        auto a = index.find(py::str(key[py::int_(0)]).cast<std::string>());
        auto b = index.find(py::str(key[py::int_(1)]).cast<std::string>());
        if (a == index.end() || b == index.end() || a->second == b->second)
            throw std::invalid_argument("interactions_ refers to an unknown feature pair");
        core::Interaction inter;
        inter.first = a->second;
        inter.second = b->second;
        inter.values = doubles(py::reinterpret_borrow<py::object>(item.second)[py::int_(2)]);
        // For example, with nr = 3 and nc = 2, the entry at r = 1, c = 0 (position 2 in the stored
        // table) moves to t[0 * 3 + 1] = t[1], so rows follow the smaller index.
        if (inter.first > inter.second) {
            // stored the other way round: transpose into the core's (first < second) layout
            const std::size_t nr = model.mains[inter.first].values.size();
            const std::size_t nc = model.mains[inter.second].values.size();
            if (inter.values.size() != nr * nc)
                throw std::invalid_argument("interaction table does not match the two features' grids");
            std::vector<double> t(inter.values.size());
            for (std::size_t r = 0; r < nr; ++r)
                for (std::size_t c = 0; c < nc; ++c) t[c * nr + r] = inter.values[r * nc + c];
            inter.values = std::move(t);
            std::swap(inter.first, inter.second);
        }
        model.interactions.push_back(std::move(inter));
    }
    core::validate_model(model);
    return model;
}

// Reloads the model from the attributes on every call, so changes to them take effect. X must have
// one column per main effect. The GIL is released only around core::predict, after the output
// array has been allocated.
py::array_t<double> margin_of(const py::object& self, const py::object& X) {
    const core::TreeAnova model = load_model(self);
    const py::array_t<double> x = as_matrix(X, model.mains.size());
    const core::MatrixView view = view_of(x);
    py::array_t<double> out(static_cast<py::ssize_t>(view.rows));
    double* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        core::predict(model, view, dst);
    }
    return out;
}

}  // namespace zelqa::xgb_unwrapper

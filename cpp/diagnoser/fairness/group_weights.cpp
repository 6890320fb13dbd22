// Group weight columns in one pass.  pandas' comparison (`values == value`, `(values > low) &
// (values < high)`, missing entries as 0) is the reference: each native route below reproduces it
// for one storage and the values it can meet, and anything else takes pandas' own route.
#include "diagnoser/fairness/group_weights.hpp"

#include <pybind11/numpy.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/text_cells.hpp"
#include "bind/compat.hpp"
#include "bind/pyutil.hpp"
#include "core/group_weights.hpp"
#include "diagnoser/fairness/group_registry.hpp"

namespace zelqa::fairness {

namespace weights {

namespace {

using core::ElementType;
using core::Scalar;
using Weights = std::optional<py::array_t<double>>;

// A value or bound of a kind the native routes know; `kind` none sends the call to pandas.
struct Number {
    enum class Kind { none, integer, floating, np_integer, np_floating, text };
    Kind kind = Kind::none;
    std::int64_t integer = 0;
    double floating = 0.0;
    py::object object;

    bool numeric() const { return kind != Kind::none && kind != Kind::text; }
    bool is_nan() const { return (kind == Kind::floating || kind == Kind::np_floating) && std::isnan(floating); }
};

bool is_type(PyObject* o, const py::object& type) { return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(type.ptr()); }

Number read_number(const py::object& o, const py::module_& np) {
    Number v;
    v.object = o;
    PyObject* p = o.ptr();
    if (PyBool_Check(p)) {
        v.kind = Number::Kind::integer;
        v.integer = p == Py_True ? 1 : 0;
    } else if (PyLong_CheckExact(p)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow == 0) {  // beyond 64 bits: numpy's own rules (some raise), so pandas decides
            v.kind = Number::Kind::integer;
            v.integer = i;
        }
    } else if (PyFloat_CheckExact(p)) {
        v.kind = Number::Kind::floating;
        v.floating = PyFloat_AS_DOUBLE(p);
    } else if (PyUnicode_CheckExact(p)) {
        v.kind = Number::Kind::text;
    } else if (is_type(p, np.attr("float64"))) {
        v.kind = Number::Kind::np_floating;
        v.floating = PyFloat_AsDouble(p);
    } else if (is_type(p, np.attr("int64"))) {
        v.kind = Number::Kind::np_integer;
        v.integer = py::int_(o).cast<std::int64_t>();
    }
    return v;
}

// How numpy compares entries of type `t` with `v`: a Python number takes the array's type (NEP 50),
// a numpy scalar promotes with it.  None where the native pass could differ (float32 overflow, a
// huge integer against float32).
std::optional<Scalar> scalar_for(ElementType t, const Number& v) {
    using K = Number::Kind;
    const bool python_int = v.kind == K::integer;
    const bool any_int = python_int || v.kind == K::np_integer;
    const bool any_float = v.kind == K::floating || v.kind == K::np_floating;
    if (!any_int && !any_float) return std::nullopt;
    switch (t) {
        case ElementType::f64: return Scalar::float64(any_int ? static_cast<double>(v.integer) : v.floating);
        case ElementType::f32:
            if (python_int) {
                if (v.integer > (std::int64_t{1} << 53) || v.integer < -(std::int64_t{1} << 53)) return std::nullopt;
                return Scalar::float32(static_cast<double>(v.integer));
            }
            if (v.kind == K::floating) {
                if (std::isfinite(v.floating) && std::fabs(v.floating) > static_cast<double>(FLT_MAX))
                    return std::nullopt;
                return Scalar::float32(v.floating);
            }
            return Scalar::float64(any_int ? static_cast<double>(v.integer) : v.floating);
        case ElementType::u64:
            if (v.kind == K::np_integer) return Scalar::float64(static_cast<double>(v.integer));
            [[fallthrough]];
        default: return any_int ? Scalar::exact(v.integer) : Scalar::float64(v.floating);
    }
}

std::optional<ElementType> element_type(const py::array& a) {
    const py::dtype dt = a.dtype();
    if (dt.byteorder() == '>') return std::nullopt;  // swapped bytes: pandas converts, so do we
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    if (kind == 'b' && size == 1) return ElementType::boolean;
    if (kind == 'f') {
        if (size == 8) return ElementType::f64;
        if (size == 4) return ElementType::f32;
        return std::nullopt;
    }
    if (kind == 'i' || kind == 'u') {
        const bool s = kind == 'i';
        switch (size) {
            case 1: return s ? ElementType::i8 : ElementType::u8;
            case 2: return s ? ElementType::i16 : ElementType::u16;
            case 4: return s ? ElementType::i32 : ElementType::u32;
            case 8: return s ? ElementType::i64 : ElementType::u64;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// Elements between entries of a one-dimensional array, when its byte stride is a whole number of them.
std::optional<std::ptrdiff_t> element_stride(const py::array& a) {
    if (a.ndim() != 1) return std::nullopt;
    const auto item = a.itemsize();
    const auto bytes = a.strides(0);
    if (item == 0 || bytes % item != 0) return std::nullopt;
    return static_cast<std::ptrdiff_t>(bytes / item);
}

py::array_t<double> new_weights(std::size_t n) { return py::array_t<double>(static_cast<py::ssize_t>(n)); }

py::array_t<double> zeros(std::size_t n) {
    py::array_t<double> out = new_weights(n);
    double* w = out.mutable_data();
    for (std::size_t i = 0; i < n; ++i) w[i] = 0.0;
    return out;
}

struct Request {
    bool value_group;
    Number value, low, high;  // value for a value group, low and high for a range group
};

// numpy numbers in place, with the mask of a nullable array when there is one.
Weights number_weights(const py::array& data, const std::uint8_t* missing, std::size_t n, const Request& r) {
    const auto type = element_type(data);
    const auto stride = element_stride(data);
    if (!type || !stride || static_cast<std::size_t>(data.shape(0)) != n) return std::nullopt;
    core::NumberColumn column{*type, data.data(), *stride, n, missing};
    py::array_t<double> out = new_weights(n);
    double* w = out.mutable_data();
    if (r.value_group) {
        const auto v = scalar_for(*type, r.value);
        if (!v) return std::nullopt;
        py::gil_scoped_release nogil;
        core::equal_weights(column, *v, w);
    } else {
        const auto lo = scalar_for(*type, r.low);
        const auto hi = scalar_for(*type, r.high);
        if (!lo || !hi) return std::nullopt;
        py::gil_scoped_release nogil;
        core::range_weights(column, *lo, *hi, w);
    }
    return out;
}

// Python objects, compared one by one with Python's own comparison as pandas does; missing entries
// (None, NA, NaT) never match.  Objects of other kinds leave the call to pandas, and so does an
// ordering that raises (pandas raises it, with its own message).
Weights object_weights(const py::array& objects, std::size_t n, const Request& r, const Args& a) {
    const auto stride = element_stride(objects);
    if (!stride || static_cast<std::size_t>(objects.shape(0)) != n) return std::nullopt;
    if (r.value_group ? r.value.kind == Number::Kind::none
                      : (r.low.kind == Number::Kind::none || r.high.kind == Number::Kind::none))
        return std::nullopt;
    if (r.value_group && r.value.is_nan()) return zeros(n);  // pandas: nothing equals a missing value

    py::object pd = a.global("pd");
    PyObject* na = pd.attr("NA").ptr();
    PyObject* nat = pd.attr("NaT").ptr();
    auto* const* x = static_cast<PyObject* const*>(objects.data());
    py::array_t<double> out = new_weights(n);
    double* w = out.mutable_data();

    auto compare = [](PyObject* o, const Number& v, int op) -> int {
        int res = PyObject_RichCompareBool(o, v.object.ptr(), op);
        if (res < 0 && op == Py_EQ && PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();  // pandas counts an equality that raises TypeError as false
            res = 0;
        }
        return res;
    };
    const bool text_value = r.value_group && r.value.kind == Number::Kind::text;
    // The same object always compares the same: a small memo by address skips the comparison for
    // the few distinct objects a text column usually repeats.
    constexpr std::size_t kMemo = 512;
    std::vector<PyObject*> seen(kMemo, nullptr);
    std::vector<double> seen_result(kMemo, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* o = x[static_cast<std::ptrdiff_t>(i) * *stride];
        const std::size_t slot = (reinterpret_cast<std::uintptr_t>(o) >> 4) & (kMemo - 1);
        if (seen[slot] == o) {
            w[i] = seen_result[slot];
            continue;
        }
        int in;
        if (o == Py_None || o == na || o == nat) {
            in = 0;
        } else if (text_value && bind::plain_text(o) && bind::plain_text(r.value.object.ptr())) {
            in = bind::same_text(o, r.value.object.ptr());
        } else if (!PyUnicode_CheckExact(o) && !PyLong_CheckExact(o) && !PyFloat_CheckExact(o) && !PyBool_Check(o)) {
            return std::nullopt;
        } else if (r.value_group) {
            in = compare(o, r.value, Py_EQ);
            if (in < 0) throw py::error_already_set();
        } else {
            // both tests on every entry, as pandas makes both masks in full
            const int above = compare(o, r.low, Py_GT);
            const int below = above < 0 ? -1 : compare(o, r.high, Py_LT);
            if (above < 0 || below < 0) {
                PyErr_Clear();
                return std::nullopt;
            }
            in = above && below;
        }
        w[i] = in ? 1.0 : 0.0;
        seen[slot] = o;
        seen_result[slot] = w[i];
    }
    return out;
}

// Arrow text (pandas' pyarrow string storage), chunk by chunk from Arrow's buffers.
Weights arrow_text_weights(const py::object& chunked, std::size_t n, const Request& r) {
    if (!r.value_group || r.value.kind != Number::Kind::text) return std::nullopt;
    const std::string type = py::str(chunked.attr("type")).cast<std::string>();
    const bool large = type == "large_string";
    if (!large && type != "string") return std::nullopt;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(r.value.object.ptr(), &size);
    if (text == nullptr) {  // lone surrogates have no UTF-8 form
        PyErr_Clear();
        return std::nullopt;
    }

    const std::optional<bind::ArrowText> text_column = bind::arrow_text(chunked);
    if (!text_column || text_column->size != n) return std::nullopt;
    py::array_t<double> out = new_weights(n);
    double* w = out.mutable_data();
    {
        py::gil_scoped_release nogil;
        for (const core::TextColumn& c : text_column->chunks) {
            core::text_equal_weights(c, text, static_cast<std::size_t>(size), w);
            w += c.n;
        }
    }
    return out;
}

// A categorical equals a value on the rows whose code is the value's category (pandas asks the
// categories, by their own equality); a value that is not a category matches no row.
Weights categorical_weights(const py::object& cat, std::size_t n, const Request& r) {
    if (!r.value_group || r.value.kind == Number::Kind::none) return std::nullopt;
    py::object categories = cat.attr("categories");
    if (!bind::contains(categories, r.value.object)) return zeros(n);
    py::object code = categories.attr("get_loc")(r.value.object);
    if (!PyLong_Check(code.ptr())) return std::nullopt;
    Request by_code{true, {}, {}, {}};
    by_code.value.kind = Number::Kind::integer;
    by_code.value.integer = code.cast<std::int64_t>();
    return number_weights(py::reinterpret_borrow<py::array>(cat.attr("codes")), nullptr, n, by_code);
}

Weights native_weights(const py::object& values, const Request& r, const Args& a) {
    py::object pd = a.global("pd");
    py::module_ np = py::module_::import("numpy");
    if (!py::isinstance(values, pd.attr("Series"))) return std::nullopt;
    const std::size_t n = py::len(values);
    py::object dtype = values.attr("dtype");

    if (py::isinstance(dtype, np.attr("dtype"))) {
        py::object data = values.attr("to_numpy")();
        if (!py::isinstance<py::array>(data)) return std::nullopt;
        py::array arr = py::reinterpret_borrow<py::array>(data);
        if (arr.dtype().kind() == 'O') return object_weights(arr, n, r, a);
        return number_weights(arr, nullptr, n, r);
    }

    py::object arr = values.attr("array");
    py::object arrays = pd.attr("arrays");
    if (py::hasattr(arr, "_pa_array")) return arrow_text_weights(arr.attr("_pa_array"), n, r);
    if (py::isinstance(arr, pd.attr("Categorical"))) return categorical_weights(arr, n, r);
    if (py::isinstance(arr, arrays.attr("StringArray"))) {
        if (!r.value_group || r.value.kind != Number::Kind::text) return std::nullopt;
        return object_weights(py::reinterpret_borrow<py::array>(arr.attr("_ndarray")), n, r, a);
    }
    const bool masked = py::isinstance(arr, arrays.attr("IntegerArray")) ||
                        py::isinstance(arr, arrays.attr("FloatingArray")) ||
                        py::isinstance(arr, arrays.attr("BooleanArray"));
    if (masked && py::hasattr(arr, "_data") && py::hasattr(arr, "_mask")) {
        py::array data = py::reinterpret_borrow<py::array>(arr.attr("_data"));
        py::array mask = py::reinterpret_borrow<py::array>(arr.attr("_mask"));
        if (mask.ndim() != 1 || mask.dtype().kind() != 'b' || mask.strides(0) != 1 ||
            static_cast<std::size_t>(mask.shape(0)) != n)
            return std::nullopt;
        return number_weights(data, static_cast<const std::uint8_t*>(mask.data()), n, r);
    }
    return std::nullopt;
}

// pandas' own comparison, for every storage and value the native routes leave alone.
py::object pandas_weights(const py::object& values, bool value_group, const py::object& value) {
    py::object mask;
    if (value_group) {
        mask = bind::compare(values, value, Py_EQ);
    } else {
        py::object above = bind::compare(values, value[py::int_(0)], Py_GT);
        py::object below = bind::compare(values, value[py::int_(1)], Py_LT);
        PyObject* both = PyNumber_And(above.ptr(), below.ptr());
        if (both == nullptr) throw py::error_already_set();
        mask = py::reinterpret_steal<py::object>(both);
    }
    // Arrow booleans (from Arrow-typed columns) refuse a float na_value: as pandas' nullable booleans
    // their missing entries become 0 like everybody else's
    if (!py::isinstance(mask.attr("dtype"), py::module_::import("numpy").attr("dtype")))
        mask = mask.attr("astype")("boolean");
    return mask.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = 0.0);
}

}  // namespace

py::object group_weights(const py::object& values, bool value_group, const py::object& value, const Args& a) {
    py::module_ np = py::module_::import("numpy");
    Request r{value_group, {}, {}, {}};
    if (value_group) {
        r.value = read_number(value, np);
    } else {
        r.low = read_number(value[py::int_(0)], np);
        r.high = read_number(value[py::int_(1)], np);
    }
    if (Weights w = native_weights(values, r, a)) return std::move(*w);
    return pandas_weights(values, value_group, value);
}

py::object with_weight_column(const py::object& df, const py::object& name, const py::object& weights, const Args& a) {
    return bind::compat::with_column(a.global("pd"), df, name, weights);
}

}  // namespace weights

py::object group_weight_column(const py::handle& self, const py::handle& group_name) {
    require_fitted(self, "reading a group's weights");
    py::object df = self.attr("df");
    if (!bind::contains(df.attr("columns"), group_name)) {
        const std::string message =
            "df has no weight column for the group " + bind::repr_text(group_name) +
            ": fit replaced the data after the groups were registered. Start again with a new Fairness "
            "object, or call remove_pair for each pair and register the groups again";
        PyErr_SetString(PyExc_KeyError, message.c_str());
        throw py::error_already_set();
    }
    return df[group_name];
}

}  // namespace zelqa::fairness

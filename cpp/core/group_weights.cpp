#include "core/group_weights.hpp"

#include <cstring>
#include <type_traits>

namespace zelqa::core {

namespace {

// Exact comparison of an entry with a 64-bit integer: numpy compares integer arrays with Python
// integers by value, whatever the array's width and sign.
struct AsInteger {
    std::int64_t v;
    // the same tests without a three-way branch, so the pass vectorises
    template <class T>
    bool eq(T x) const {
        if constexpr (std::is_floating_point_v<T>) return x == static_cast<double>(v);
        else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) return v >= 0 && x == static_cast<std::uint64_t>(v);
        else return static_cast<std::int64_t>(x) == v;
    }
    template <class T>
    bool below(T x) const {  // x < v
        if constexpr (std::is_floating_point_v<T>) return x < static_cast<double>(v);
        else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) return v > 0 && x < static_cast<std::uint64_t>(v);
        else return static_cast<std::int64_t>(x) < v;
    }
    template <class T>
    bool above(T x) const {  // x > v
        if constexpr (std::is_floating_point_v<T>) return x > static_cast<double>(v);
        else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) return v < 0 || x > static_cast<std::uint64_t>(v);
        else return static_cast<std::int64_t>(x) > v;
    }
};

// Both sides converted to F (double, or float for a float32 column against a Python float).
template <class F>
struct AsFloating {
    F v;
    template <class T>
    bool eq(T x) const { return static_cast<F>(x) == v; }
    template <class T>
    bool below(T x) const { return static_cast<F>(x) < v; }
    template <class T>
    bool above(T x) const { return static_cast<F>(x) > v; }
};

template <class Visitor>
void visit_scalar(const Scalar& s, Visitor&& visit) {
    switch (s.as) {
        case Scalar::As::integer: return visit(AsInteger{s.integer});
        case Scalar::As::float64: return visit(AsFloating<double>{s.number});
        case Scalar::As::float32: return visit(AsFloating<float>{static_cast<float>(s.number)});
    }
}

template <class Visitor>
void visit_type(ElementType t, Visitor&& visit) {
    switch (t) {
        case ElementType::f64: return visit(double{});
        case ElementType::f32: return visit(float{});
        case ElementType::i8: return visit(std::int8_t{});
        case ElementType::i16: return visit(std::int16_t{});
        case ElementType::i32: return visit(std::int32_t{});
        case ElementType::i64: return visit(std::int64_t{});
        case ElementType::u8: return visit(std::uint8_t{});
        case ElementType::u16: return visit(std::uint16_t{});
        case ElementType::u32: return visit(std::uint32_t{});
        case ElementType::u64: return visit(std::uint64_t{});
        case ElementType::boolean: return visit(std::uint8_t{});  // numpy bools are bytes 0 and 1
    }
}

// The one pass, without branches on the data (random group membership would defeat branch
// prediction); the contiguous case apart, so the compiler can vectorise it.
template <class T, class Test>
void fill(const NumberColumn& c, Test test, double* out) {
    const T* x = static_cast<const T*>(c.data);
    const std::size_t n = c.n;
    if (c.stride == 1) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(test(x[i]));
    } else {
        const std::ptrdiff_t s = c.stride;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(test(x[static_cast<std::ptrdiff_t>(i) * s]));
    }
    if (c.missing != nullptr) {
        for (std::size_t i = 0; i < n; ++i)
            if (c.missing[i]) out[i] = 0.0;
    }
}

}  // namespace

void equal_weights(const NumberColumn& column, const Scalar& value, double* out) {
    visit_type(column.type, [&](auto zero) {
        using T = decltype(zero);
        visit_scalar(value, [&](auto v) { fill<T>(column, [v](T x) { return v.eq(x); }, out); });
    });
}

void range_weights(const NumberColumn& column, const Scalar& low, const Scalar& high, double* out) {
    visit_type(column.type, [&](auto zero) {
        using T = decltype(zero);
        visit_scalar(low, [&](auto lo) {
            visit_scalar(high, [&](auto hi) {
                fill<T>(column, [lo, hi](T x) { return lo.above(x) & hi.below(x); }, out);  // & not &&: no branch
            });
        });
    });
}

namespace {

template <class Offset>
void text_equal(const Offset* offsets, const TextColumn& c, const char* value, std::size_t size, double* out) {
    const auto* v = reinterpret_cast<const std::uint8_t*>(value);
    for (std::size_t i = 0; i < c.n; ++i) {
        const Offset begin = offsets[i];
        const auto length = static_cast<std::size_t>(offsets[i + 1] - begin);
        bool same = length == size;
        if (same && size > 0) same = c.data[begin] == v[0] && std::memcmp(c.data + begin, v, size) == 0;
        out[i] = same ? 1.0 : 0.0;
    }
    if (c.validity != nullptr) {
        for (std::size_t i = 0; i < c.n; ++i) {
            const auto bit = static_cast<std::uint64_t>(c.bit_offset) + i;
            if ((bit & 7U) == 0 && i + 8 <= c.n && c.validity[bit >> 3] == 0xFF) {  // eight valid entries
                i += 7;
                continue;
            }
            if (((c.validity[bit >> 3] >> (bit & 7U)) & 1U) == 0) out[i] = 0.0;
        }
    }
}

}  // namespace

void text_equal_weights(const TextColumn& column, const char* value, std::size_t size, double* out) {
    if (column.offsets64 != nullptr) {
        text_equal(column.offsets64, column, value, size, out);
    } else {
        text_equal(column.offsets32, column, value, size, out);
    }
}

}  // namespace zelqa::core

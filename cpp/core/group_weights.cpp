#include "core/group_weights.hpp"

#include "core/blocked_sums.hpp"

#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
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
        if constexpr (std::is_floating_point_v<T>)
            return x == static_cast<double>(v);
        else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8)
            return v >= 0 && x == static_cast<std::uint64_t>(v);
        else
            return static_cast<std::int64_t>(x) == v;
    }
    template <class T>
    bool below(T x) const {  // x < v
        if constexpr (std::is_floating_point_v<T>)
            return x < static_cast<double>(v);
        else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8)
            return v > 0 && x < static_cast<std::uint64_t>(v);
        else
            return static_cast<std::int64_t>(x) < v;
    }
    template <class T>
    bool above(T x) const {  // x > v
        if constexpr (std::is_floating_point_v<T>)
            return x > static_cast<double>(v);
        else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8)
            return v < 0 || x > static_cast<std::uint64_t>(v);
        else
            return static_cast<std::int64_t>(x) > v;
    }
};

// Both sides converted to F (double, or float for a float32 column against a Python float).
template <class F>
struct AsFloating {
    F v;
    template <class T>
    bool eq(T x) const {
        return static_cast<F>(x) == v;
    }
    template <class T>
    bool below(T x) const {
        return static_cast<F>(x) < v;
    }
    template <class T>
    bool above(T x) const {
        return static_cast<F>(x) > v;
    }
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
                using Lo = decltype(lo);
                using Hi = decltype(hi);
                constexpr bool exact = std::is_same_v<Lo, AsInteger> && std::is_same_v<Hi, AsInteger> &&
                                       std::is_integral_v<T> && !(std::is_unsigned_v<T> && sizeof(T) == 8);
                if constexpr (exact) {
                    // lo < x < hi as one unsigned comparison: x - lo - 1 < hi - lo - 1 (mod 2^64), exact
                    // for every int64 x once lo < hi (an entry below lo wraps past the span)
                    if (!(lo.v < hi.v)) {
                        fill<T>(column, [](T) { return false; }, out);
                        return;
                    }
                    const auto base = static_cast<std::uint64_t>(lo.v) + 1U;
                    const auto span = static_cast<std::uint64_t>(hi.v) - base;
                    fill<T>(
                        column,
                        [base, span](T x) {
                            return static_cast<std::uint64_t>(static_cast<std::int64_t>(x)) - base < span;
                        },
                        out);
                } else {
                    fill<T>(column, [lo, hi](T x) { return lo.above(x) & hi.below(x); }, out);  // & not &&: no branch
                }
            });
        });
    });
}

namespace {

// Entries are compared eight bytes at a time with masked word compares, and the length and validity
// tests are folded in without branches: in a column of a few short labels, which entry matches is as
// good as random, and a branch per entry costs more than the memory it reads.
struct Word {
    std::uint64_t bits = 0;
    std::uint64_t mask = 0;  // the first `size` bytes of a word, whatever the byte order

    Word(const std::uint8_t* v, std::size_t size) {
        unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char m[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (std::size_t k = 0; k < size && k < 8; ++k) {
            b[k] = v[k];
            m[k] = 0xFF;
        }
        std::memcpy(&bits, b, 8);
        std::memcpy(&mask, m, 8);
    }
    static std::uint64_t load(const std::uint8_t* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
};

template <bool Nullable, bool Long, class Offset>
void text_equal(const Offset* offsets, const TextColumn& c, const std::uint8_t* v, std::size_t size, double* out) {
    const Word head(v, size);
    const std::size_t n = c.n;
    // a word can be read whole at any offset up to here; the few entries after it take the byte route
    const std::uint64_t whole = c.data != nullptr && c.data_size >= 8 ? c.data_size - 8 : 0;
    const bool can_load = c.data != nullptr && c.data_size >= 8;
    const std::uint64_t bits = static_cast<std::uint64_t>(c.bit_offset);
    for (std::size_t i = 0; i < n; ++i) {
        const auto begin = static_cast<std::uint64_t>(offsets[i]);
        const auto length = static_cast<std::uint64_t>(offsets[i + 1]) - begin;
        unsigned in;
        if (can_load && begin <= whole) {
            in = static_cast<unsigned>(length == size) &
                 static_cast<unsigned>(((Word::load(c.data + begin) ^ head.bits) & head.mask) == 0);
            // only a candidate that agrees on its first eight bytes reads the rest
            if (Long && in != 0U) in = std::memcmp(c.data + begin + 8, v + 8, size - 8) == 0 ? 1U : 0U;
        } else {
            in = length == size && (size == 0 || std::memcmp(c.data + begin, v, size) == 0) ? 1U : 0U;
        }
        if (Nullable) {
            const std::uint64_t bit = bits + i;
            in &= static_cast<unsigned>(c.validity[bit >> 3] >> (bit & 7U));
        }
        out[i] = static_cast<double>(in & 1U);
    }
}

template <class Offset>
void text_equal(const Offset* offsets, const TextColumn& c, const char* value, std::size_t size, double* out) {
    const auto* v = reinterpret_cast<const std::uint8_t*>(value);
    const bool nullable = c.validity != nullptr;
    if (size > 8) {
        if (nullable) return text_equal<true, true>(offsets, c, v, size, out);
        return text_equal<false, true>(offsets, c, v, size, out);
    }
    if (nullable) return text_equal<true, false>(offsets, c, v, size, out);
    text_equal<false, false>(offsets, c, v, size, out);
}

}  // namespace

void text_equal_weights(const TextColumn& column, const char* value, std::size_t size, double* out) {
    if (column.offsets64 != nullptr) {
        text_equal(column.offsets64, column, value, size, out);
    } else {
        text_equal(column.offsets32, column, value, size, out);
    }
}

namespace {

// The plain sum of the entries and whether one has its sign bit set: for the usual block of weights,
// none below 0 and none missing, all the checks need, as cheaply as a sum.  (A NaN entry makes the
// sum NaN; -0.0 and a NaN with its sign bit set only send the column to the counting pass.)
struct Scan {
    bool sign = false;
    double sum = 0.0;
};

Scan scan(const double* w, std::size_t n) {
    Scan s;
    std::size_t i = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
    __m128d bits[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    __m128d sum[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    for (; i + 4 <= n; i += 4) {
        for (std::size_t h = 0; h < 2; ++h) {
            const __m128d v = _mm_loadu_pd(w + i + 2 * h);
            bits[h] = _mm_or_pd(bits[h], v);
            sum[h] = _mm_add_pd(sum[h], v);
        }
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(sum[0], sum[1]));
    s.sign = _mm_movemask_pd(_mm_or_pd(bits[0], bits[1])) != 0;
    s.sum = lanes[0] + lanes[1];
#else
    // four independent lanes keep the adds pipelined
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    bool sign[4] = {false, false, false, false};
    for (; i + 4 <= n; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            sign[k] = sign[k] || std::signbit(w[i + k]);
            sum[k] += w[i + k];
        }
    }
    s.sign = sign[0] || sign[1] || sign[2] || sign[3];
    s.sum = (sum[0] + sum[1]) + (sum[2] + sum[3]);
#endif
    for (; i < n; ++i) {
        s.sign = s.sign || std::signbit(w[i]);
        s.sum += w[i];
    }
    return s;
}

// The entries below 0 and the NaN entries counted, and the entries that are not NaN summed as the
// metrics sum: blocks of plain sums whose totals go into a compensated sum.
void count_and_sum(const double* w, std::size_t n, WeightSummary& s, NeumaierSum& total) {
    for_each_block(n, [&](std::size_t start, std::size_t len) {
        const double* x = w + start;
        std::size_t j = 0;
        double part = 0.0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
        // a comparison gives -1 (all bits set) per lane where it holds, so subtracting it counts
        const __m128d zero = _mm_setzero_pd();
        __m128i below = _mm_setzero_si128(), nan = _mm_setzero_si128();
        __m128d above = _mm_setzero_pd();
        __m128d sum[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
        for (; j + 4 <= len; j += 4) {
            for (std::size_t h = 0; h < 2; ++h) {
                const __m128d v = _mm_loadu_pd(x + j + 2 * h);
                const __m128d present = _mm_cmpord_pd(v, v);
                below = _mm_sub_epi64(below, _mm_castpd_si128(_mm_cmplt_pd(v, zero)));
                nan = _mm_sub_epi64(nan, _mm_castpd_si128(_mm_cmpunord_pd(v, v)));
                above = _mm_or_pd(above, _mm_cmpgt_pd(v, zero));
                sum[h] = _mm_add_pd(sum[h], _mm_and_pd(v, present));
            }
        }
        std::uint64_t counts[4];
        double lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), below);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + 2), nan);
        _mm_storeu_pd(lanes, _mm_add_pd(sum[0], sum[1]));
        s.negative += static_cast<std::size_t>(counts[0] + counts[1]);
        s.missing += static_cast<std::size_t>(counts[2] + counts[3]);
        s.positive = s.positive || _mm_movemask_pd(above) != 0;
        part = lanes[0] + lanes[1];
#endif
        for (; j < len; ++j) {
            const double v = x[j];
            s.negative += static_cast<std::size_t>(v < 0.0);
            s.missing += static_cast<std::size_t>(v != v);
            s.positive = s.positive || v > 0.0;
            part += v == v ? v : 0.0;
        }
        total.add(part);
    });
}

}  // namespace

WeightSummary summarize_weights(const double* w, std::size_t n) {
    WeightSummary s;
    NeumaierSum total;
    // block by block, the cheap scan as long as no weight is below 0 or missing
    std::size_t start = 0;
    for (; start < n; start += kBlock) {
        const Scan block = scan(w + start, std::min(kBlock, n - start));
        if (block.sign || block.sum != block.sum) break;
        s.positive = s.positive || block.sum > 0.0;
        total.add(block.sum);
    }
    if (start >= n) {
        s.zero_sum = !s.positive;  // none below 0: only zeros sum to 0
        return s;
    }
    // from the first block with a weight below 0 or missing on, which warn: counted, and summed where
    // they may cancel
    count_and_sum(w + start, n - start, s, total);
    s.zero_sum = s.positive && s.negative > 0 ? total.value() == 0.0 : !s.positive && s.negative == 0;
    return s;
}

}  // namespace zelqa::core

#include "core/group_sums.hpp"

#include "core/blocked_sums.hpp"
#include "core/select.hpp"

#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace zelqa::core {

namespace {

// Which rows a ratio's numerator and denominator take, on 0/1 integers.
template <Ratio R>
inline std::uint64_t numerator_bit(std::uint64_t p, std::uint64_t a) {
    switch (R) {
        case Ratio::precision: return p & a;
        case Ratio::negative_predictive_value: return (p | a) ^ 1U;
        case Ratio::true_negative_rate: return (p | a) ^ 1U;
        case Ratio::recall: return p & a;
        case Ratio::false_positive_rate: return p & (a ^ 1U);
        case Ratio::false_negative_rate: return (p ^ 1U) & a;
        case Ratio::adverse_impact: return p;
    }
    return 0;
}

template <Ratio R>
inline std::uint64_t denominator_bit(std::uint64_t p, std::uint64_t a) {
    switch (R) {
        case Ratio::precision: return p;
        case Ratio::negative_predictive_value: return p ^ 1U;
        case Ratio::true_negative_rate: return a ^ 1U;
        case Ratio::recall: return a;
        case Ratio::false_positive_rate: return a ^ 1U;
        case Ratio::false_negative_rate: return a;
        case Ratio::adverse_impact: return 1U;
    }
    return 0;
}

// Plain sums of one block: wp and wr under the num and den mask words, as (pro num, pro den, ref num,
// ref den).
std::array<double, 4> masked_block_sums(const double* wp, const double* wr, const std::uint64_t* num,
                                        const std::uint64_t* den, std::size_t len) {
    std::array<double, 4> out{};
    std::size_t j = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
    // two rows per register, two registers per sum to keep the adds pipelined
    __m128d pn[2] = {_mm_setzero_pd(), _mm_setzero_pd()}, pd[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    __m128d rn[2] = {_mm_setzero_pd(), _mm_setzero_pd()}, rd[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    for (; j + 4 <= len; j += 4) {
        for (std::size_t h = 0; h < 2; ++h) {
            const std::size_t r = j + 2 * h;
            const __m128d p = _mm_loadu_pd(wp + r);
            const __m128d q = _mm_loadu_pd(wr + r);
            const __m128d mn = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(num + r)));
            const __m128d md = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(den + r)));
            pn[h] = _mm_add_pd(pn[h], _mm_and_pd(p, mn));
            rn[h] = _mm_add_pd(rn[h], _mm_and_pd(q, mn));
            pd[h] = _mm_add_pd(pd[h], _mm_and_pd(p, md));
            rd[h] = _mm_add_pd(rd[h], _mm_and_pd(q, md));
        }
    }
    auto total = [](const __m128d* v) {
        double lanes[4];
        _mm_storeu_pd(lanes, v[0]);
        _mm_storeu_pd(lanes + 2, v[1]);
        return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    };
    out = {total(pn), total(pd), total(rn), total(rd)};
#endif
    for (; j < len; ++j) {
        out[0] += masked(wp[j], num[j]);
        out[2] += masked(wr[j], num[j]);
        out[1] += masked(wp[j], den[j]);
        out[3] += masked(wr[j], den[j]);
    }
    return out;
}

template <Ratio R>
std::vector<PairSums> pair_sums_impl(const RowMasks& m, const std::vector<WeightPair>& pairs) {
    // per block: the masks widened to 64-bit words once for every pair, so the sums below run as plain
    // vector code
    std::uint64_t num[kBlock], den[kBlock];
    auto widen = [&](std::size_t start, std::size_t len) {
        // integer arithmetic on the 0/1 bytes (numpy bools) keeps this loop vectorizable
        const std::uint8_t* pos = m.pos + start;
        const std::uint8_t* ac = R == Ratio::adverse_impact ? pos : m.act + start;
        for (std::size_t j = 0; j < len; ++j) {
            const std::uint64_t p = pos[j] & 1U;
            const std::uint64_t a = ac[j] & 1U;
            num[j] = std::uint64_t{0} - numerator_bit<R>(p, a);
            den[j] = std::uint64_t{0} - denominator_bit<R>(p, a);
        }
    };
    auto block = [&](std::size_t q, std::size_t start, std::size_t len) {
        return masked_block_sums(pairs[q].pro + start, pairs[q].ref + start, num, den, len);
    };
    const auto sums = blocked_pair_sums<4>(m.n, pairs.size(), widen, block);
    std::vector<PairSums> out(pairs.size());
    for (std::size_t q = 0; q < pairs.size(); ++q) out[q] = {sums[q][0], sums[q][1], sums[q][2], sums[q][3]};
    return out;
}

// Per segment.  Each row falls in one bucket: its code and its numerator and denominator flags.  The
// bucket holds, for every pair, a plain (protected, reference) partial that is flushed into Neumaier
// sums after kBlock rows of that bucket, which bounds the plain-sum error as in the whole-data case.
// The bucket is worked out once per row for all pairs; NaN weights are skipped.
template <Ratio R>
void segment_sums_chunk(const RowMasks& m, const WeightPair* pairs, std::size_t np, const std::int64_t* codes,
                        std::size_t k, PairSums* out, std::size_t* den_rows) {
    const std::size_t width = 2 * np;     // doubles per bucket
    BucketSums sums(4 * (k + 1), width);  // bucket 0-3: rows of no segment
    const std::uint8_t* act = R == Ratio::adverse_impact ? m.pos : m.act;
    for (std::size_t i = 0; i < m.n; ++i) {
        const std::uint64_t p = m.pos[i] & 1U;
        const std::uint64_t a = act[i] & 1U;
        const std::size_t b = 4 * static_cast<std::size_t>(codes[i] + 1) +
                              static_cast<std::size_t>(2 * numerator_bit<R>(p, a) + denominator_bit<R>(p, a));
        double* pb = sums.partials(b);
        for (std::size_t q = 0; q < np; ++q) {
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
            __m128d v = _mm_set_pd(pairs[q].ref[i], pairs[q].pro[i]);
            v = _mm_and_pd(v, _mm_cmpord_pd(v, v));  // NaN weights count as 0
            _mm_storeu_pd(pb + 2 * q, _mm_add_pd(_mm_loadu_pd(pb + 2 * q), v));
#else
            const double wp = pairs[q].pro[i];
            const double wr = pairs[q].ref[i];
            pb[2 * q] += keep(wp == wp, wp);
            pb[2 * q + 1] += keep(wr == wr, wr);
#endif
        }
        sums.count_row(b);
    }
    sums.finish();
    // a NaN left in a sum (inf - inf) is filled with 0, like a sum without rows
    auto filled = [](double v) { return std::isnan(v) ? 0.0 : v; };
    for (std::size_t c = 0; c < k; ++c) {
        const std::size_t b0 = 4 * (c + 1);  // + 2 * numerator + denominator
        if (den_rows != nullptr) den_rows[c] = sums.rows(b0 + 1) + sums.rows(b0 + 3);
        auto at = [&](std::size_t nd, std::size_t q, std::size_t lane) { return sums.value(b0 + nd, 2 * q + lane); };
        for (std::size_t q = 0; q < np; ++q) {
            out[q * k + c] = {filled(at(2, q, 0) + at(3, q, 0)), filled(at(1, q, 0) + at(3, q, 0)),
                              filled(at(2, q, 1) + at(3, q, 1)), filled(at(1, q, 1) + at(3, q, 1))};
        }
    }
}

// Pairs are taken together as far as the per-bucket state stays small (many codes: fewer at a time).
template <Ratio R>
SegmentPairSums segment_sums_impl(const RowMasks& m, const std::vector<WeightPair>& pairs, const std::int64_t* codes,
                                  std::size_t k) {
    const std::size_t chunk = pairs_per_pass(4 * (k + 1), 2);
    SegmentPairSums out;
    out.sums.resize(pairs.size() * k);
    out.den_rows.assign(k, 0);
    for (std::size_t q = 0; q < pairs.size(); q += chunk) {
        const std::size_t np = std::min(chunk, pairs.size() - q);
        segment_sums_chunk<R>(m, pairs.data() + q, np, codes, k, out.sums.data() + q * k,
                              q == 0 ? out.den_rows.data() : nullptr);
    }
    return out;
}

void check_masks(Ratio ratio, const RowMasks& m) {
    if (m.n > 0 && (m.pos == nullptr || (ratio != Ratio::adverse_impact && m.act == nullptr)))
        throw std::invalid_argument("row masks missing");
}

}  // namespace

MetricValue ratio_of(const PairSums& s) {
    if (s.pro_num == 0.0 || s.ref_num == 0.0) return {true, 0.0};
    return {false, (s.pro_num / s.pro_den) / (s.ref_num / s.ref_den)};
}

NoValue ratio_no_value(const PairSums& s) {
    if (s.pro_den == 0.0) return NoValue::protected_no_row;
    if (s.ref_den == 0.0) return NoValue::reference_no_row;
    if (s.ref_num == 0.0) return NoValue::reference_rate_zero;
    return NoValue::none;
}

std::vector<PairSums> pair_sums(Ratio ratio, const RowMasks& masks, const std::vector<WeightPair>& pairs) {
    check_masks(ratio, masks);
    switch (ratio) {
        case Ratio::precision: return pair_sums_impl<Ratio::precision>(masks, pairs);
        case Ratio::negative_predictive_value: return pair_sums_impl<Ratio::negative_predictive_value>(masks, pairs);
        case Ratio::true_negative_rate: return pair_sums_impl<Ratio::true_negative_rate>(masks, pairs);
        case Ratio::recall: return pair_sums_impl<Ratio::recall>(masks, pairs);
        case Ratio::false_positive_rate: return pair_sums_impl<Ratio::false_positive_rate>(masks, pairs);
        case Ratio::false_negative_rate: return pair_sums_impl<Ratio::false_negative_rate>(masks, pairs);
        case Ratio::adverse_impact: return pair_sums_impl<Ratio::adverse_impact>(masks, pairs);
    }
    return {};
}

SegmentPairSums segment_pair_sums(Ratio ratio, const RowMasks& m, const std::vector<WeightPair>& pairs,
                                  const std::int64_t* codes, std::size_t k) {
    check_masks(ratio, m);
    check_codes(codes, m.n, k);
    switch (ratio) {
        case Ratio::precision: return segment_sums_impl<Ratio::precision>(m, pairs, codes, k);
        case Ratio::negative_predictive_value:
            return segment_sums_impl<Ratio::negative_predictive_value>(m, pairs, codes, k);
        case Ratio::true_negative_rate: return segment_sums_impl<Ratio::true_negative_rate>(m, pairs, codes, k);
        case Ratio::recall: return segment_sums_impl<Ratio::recall>(m, pairs, codes, k);
        case Ratio::false_positive_rate: return segment_sums_impl<Ratio::false_positive_rate>(m, pairs, codes, k);
        case Ratio::false_negative_rate: return segment_sums_impl<Ratio::false_negative_rate>(m, pairs, codes, k);
        case Ratio::adverse_impact: return segment_sums_impl<Ratio::adverse_impact>(m, pairs, codes, k);
    }
    return {};
}

}  // namespace zelqa::core

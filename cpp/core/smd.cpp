#include "core/smd.hpp"

#include "core/blocked_sums.hpp"
#include "core/select.hpp"

#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zelqa::core {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
double nan_to_zero(double v) { return std::isnan(v) ? 0.0 : v; }

// Rows are taken in blocks of kBlock, summed plainly in independent vector lanes (no branch, adds
// pipelined); block totals go into Neumaier sums.
struct Moments {
    NeumaierSum sum;
    std::size_t count = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
};

#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
double total(__m128d v0, __m128d v1) {
    double lanes[4];
    _mm_storeu_pd(lanes, v0);
    _mm_storeu_pd(lanes + 2, v1);
    return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}
#endif

// Sum, count, least and greatest of the values that are not NaN.
Moments first_moments(const double* y, std::size_t n) {
    Moments m;
    constexpr double inf = std::numeric_limits<double>::infinity();
    for_each_block(n, [&](std::size_t start, std::size_t len) {
        const double* v = y + start;
        double s = 0.0, lo = inf, hi = -inf;
        std::size_t cnt = 0, j = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
        const __m128d pinf = _mm_set1_pd(inf), ninf = _mm_set1_pd(-inf);
        __m128d s0 = _mm_setzero_pd(), s1 = s0, lo0 = pinf, lo1 = pinf, hi0 = ninf, hi1 = ninf;
        __m128i c0 = _mm_setzero_si128(), c1 = c0;
        for (; j + 4 <= len; j += 4) {
            const __m128d a = _mm_loadu_pd(v + j), b = _mm_loadu_pd(v + j + 2);
            const __m128d oa = _mm_cmpord_pd(a, a), ob = _mm_cmpord_pd(b, b);
            s0 = _mm_add_pd(s0, _mm_and_pd(a, oa));
            s1 = _mm_add_pd(s1, _mm_and_pd(b, ob));
            c0 = _mm_sub_epi64(c0, _mm_castpd_si128(oa));  // all ones is -1
            c1 = _mm_sub_epi64(c1, _mm_castpd_si128(ob));
            lo0 = _mm_min_pd(lo0, _mm_or_pd(_mm_and_pd(oa, a), _mm_andnot_pd(oa, pinf)));
            lo1 = _mm_min_pd(lo1, _mm_or_pd(_mm_and_pd(ob, b), _mm_andnot_pd(ob, pinf)));
            hi0 = _mm_max_pd(hi0, _mm_or_pd(_mm_and_pd(oa, a), _mm_andnot_pd(oa, ninf)));
            hi1 = _mm_max_pd(hi1, _mm_or_pd(_mm_and_pd(ob, b), _mm_andnot_pd(ob, ninf)));
        }
        s = total(s0, s1);
        std::int64_t counts[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), c0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + 2), c1);
        cnt = static_cast<std::size_t>((counts[0] + counts[1]) + (counts[2] + counts[3]));
        double l[4], h[4];
        _mm_storeu_pd(l, _mm_min_pd(lo0, lo1));
        _mm_storeu_pd(h, _mm_max_pd(hi0, hi1));
        lo = std::min(l[0], l[1]);
        hi = std::max(h[0], h[1]);
#endif
        for (; j < len; ++j) {
            if (std::isnan(v[j])) continue;
            s += v[j];
            ++cnt;
            lo = std::min(lo, v[j]);
            hi = std::max(hi, v[j]);
        }
        m.sum.add(s);
        m.count += cnt;
        m.lo = std::min(m.lo, lo);
        m.hi = std::max(m.hi, hi);
    });
    return m;
}

// Sums of (v - mean) and its square over the values that are not NaN.
void second_moments(const double* y, std::size_t n, double mean, NeumaierSum& dev, NeumaierSum& sq) {
    for_each_block(n, [&](std::size_t start, std::size_t len) {
        const double* v = y + start;
        double a = 0.0, b = 0.0;
        std::size_t j = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
        const __m128d mv = _mm_set1_pd(mean);
        __m128d a0 = _mm_setzero_pd(), a1 = a0, b0 = a0, b1 = a0;
        for (; j + 4 <= len; j += 4) {
            const __m128d x = _mm_loadu_pd(v + j), z = _mm_loadu_pd(v + j + 2);
            const __m128d dx = _mm_and_pd(_mm_sub_pd(x, mv), _mm_cmpord_pd(x, x));
            const __m128d dz = _mm_and_pd(_mm_sub_pd(z, mv), _mm_cmpord_pd(z, z));
            a0 = _mm_add_pd(a0, dx);
            a1 = _mm_add_pd(a1, dz);
            b0 = _mm_add_pd(b0, _mm_mul_pd(dx, dx));
            b1 = _mm_add_pd(b1, _mm_mul_pd(dz, dz));
        }
        a = total(a0, a1);
        b = total(b0, b1);
#endif
        for (; j < len; ++j) {
            if (std::isnan(v[j])) continue;
            const double d = v[j] - mean;
            a += d;
            b += d * d;
        }
        dev.add(a);
        sq.add(b);
    });
}

// One block of one pair: weight sums and prediction x weight sums (NaN products left out on request),
// in the order of SmdSums.
std::array<double, 4> plain_block(const double* y, const double* pro, const double* ref, std::size_t len,
                                  bool skip_nan) {
    std::array<double, 4> out{};
    std::size_t j = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
    __m128d a0 = _mm_setzero_pd(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
    const __m128d all = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    auto usable = [&](__m128d x) { return skip_nan ? _mm_and_pd(x, _mm_cmpord_pd(x, x)) : _mm_and_pd(x, all); };
    for (; j + 4 <= len; j += 4) {
        const __m128d y0 = _mm_loadu_pd(y + j), y1 = _mm_loadu_pd(y + j + 2);
        const __m128d p0 = _mm_loadu_pd(pro + j), p1 = _mm_loadu_pd(pro + j + 2);
        const __m128d r0 = _mm_loadu_pd(ref + j), r1 = _mm_loadu_pd(ref + j + 2);
        a0 = _mm_add_pd(a0, p0);
        a1 = _mm_add_pd(a1, p1);
        b0 = _mm_add_pd(b0, r0);
        b1 = _mm_add_pd(b1, r1);
        c0 = _mm_add_pd(c0, usable(_mm_mul_pd(y0, p0)));
        c1 = _mm_add_pd(c1, usable(_mm_mul_pd(y1, p1)));
        d0 = _mm_add_pd(d0, usable(_mm_mul_pd(y0, r0)));
        d1 = _mm_add_pd(d1, usable(_mm_mul_pd(y1, r1)));
    }
    out = {total(a0, a1), total(b0, b1), total(c0, c1), total(d0, d1)};
#endif
    for (; j < len; ++j) {
        const double yp = y[j] * pro[j];
        const double yr = y[j] * ref[j];
        out[0] += pro[j];
        out[1] += ref[j];
        out[2] += skip_nan && yp != yp ? 0.0 : yp;
        out[3] += skip_nan && yr != yr ? 0.0 : yr;
    }
    return out;
}

// One block of one pair from the block's predictions with NaN as 0 (`yz`) and their deviations from
// the centre (`dev`): the sums of SmdSums in its order.  Nothing is masked: a NaN or infinite sum
// sends the pair to plain_block.
std::array<double, 6> centred_block(const double* yz, const double* dev, const double* pro, const double* ref,
                                    std::size_t len) {
    std::array<double, 6> out{};
    std::size_t j = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
    __m128d a0 = _mm_setzero_pd(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
    __m128d e0 = a0, e1 = a0, f0 = a0, f1 = a0;
    for (; j + 4 <= len; j += 4) {
        const __m128d x0 = _mm_loadu_pd(yz + j), x1 = _mm_loadu_pd(yz + j + 2);
        const __m128d v0 = _mm_loadu_pd(dev + j), v1 = _mm_loadu_pd(dev + j + 2);
        const __m128d p0 = _mm_loadu_pd(pro + j), p1 = _mm_loadu_pd(pro + j + 2);
        const __m128d r0 = _mm_loadu_pd(ref + j), r1 = _mm_loadu_pd(ref + j + 2);
        a0 = _mm_add_pd(a0, p0);
        a1 = _mm_add_pd(a1, p1);
        b0 = _mm_add_pd(b0, r0);
        b1 = _mm_add_pd(b1, r1);
        c0 = _mm_add_pd(c0, _mm_mul_pd(x0, p0));
        c1 = _mm_add_pd(c1, _mm_mul_pd(x1, p1));
        d0 = _mm_add_pd(d0, _mm_mul_pd(x0, r0));
        d1 = _mm_add_pd(d1, _mm_mul_pd(x1, r1));
        e0 = _mm_add_pd(e0, _mm_mul_pd(v0, p0));
        e1 = _mm_add_pd(e1, _mm_mul_pd(v1, p1));
        f0 = _mm_add_pd(f0, _mm_mul_pd(v0, r0));
        f1 = _mm_add_pd(f1, _mm_mul_pd(v1, r1));
    }
    out = {total(a0, a1), total(b0, b1), total(c0, c1), total(d0, d1), total(e0, e1), total(f0, f1)};
#endif
    for (; j < len; ++j) {
        out[0] += pro[j];
        out[1] += ref[j];
        out[2] += yz[j] * pro[j];
        out[3] += yz[j] * ref[j];
        out[4] += dev[j] * pro[j];
        out[5] += dev[j] * ref[j];
    }
    return out;
}

bool all_finite(const std::array<double, 6>& v) {
    bool ok = true;
    for (double x : v) ok = ok && std::isfinite(x);
    return ok;
}

}  // namespace

Spread spread(const double* y, std::size_t n, bool skip_nan) {
    const Moments m1 = first_moments(y, n);
    const double m = static_cast<double>(m1.count);
    Spread out{m1.count != 0 ? m1.sum.value() / m : kNaN, kNaN};
    if ((m1.count != n && !skip_nan) || m1.count < 2) return out;
    if (m1.lo == m1.hi && std::isfinite(m1.lo)) {  // equal values: exactly no spread
        out = {m1.lo, 0.0};
        return out;
    }
    NeumaierSum dev, sq;
    second_moments(y, n, out.mean, dev, sq);
    // corrected two-pass: the deviations' sum takes out the rounding of the mean
    const double sd = dev.value();
    const double var = (sq.value() - sd * sd / m) / (m - 1.0);
    out.sd = std::sqrt(std::max(var, 0.0));
    return out;
}

std::vector<SmdSums> smd_sums(const double* y, const std::vector<WeightPair>& pairs, std::size_t n, bool skip_nan,
                              double centre) {
    // per block, once for every pair: the predictions with NaN as 0 (the prediction x weight sums skip
    // a NaN product; with a finite weight that is the same) and their deviations from the centre
    double yz[kBlock], dev[kBlock];
    auto prepare = [&](std::size_t start, std::size_t len) {
        for (std::size_t j = 0; j < len; ++j) {
            const double v = y[start + j];
            yz[j] = v == v ? v : 0.0;
            dev[j] = yz[j] - centre;
        }
    };
    auto block = [&](std::size_t q, std::size_t start, std::size_t len) {
        return centred_block(yz, dev, pairs[q].pro + start, pairs[q].ref + start, len);
    };
    const auto sums = blocked_pair_sums<6>(n, pairs.size(), prepare, block);
    std::vector<SmdSums> out(pairs.size());
    std::vector<WeightPair> odd;  // pairs with a sum that is not finite: NaN or infinite weights
    std::vector<std::size_t> odd_at;
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        const auto& v = sums[q];
        out[q] = {v[0], v[1], v[2], v[3], v[4], v[5]};
        if (!all_finite(v)) {
            odd.push_back(pairs[q]);
            odd_at.push_back(q);
        }
    }
    if (odd.empty()) return out;
    // IEEE semantics for those, as numpy's and pandas' sums give them, and no deviations
    auto nothing_shared = [](std::size_t, std::size_t) {};
    auto plain = [&](std::size_t q, std::size_t start, std::size_t len) {
        return plain_block(y + start, odd[q].pro + start, odd[q].ref + start, len, skip_nan);
    };
    const auto exact = blocked_pair_sums<4>(n, odd.size(), nothing_shared, plain);
    for (std::size_t i = 0; i < odd.size(); ++i) {
        const auto& v = exact[i];
        out[odd_at[i]] = {v[0], v[1], v[2], v[3], kNaN, kNaN};
    }
    return out;
}

double smd_whole(const SmdSums& s, double sd) {
    // equal predictions: the means' difference is only rounding, whose sign (and so +-inf or NaN)
    // would depend on the summation order
    if (sd == 0.0) return kNaN;
    const double pro_mean = s.pro_yw / s.pro_w;
    const double ref_mean = s.ref_yw / s.ref_w;
    if (ref_mean == 0.0) return (pro_mean - 1e-8) / sd * 100.0;
    // two close means lose their difference to the rounding of their size; the deviations' means keep it
    const double diff = s.pro_dw / s.pro_w - s.ref_dw / s.ref_w;
    if (std::isfinite(diff) && std::isfinite(pro_mean) && std::isfinite(ref_mean)) return diff / sd * 100.0;
    return (pro_mean - ref_mean) / sd * 100.0;
}

namespace {

// A shift near each code's mean (slot code + 1), from the mean of up to 64 evenly spaced runs of 1024
// rows: the one pass sums deviations from it, and their sum of squares keeps its precision while the
// shift lies within a quarter spread of the mean (checked afterwards).
std::vector<double> sample_shifts(const double* y, const std::int64_t* codes, std::size_t n, std::size_t k) {
    constexpr std::size_t kRuns = 64, kRun = 1024;
    std::vector<double> sum(k + 1, 0.0);
    std::vector<std::size_t> count(k + 1, 0);
    auto take = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (!std::isfinite(y[i])) continue;
            const auto b = static_cast<std::size_t>(codes[i] + 1);
            sum[b] += y[i];
            ++count[b];
        }
    };
    if (n <= kRuns * kRun) {
        take(0, n);
    } else {
        const std::size_t step = n / kRuns;  // at least kRun: the runs do not overlap
        for (std::size_t r = 0; r < kRuns; ++r) take(r * step, r * step + kRun);
    }
    std::vector<double> shift(k + 1, 0.0);
    for (std::size_t b = 0; b <= k; ++b) {
        const double s = count[b] != 0 ? sum[b] / static_cast<double>(count[b]) : 0.0;
        shift[b] = std::isfinite(s) ? s : 0.0;
    }
    return shift;
}

// Per bucket: the count of values that are not NaN and their extremes.
struct SpreadState {
    // least value and minus the greatest, both in one vector min
    double lo_neg_hi[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    std::size_t count = 0;
};

// One chunk of pairs over the rows, per bucket: a plain partial of (wp, wr, d wp, d wr) for every
// pair, then with `WithSpread` (d, d * d), for d = y - shift[bucket], flushed into Neumaier sums after
// kBlock rows of that bucket; NaN skipped, as groupby sums and std do.  A row's bucket is its code + 1
// (code -1 takes bucket 0, which is not read) or, with `Remapped`, bucket_of[code + 1], the rows of
// bucket 0 then left out.
template <bool WithSpread, bool Remapped>
BucketSums smd_chunk(const double* y, const WeightPair* pp, std::size_t np, const std::int64_t* codes, std::size_t n,
                     std::size_t buckets, const std::size_t* bucket_of, const double* shift, SpreadState* st) {
    const std::size_t extra = 4 * np;
    BucketSums sums(buckets, extra + (WithSpread ? 2 : 0));
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t b = static_cast<std::size_t>(codes[i] + 1);
        if constexpr (Remapped) {
            b = bucket_of[b];
            if (b == 0) continue;
        }
        double* pb = sums.partials(b);
        const double v = y[i];
        const double d = v - shift[b];
        // the groups' sums take a NaN prediction as 0, as the prediction x weight sums skip it
        const double dz = keep(v == v, v) - shift[b];
        for (std::size_t q = 0; q < np; ++q) {
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
            const __m128d w = _mm_set_pd(pp[q].ref[i], pp[q].pro[i]);
            const __m128d dw = _mm_mul_pd(w, _mm_set1_pd(dz));
            _mm_storeu_pd(pb + 4 * q, _mm_add_pd(_mm_loadu_pd(pb + 4 * q), _mm_and_pd(w, _mm_cmpord_pd(w, w))));
            _mm_storeu_pd(pb + 4 * q + 2,
                          _mm_add_pd(_mm_loadu_pd(pb + 4 * q + 2), _mm_and_pd(dw, _mm_cmpord_pd(dw, dw))));
#else
            const double wp = pp[q].pro[i];
            const double wr = pp[q].ref[i];
            const double dp = dz * wp;
            const double dr = dz * wr;
            pb[4 * q] += keep(wp == wp, wp);
            pb[4 * q + 1] += keep(wr == wr, wr);
            pb[4 * q + 2] += keep(dp == dp, dp);
            pb[4 * q + 3] += keep(dr == dr, dr);
#endif
        }
        if constexpr (WithSpread) {
            SpreadState& sb = st[b];
            const bool ok = v == v;
            sb.count += static_cast<std::size_t>(ok);
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
            const __m128d dd = _mm_set_pd(d * d, d);
            _mm_storeu_pd(pb + extra, _mm_add_pd(_mm_loadu_pd(pb + extra), _mm_and_pd(dd, _mm_cmpord_pd(dd, dd))));
            // (lo, -hi) in one min; a NaN value leaves them as they are
            _mm_storeu_pd(sb.lo_neg_hi, _mm_min_pd(_mm_set_pd(-v, v), _mm_loadu_pd(sb.lo_neg_hi)));
#else
            pb[extra] += keep(ok, d);
            pb[extra + 1] += keep(ok, d * d);
            sb.lo_neg_hi[0] = v < sb.lo_neg_hi[0] ? v : sb.lo_neg_hi[0];
            sb.lo_neg_hi[1] = -v < sb.lo_neg_hi[1] ? -v : sb.lo_neg_hi[1];
#endif
        }
        sums.count_row(b);
    }
    sums.finish();
    return sums;
}

// Runs smd_chunk over every pair, as many at a time as the state budget allows (the spread with the
// first chunk), and hands each chunk's sums on: take(first pair, pairs, sums).
template <bool Remapped, class Take>
void smd_passes(const double* y, const std::vector<WeightPair>& pairs, const std::int64_t* codes, std::size_t n,
                std::size_t buckets, const std::size_t* bucket_of, const double* shift, SpreadState* st, Take take) {
    const std::size_t chunk = pairs_per_pass(buckets, 4);
    for (std::size_t q0 = 0; q0 == 0 || q0 < pairs.size(); q0 += chunk) {
        const std::size_t np = std::min(chunk, pairs.size() - q0);
        const WeightPair* pp = pairs.data() + q0;
        const BucketSums sums =
            q0 == 0 && st != nullptr
                ? smd_chunk<true, Remapped>(y, pp, np, codes, n, buckets, bucket_of, shift, st)
                : smd_chunk<false, Remapped>(y, pp, np, codes, n, buckets, bucket_of, shift, nullptr);
        take(q0, np, sums);
    }
}

// The corrected spread from the sums of d and d * d (slots j, j + 1 of bucket b) of `count` values.
double centred_spread(const BucketSums& sums, std::size_t b, std::size_t j, std::size_t count) {
    const double m = static_cast<double>(count);
    const double sd = sums.value(b, j);
    const double var = (sums.value(b, j + 1) - sd * sd / m) / (m - 1.0);
    return nan_to_zero(std::sqrt(std::max(var, 0.0)));
}

bool all_finite(const SmdSums& s) {
    return std::isfinite(s.pro_w) && std::isfinite(s.ref_w) && std::isfinite(s.pro_dw) && std::isfinite(s.ref_dw);
}

}  // namespace

SegmentSmd segment_smd(const double* y, const std::vector<WeightPair>& pairs, const std::int64_t* codes, std::size_t n,
                       std::size_t k) {
    const std::size_t np_all = pairs.size();
    SegmentSmd out;
    out.sums.resize(np_all * k);
    out.rows.assign(k, 0);
    out.spread.assign(k, 0.0);
    auto store = [&](std::size_t q0, std::size_t np, const BucketSums& sums, std::size_t c, std::size_t b) {
        for (std::size_t q = 0; q < np; ++q) {
            SmdSums& s = out.sums[(q0 + q) * k + c];
            s.pro_w = sums.value(b, 4 * q);
            s.ref_w = sums.value(b, 4 * q + 1);
            s.pro_dw = sums.value(b, 4 * q + 2);
            s.ref_dw = sums.value(b, 4 * q + 3);
        }
    };

    // one pass around a shift near each code's mean
    std::vector<SpreadState> st(k + 1);
    const std::vector<double> shift = sample_shifts(y, codes, n, k);
    std::vector<std::size_t> redo(k + 1, 0);  // per code + 1: its bucket in the second pass, 0 for none
    std::vector<double> mean(1, 0.0);         // per bucket of the second pass
    smd_passes<false>(
        y, pairs, codes, n, k + 1, nullptr, shift.data(), st.data(),
        [&](std::size_t q0, std::size_t np, const BucketSums& sums) {
            for (std::size_t c = 0; c < k; ++c) store(q0, np, sums, c, c + 1);
            if (q0 != 0) return;
            for (std::size_t c = 0; c < k; ++c) {
                const std::size_t b = c + 1;
                out.rows[c] = sums.rows(b);
                // fewer than two values, or equal values: no spread (pandas gives NaN or 0, filled with 0)
                const double lo = st[b].lo_neg_hi[0];
                if (st[b].count < 2 || (lo == -st[b].lo_neg_hi[1] && std::isfinite(lo))) continue;
                const double m = static_cast<double>(st[b].count);
                const double sd = sums.value(b, 4 * np);
                const double shift_off = sd / m;  // mean - shift
                const double centred = sums.value(b, 4 * np + 1) - sd * sd / m;
                if (std::isfinite(centred) && centred > 0.0 && 16.0 * shift_off * shift_off * m <= centred) {
                    out.spread[c] = nan_to_zero(std::sqrt(centred / (m - 1.0)));
                } else {  // shift too far from the mean (or no finite sum): again around the mean
                    redo[b] = mean.size();
                    mean.push_back(shift[b] + shift_off);
                }
            }
        });

    // the codes whose shift was off, again around their means: the spread and the deviations
    if (mean.size() > 1) {
        std::vector<SpreadState> again(mean.size());
        smd_passes<true>(y, pairs, codes, n, mean.size(), redo.data(), mean.data(), again.data(),
                         [&](std::size_t q0, std::size_t np, const BucketSums& sums) {
                             for (std::size_t c = 0; c < k; ++c) {
                                 const std::size_t b = redo[c + 1];
                                 if (b == 0) continue;
                                 store(q0, np, sums, c, b);
                                 if (q0 == 0) out.spread[c] = centred_spread(sums, b, 4 * np, again[b].count);
                             }
                         });
    }

    // a sum that is not finite (infinite weights): the predictions themselves, as pandas sums them
    std::vector<char> plain(np_all * k, 0);
    bool any_plain = false;
    for (std::size_t j = 0; j < plain.size(); ++j) {
        plain[j] = static_cast<char>(!all_finite(out.sums[j]));
        any_plain = any_plain || plain[j] != 0;
    }
    if (any_plain) {
        const std::vector<double> zero(k + 1, 0.0);
        smd_passes<false>(y, pairs, codes, n, k + 1, nullptr, zero.data(), nullptr,
                          [&](std::size_t q0, std::size_t np, const BucketSums& sums) {
                              for (std::size_t q = 0; q < np; ++q) {
                                  for (std::size_t c = 0; c < k; ++c) {
                                      SmdSums& s = out.sums[(q0 + q) * k + c];
                                      if (!plain[(q0 + q) * k + c]) continue;
                                      s.pro_dw = sums.value(c + 1, 4 * q + 2);
                                      s.ref_dw = sums.value(c + 1, 4 * q + 3);
                                  }
                              }
                          });
    }
    // a NaN left in a sum (inf - inf) is filled with 0, like the other missing entries
    for (SmdSums& s : out.sums) {
        s.pro_w = nan_to_zero(s.pro_w);
        s.ref_w = nan_to_zero(s.ref_w);
        s.pro_dw = nan_to_zero(s.pro_dw);
        s.ref_dw = nan_to_zero(s.ref_dw);
    }
    return out;
}

MetricValue smd_segment_value(const SmdSums& s, double sd) {
    if (s.pro_w == 0.0 || s.ref_w == 0.0 || sd == 0.0) return {true, 0.0};
    return {false, (s.pro_dw / s.pro_w - s.ref_dw / s.ref_w) / sd * 100.0};
}

NoValue smd_segment_no_value(const SmdSums& s, double sd) {
    if (s.pro_w == 0.0) return NoValue::protected_no_row;
    if (s.ref_w == 0.0) return NoValue::reference_no_row;
    return sd == 0.0 ? NoValue::no_spread : NoValue::none;
}

}  // namespace zelqa::core

#include "core/group_sums.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace zelqa::core {

namespace {

// w where `on`, else +0.0, without a branch (a NaN weight must not reach the sum, so this is a select,
// not a product).
inline double keep(bool on, double w) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &w, sizeof bits);
    bits &= std::uint64_t{0} - static_cast<std::uint64_t>(on);
    double out = 0.0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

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

// w where the mask word is all ones, +0.0 where it is zero.
inline double masked(double w, std::uint64_t mask) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &w, sizeof bits);
    bits &= mask;
    double out = 0.0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

struct BlockSums {
    double pn = 0.0, pd = 0.0, rn = 0.0, rd = 0.0;
};

// Plain sums of one block: wp and wr under the num and den mask words.
BlockSums masked_block_sums(const double* wp, const double* wr, const std::uint64_t* num,
                            const std::uint64_t* den, std::size_t len) {
    BlockSums out;
    std::size_t j = 0;
#if defined(__SSE2__)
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
    out.pn = total(pn);
    out.pd = total(pd);
    out.rn = total(rn);
    out.rd = total(rd);
#endif
    for (; j < len; ++j) {
        out.pn += masked(wp[j], num[j]);
        out.rn += masked(wr[j], num[j]);
        out.pd += masked(wp[j], den[j]);
        out.rd += masked(wr[j], den[j]);
    }
    return out;
}

// Rows are summed plainly in short blocks (independent lanes keep the adds pipelined); block totals go
// into Neumaier sums, so the error stays that of a block, not of the whole column.
constexpr std::size_t kBlock = 256;

static_assert((kBlock & (kBlock - 1)) == 0, "kBlock is a power of two");

template <Ratio R>
std::vector<PairSums> pair_sums_impl(const RowMasks& m, const std::vector<WeightPair>& pairs) {
    const std::size_t np = pairs.size();
    std::vector<NeumaierSum> acc(4 * np);
    const std::uint8_t* act = m.act;
    // per block: the masks widened to 64-bit words once for every pair, so the sums below run as plain
    // vector code
    std::uint64_t num[kBlock], den[kBlock];
    for (std::size_t start = 0; start < m.n; start += kBlock) {
        const std::size_t len = std::min(m.n - start, kBlock);
        // integer arithmetic on the 0/1 bytes (numpy bools) keeps this loop vectorizable
        const std::uint8_t* pos = m.pos + start;
        const std::uint8_t* ac = R == Ratio::adverse_impact ? pos : act + start;
        for (std::size_t j = 0; j < len; ++j) {
            const std::uint64_t p = pos[j] & 1U;
            const std::uint64_t a = ac[j] & 1U;
            num[j] = std::uint64_t{0} - numerator_bit<R>(p, a);
            den[j] = std::uint64_t{0} - denominator_bit<R>(p, a);
        }
        for (std::size_t q = 0; q < np; ++q) {
            const BlockSums b = masked_block_sums(pairs[q].pro + start, pairs[q].ref + start, num, den, len);
            acc[4 * q].add(b.pn);
            acc[4 * q + 1].add(b.pd);
            acc[4 * q + 2].add(b.rn);
            acc[4 * q + 3].add(b.rd);
        }
    }
    std::vector<PairSums> out(np);
    for (std::size_t q = 0; q < np; ++q)
        out[q] = {acc[4 * q].value(), acc[4 * q + 1].value(), acc[4 * q + 2].value(), acc[4 * q + 3].value()};
    return out;
}

// Per segment.  Each row falls in one bucket: its code and its numerator and denominator flags.  The
// bucket holds, for every pair, a plain (protected, reference) partial that is flushed into Neumaier
// sums after kBlock rows of that bucket, which bounds the plain-sum error as in the whole-data case.
// The bucket is worked out once per row for all pairs; NaN weights are skipped.
template <Ratio R>
void segment_sums_chunk(const RowMasks& m, const WeightPair* pairs, std::size_t np, const std::int64_t* codes,
                        std::size_t k, PairSums* out, std::size_t* den_rows) {
    const std::size_t buckets = 4 * (k + 1);  // bucket 0-3: rows of no segment
    const std::size_t width = 2 * np;         // doubles per bucket
    std::vector<double> part(buckets * width, 0.0);
    std::vector<NeumaierSum> acc(buckets * width);
    std::vector<std::size_t> rows(buckets, 0);
    auto flush = [&](std::size_t b) {
        double* pb = part.data() + b * width;
        NeumaierSum* ab = acc.data() + b * width;
        for (std::size_t j = 0; j < width; ++j) {
            ab[j].add(pb[j]);
            pb[j] = 0.0;
        }
    };
    const std::uint8_t* act = R == Ratio::adverse_impact ? m.pos : m.act;
    for (std::size_t i = 0; i < m.n; ++i) {
        const std::uint64_t p = m.pos[i] & 1U;
        const std::uint64_t a = act[i] & 1U;
        const std::size_t b = 4 * static_cast<std::size_t>(codes[i] + 1) +
                              static_cast<std::size_t>(2 * numerator_bit<R>(p, a) + denominator_bit<R>(p, a));
        double* pb = part.data() + b * width;
        for (std::size_t q = 0; q < np; ++q) {
#if defined(__SSE2__)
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
        if ((++rows[b] & (kBlock - 1)) == 0) flush(b);
    }
    for (std::size_t b = 0; b < buckets; ++b) flush(b);
    // a NaN left in a sum (inf - inf) is filled with 0, like a sum without rows
    auto filled = [](double v) { return std::isnan(v) ? 0.0 : v; };
    for (std::size_t c = 0; c < k; ++c) {
        const std::size_t b0 = 4 * (c + 1);  // + 2 * numerator + denominator
        if (den_rows != nullptr) den_rows[c] = rows[b0 + 1] + rows[b0 + 3];
        auto at = [&](std::size_t nd, std::size_t q, std::size_t lane) {
            return acc[(b0 + nd) * width + 2 * q + lane].value();
        };
        for (std::size_t q = 0; q < np; ++q) {
            out[q * k + c] = {filled(at(2, q, 0) + at(3, q, 0)), filled(at(1, q, 0) + at(3, q, 0)),
                              filled(at(2, q, 1) + at(3, q, 1)), filled(at(1, q, 1) + at(3, q, 1))};
        }
    }
}

// Pairs are taken together as far as the per-bucket state stays small (many codes: fewer at a time).
template <Ratio R>
SegmentPairSums segment_sums_impl(const RowMasks& m, const std::vector<WeightPair>& pairs,
                                  const std::int64_t* codes, std::size_t k) {
    constexpr std::size_t kStateBudget = std::size_t{64} << 20;  // bytes
    const std::size_t per_pair = 4 * (k + 1) * 2 * (sizeof(double) + sizeof(NeumaierSum));
    const std::size_t chunk = std::max<std::size_t>(1, kStateBudget / per_pair);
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

void check_codes(const std::int64_t* codes, std::size_t n, std::size_t k) {
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] >= static_cast<std::int64_t>(k) || codes[i] < -1)
            throw std::invalid_argument("segment code out of range");
    }
}

// Open-addressing table from a key's bit pattern to a provisional code (order of first appearance).
class KeyTable {
public:
    KeyTable() : slots_(64, Slot{}), mask_(63) {}

    // The provisional code of `bits`, adding it when new.
    std::int64_t code_of(std::uint64_t bits, std::size_t row) {
        std::size_t h = hash(bits) & mask_;
        while (true) {
            Slot& s = slots_[h];
            if (s.code < 0) {
                s.bits = bits;
                s.code = static_cast<std::int64_t>(first_row.size());
                first_row.push_back(row);
                keys.push_back(bits);
                if (2 * first_row.size() > slots_.size()) grow();
                return static_cast<std::int64_t>(first_row.size()) - 1;
            }
            if (s.bits == bits) return s.code;
            h = (h + 1) & mask_;
        }
    }

    std::vector<std::size_t> first_row;  // per provisional code
    std::vector<std::uint64_t> keys;     // per provisional code

private:
    struct Slot {
        std::uint64_t bits = 0;
        std::int64_t code = -1;
    };
    static std::size_t hash(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.code < 0) continue;
            std::size_t h = hash(s.bits) & mask_;
            while (slots_[h].code >= 0) h = (h + 1) & mask_;
            slots_[h] = s;
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_;
};

// Codes by first appearance, then renumbered in ascending key order.
template <class T, class ToBits, class Less>
KeyCodes code_keys_impl(const T* keys, std::size_t n, ToBits to_bits, Less less) {
    KeyTable table;
    KeyCodes out;
    out.codes.resize(n);
    bool have_last = false;
    std::uint64_t last_bits = 0;
    std::int64_t last_code = -1;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits = 0;
        if (!to_bits(keys[i], bits)) {
            out.codes[i] = -1;
            continue;
        }
        if (!have_last || bits != last_bits) {  // runs of one key are common
            last_code = table.code_of(bits, i);
            last_bits = bits;
            have_last = true;
        }
        out.codes[i] = last_code;
    }
    const std::size_t k = table.first_row.size();
    std::vector<std::size_t> order(k);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return less(table.keys[a], table.keys[b]);
    });
    std::vector<std::int64_t> rank(k);
    out.first_row.resize(k);
    for (std::size_t r = 0; r < k; ++r) {
        rank[order[r]] = static_cast<std::int64_t>(r);
        out.first_row[r] = table.first_row[order[r]];
    }
    for (std::int64_t& c : out.codes) {
        if (c >= 0) c = rank[static_cast<std::size_t>(c)];
    }
    out.k = k;
    return out;
}

// Keys that are whole numbers in a short span (the usual segment numbers) are coded through a table
// indexed by key - least key, which is in ascending key order by construction.  `offset(i, off)` gives
// -1 for a missing key, 0 for a key the table cannot take, 1 with off in [0, span).
template <class Offset>
bool code_dense(std::size_t n, std::size_t span, Offset offset, KeyCodes& out) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> first(span, none);
    out.codes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t off = 0;
        const int state = offset(i, off);
        if (state == 0) return false;
        if (state < 0) {
            out.codes[i] = -1;
            continue;
        }
        out.codes[i] = static_cast<std::int64_t>(off);
        if (first[off] == none) first[off] = i;
    }
    std::vector<std::int64_t> rank(span, -1);
    out.first_row.clear();
    for (std::size_t off = 0; off < span; ++off) {
        if (first[off] == none) continue;
        rank[off] = static_cast<std::int64_t>(out.first_row.size());
        out.first_row.push_back(first[off]);
    }
    out.k = out.first_row.size();
    if (out.k != span) {  // gaps in the span: renumber
        for (std::int64_t& c : out.codes) {
            if (c >= 0) c = rank[static_cast<std::size_t>(c)];
        }
    }
    return true;
}

std::size_t dense_limit(std::size_t n) { return std::min<std::size_t>(std::max<std::size_t>(n, 4096), std::size_t{1} << 26); }

double double_of(std::uint64_t bits) {
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

MetricValue ratio_of(const PairSums& s) {
    if (s.pro_num == 0.0 || s.ref_num == 0.0) return {true, 0.0};
    return {false, (s.pro_num / s.pro_den) / (s.ref_num / s.ref_den)};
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

KeyCodes code_keys(const double* keys, std::size_t n) {
    // least and greatest key in four independent lanes; NaN compares false and is left out
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lanes_lo[4] = {inf, inf, inf, inf}, lanes_hi[4] = {-inf, -inf, -inf, -inf};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t l = 0; l < 4; ++l) {
            const double v = keys[i + l];
            lanes_lo[l] = v < lanes_lo[l] ? v : lanes_lo[l];
            lanes_hi[l] = v > lanes_hi[l] ? v : lanes_hi[l];
        }
    }
    for (; i < n; ++i) {
        lanes_lo[0] = keys[i] < lanes_lo[0] ? keys[i] : lanes_lo[0];
        lanes_hi[0] = keys[i] > lanes_hi[0] ? keys[i] : lanes_hi[0];
    }
    const double lo = std::min(std::min(lanes_lo[0], lanes_lo[1]), std::min(lanes_lo[2], lanes_lo[3]));
    const double hi = std::max(std::max(lanes_hi[0], lanes_hi[1]), std::max(lanes_hi[2], lanes_hi[3]));
    constexpr double kExact = 4503599627370496.0;  // 2^52: whole numbers and their differences are exact
    if (lo <= hi && lo > -kExact && hi < kExact && hi - lo < static_cast<double>(dense_limit(n))) {
        const auto least = static_cast<std::int64_t>(std::floor(lo));
        auto offset = [&](std::size_t i, std::size_t& off) {
            const double v = keys[i];
            if (v != v) return -1;
            const auto whole = static_cast<std::int64_t>(v);
            if (static_cast<double>(whole) != v) return 0;  // -0.0 and 0.0 are one key
            off = static_cast<std::size_t>(whole - least);
            return 1;
        };
        KeyCodes out;
        if (code_dense(n, static_cast<std::size_t>(std::floor(hi) - std::floor(lo)) + 1, offset, out)) return out;
    }
    auto to_bits = [](double d, std::uint64_t& bits) {
        if (std::isnan(d)) return false;
        if (d == 0.0) d = 0.0;  // -0.0 and 0.0 are one key
        std::memcpy(&bits, &d, sizeof bits);
        return true;
    };
    auto less = [](std::uint64_t a, std::uint64_t b) { return double_of(a) < double_of(b); };
    return code_keys_impl(keys, n, to_bits, less);
}

KeyCodes code_keys(const std::int64_t* keys, std::size_t n) {
    if (n > 0) {
        std::int64_t lo = keys[0], hi = keys[0];
        for (std::size_t i = 1; i < n; ++i) {
            lo = std::min(lo, keys[i]);
            hi = std::max(hi, keys[i]);
        }
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);  // no overflow
        if (span < dense_limit(n)) {
            auto offset = [&](std::size_t i, std::size_t& off) {
                off = static_cast<std::size_t>(static_cast<std::uint64_t>(keys[i]) - static_cast<std::uint64_t>(lo));
                return 1;
            };
            KeyCodes out;
            code_dense(n, static_cast<std::size_t>(span) + 1, offset, out);
            return out;
        }
    }
    auto to_bits = [](std::int64_t v, std::uint64_t& bits) {
        bits = static_cast<std::uint64_t>(v);
        return true;
    };
    auto less = [](std::uint64_t a, std::uint64_t b) {
        return static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b);
    };
    return code_keys_impl(keys, n, to_bits, less);
}

std::vector<std::size_t> first_rows(const std::int64_t* codes, std::size_t n, std::size_t k) {
    check_codes(codes, n, k);
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> first(k, none);
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] < 0) continue;
        std::size_t& f = first[static_cast<std::size_t>(codes[i])];
        if (f == none) f = i;
    }
    for (std::size_t f : first) {
        if (f == none) throw std::invalid_argument("segment code without a row");
    }
    return first;
}

bool one_label_per_code(const KeyCodes& keys, const double* labels) {
    for (std::size_t i = 0; i < keys.codes.size(); ++i) {
        const std::int64_t c = keys.codes[i];
        if (c < 0) continue;
        const double l = labels[i];
        const double f = labels[keys.first_row[static_cast<std::size_t>(c)]];
        if (!(l == f || (std::isnan(l) && std::isnan(f)))) return false;
    }
    return true;
}

}  // namespace zelqa::core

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

template <Ratio R>
inline bool in_numerator(bool pos, bool act) {
    switch (R) {
        case Ratio::precision: return pos && act;
        case Ratio::negative_predictive_value: return !pos && !act;
        case Ratio::true_negative_rate: return !pos && !act;
        case Ratio::recall: return pos && act;
        case Ratio::false_positive_rate: return pos && !act;
        case Ratio::false_negative_rate: return !pos && act;
        case Ratio::adverse_impact: return pos;
    }
    return false;
}

template <Ratio R>
inline bool in_denominator(bool pos, bool act) {
    switch (R) {
        case Ratio::precision: return pos;
        case Ratio::negative_predictive_value: return !pos;
        case Ratio::true_negative_rate: return !act;
        case Ratio::recall: return act;
        case Ratio::false_positive_rate: return !act;
        case Ratio::false_negative_rate: return act;
        case Ratio::adverse_impact: return true;
    }
    return false;
}

// w where `on`, else +0.0, without a branch (the masks are random; a NaN weight on a row left out must
// not reach the sum, so this is a select, not a product).
inline double keep(bool on, double w) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &w, sizeof bits);
    bits &= std::uint64_t{0} - static_cast<std::uint64_t>(on);
    double out = 0.0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// The same predicates on 0/1 integers.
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

template <Ratio R>
PairSums pair_sums_impl(const RowMasks& m, const double* pro, const double* ref) {
    NeumaierSum pro_num, pro_den, ref_num, ref_den;
    const std::uint8_t* act = m.act;
    // per block: the masks widened to 64-bit words first, so the sums below run as plain vector code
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
        const BlockSums b = masked_block_sums(pro + start, ref + start, num, den, len);
        pro_num.add(b.pn);
        pro_den.add(b.pd);
        ref_num.add(b.rn);
        ref_den.add(b.rd);
    }
    return {pro_num.value(), pro_den.value(), ref_num.value(), ref_den.value()};
}

// Per code, NaN weights skipped.  Plain per-code partials are flushed into Neumaier sums after kBlock
// rows of that code, which bounds the plain-sum error as in the whole-data case.
template <Ratio R>
SegmentPairSums segment_sums_impl(const RowMasks& m, const double* pro, const double* ref,
                                  const std::int64_t* codes, std::size_t k) {
    struct Partial {
        double pn = 0.0, pd = 0.0, rn = 0.0, rd = 0.0;
        std::size_t rows = 0;
    };
    std::vector<Partial> part(k);
    std::vector<NeumaierSum> acc(4 * k);
    SegmentPairSums out;
    out.den_rows.assign(k, 0);
    auto flush = [&](std::size_t c) {
        Partial& p = part[c];
        acc[4 * c].add(p.pn);
        acc[4 * c + 1].add(p.pd);
        acc[4 * c + 2].add(p.rn);
        acc[4 * c + 3].add(p.rd);
        p = Partial{};
    };
    const std::uint8_t* act = m.act;
    for (std::size_t i = 0; i < m.n; ++i) {
        const std::int64_t code = codes[i];
        if (code < 0) continue;
        const auto c = static_cast<std::size_t>(code);
        const bool p = m.pos[i] != 0;
        const bool a = R != Ratio::adverse_impact && act[i] != 0;
        const bool num = in_numerator<R>(p, a);
        const bool den = in_denominator<R>(p, a);
        const double wp = pro[i];
        const double wr = ref[i];
        const bool wp_ok = wp == wp;  // not NaN
        const bool wr_ok = wr == wr;
        Partial& s = part[c];
        s.pn += keep(num & wp_ok, wp);
        s.rn += keep(num & wr_ok, wr);
        s.pd += keep(den & wp_ok, wp);
        s.rd += keep(den & wr_ok, wr);
        out.den_rows[c] += static_cast<std::size_t>(den);
        if (++s.rows == kBlock) flush(c);
    }
    out.sums.resize(k);
    for (std::size_t c = 0; c < k; ++c) {
        flush(c);
        // a NaN left in a sum (inf - inf) is filled with 0, like a sum without rows
        auto filled = [](double v) { return std::isnan(v) ? 0.0 : v; };
        out.sums[c] = {filled(acc[4 * c].value()), filled(acc[4 * c + 1].value()),
                       filled(acc[4 * c + 2].value()), filled(acc[4 * c + 3].value())};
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

PairSums pair_sums(Ratio ratio, const RowMasks& masks, const double* pro, const double* ref) {
    check_masks(ratio, masks);
    switch (ratio) {
        case Ratio::precision: return pair_sums_impl<Ratio::precision>(masks, pro, ref);
        case Ratio::negative_predictive_value:
            return pair_sums_impl<Ratio::negative_predictive_value>(masks, pro, ref);
        case Ratio::true_negative_rate: return pair_sums_impl<Ratio::true_negative_rate>(masks, pro, ref);
        case Ratio::recall: return pair_sums_impl<Ratio::recall>(masks, pro, ref);
        case Ratio::false_positive_rate: return pair_sums_impl<Ratio::false_positive_rate>(masks, pro, ref);
        case Ratio::false_negative_rate: return pair_sums_impl<Ratio::false_negative_rate>(masks, pro, ref);
        case Ratio::adverse_impact: return pair_sums_impl<Ratio::adverse_impact>(masks, pro, ref);
    }
    return {};
}

SegmentPairSums segment_pair_sums(Ratio ratio, const RowMasks& m, const double* pro, const double* ref,
                                  const std::int64_t* codes, std::size_t k) {
    check_masks(ratio, m);
    check_codes(codes, m.n, k);
    switch (ratio) {
        case Ratio::precision: return segment_sums_impl<Ratio::precision>(m, pro, ref, codes, k);
        case Ratio::negative_predictive_value:
            return segment_sums_impl<Ratio::negative_predictive_value>(m, pro, ref, codes, k);
        case Ratio::true_negative_rate:
            return segment_sums_impl<Ratio::true_negative_rate>(m, pro, ref, codes, k);
        case Ratio::recall: return segment_sums_impl<Ratio::recall>(m, pro, ref, codes, k);
        case Ratio::false_positive_rate:
            return segment_sums_impl<Ratio::false_positive_rate>(m, pro, ref, codes, k);
        case Ratio::false_negative_rate:
            return segment_sums_impl<Ratio::false_negative_rate>(m, pro, ref, codes, k);
        case Ratio::adverse_impact: return segment_sums_impl<Ratio::adverse_impact>(m, pro, ref, codes, k);
    }
    return {};
}

KeyCodes code_keys(const double* keys, std::size_t n) {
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

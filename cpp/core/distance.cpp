#include "core/distance.hpp"

#include "core/compensated_sum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace zelqa::core {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double as_double(std::size_t n) { return static_cast<double>(n); }

// Samples are sorted as unsigned keys whose order is the order of the doubles: radix sorting beats a
// comparison sort severalfold on large samples, and the merged walks compare keys directly.
using Key = std::uint64_t;
constexpr Key kSignBit = Key{1} << 63;

Key key_of(double v) {
    v += 0.0;  // -0.0 becomes 0.0: equal doubles get equal keys
    Key bits;
    std::memcpy(&bits, &v, sizeof bits);
    // negative: flip every bit (reverses their order); otherwise set the sign bit
    return bits ^ ((Key{0} - (bits >> 63)) | kSignBit);
}

double value_of(Key key) {
    const Key bits = key ^ (((key >> 63) - Key{1}) | kSignBit);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Below this size a comparison sort is faster than the radix passes.
constexpr std::size_t kRadixFrom = 1024;

// LSD radix sort on 11-bit digits: the digit counts of every pass, gathered in one pass over the keys.
class RadixCounts {
public:
    static constexpr unsigned kBits = 11;
    static constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    static constexpr unsigned kPasses = (64 + kBits - 1) / kBits;

    RadixCounts() : counts_(kPasses * kBuckets, 0) {}
    void add(Key k) {
        for (unsigned p = 0; p < kPasses; ++p) ++counts_[p * kBuckets + digit(k, p)];
    }
    // Sorts keys[0, n) (counted with add); a digit that every key shares takes no pass.
    void sort(Key* keys, std::size_t n) {
        std::vector<Key> buffer(n);
        Key* src = keys;
        Key* dst = buffer.data();
        for (unsigned p = 0; p < kPasses; ++p) {
            std::size_t* offsets = counts_.data() + p * kBuckets;
            if (offsets[digit(src[0], p)] == n) continue;
            std::size_t total = 0;
            for (std::size_t b = 0; b < kBuckets; ++b) {
                const std::size_t c = offsets[b];
                offsets[b] = total;
                total += c;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const Key k = src[i];
                dst[offsets[digit(k, p)]++] = k;
            }
            std::swap(src, dst);
        }
        if (src != keys) std::copy(src, src + n, keys);
    }

private:
    static std::size_t digit(Key k, unsigned pass) {
        return static_cast<std::size_t>((k >> (pass * kBits)) & (kBuckets - 1));
    }
    std::vector<std::size_t> counts_;
};

void sort_keys(Key* keys, std::size_t n) {
    if (n < kRadixFrom) {
        std::sort(keys, keys + n);
        return;
    }
    RadixCounts counts;
    for (std::size_t i = 0; i < n; ++i) counts.add(keys[i]);
    counts.sort(keys, n);
}

// Above every value's key (all its bits set would be a NaN, and NaN is left out).
constexpr Key kSentinel = ~Key{0};

// The non-NaN values of a sample as sorted keys, followed by one kSentinel.
struct SortedSample {
    std::vector<Key> keys;
    std::size_t size() const { return keys.size() - 1; }
    bool empty() const { return keys.size() == 1; }
    double operator[](std::size_t i) const { return value_of(keys[i]); }
};

SortedSample sorted_sample(const double* x, std::size_t n) {
    SortedSample s;
    s.keys.reserve(n + 1);
    if (n < kRadixFrom) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isnan(x[i])) s.keys.push_back(key_of(x[i]));
        }
        std::sort(s.keys.begin(), s.keys.end());
    } else {
        RadixCounts counts;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(x[i])) continue;
            const Key k = key_of(x[i]);
            s.keys.push_back(k);
            counts.add(k);
        }
        if (s.keys.size() >= kRadixFrom) {
            counts.sort(s.keys.data(), s.keys.size());
        } else {
            std::sort(s.keys.begin(), s.keys.end());
        }
    }
    s.keys.push_back(kSentinel);
    return s;
}

// Walks the merged values of two sorted, non-empty samples in one branch-free pass.  After each
// value v it calls step(v, next, boundary, gap): next is the value the walk takes next (only
// meaningful before the last value), boundary whether next differs from v, and gap = |i nb - j na|
// with i, j the counts of a and b values at or below v, so that |F1 - F2| = gap / (na nb) just right
// of v at a boundary.  gap is a whole number up to na nb, exact in a double below 2^53.  The last
// value, where F1 = F2 = 1, is left out.
template <class Step>
void walk_merged(const SortedSample& a, const SortedSample& b, Step step) {
    const double na = as_double(a.size());
    const double nb = as_double(b.size());
    const Key* pa = a.keys.data();
    const Key* pb = b.keys.data();
    std::size_t i = 0;
    std::size_t j = 0;
    double difference = 0.0;  // i nb - j na
    const std::size_t steps = a.size() + b.size() - 1;
    for (std::size_t s = 0; s < steps; ++s) {
        const Key ka = pa[i];
        const Key kb = pb[j];
        const bool take_a = ka <= kb;
        const Key v = take_a ? ka : kb;
        i += take_a;
        j += !take_a;
        difference += take_a ? nb : -na;
        const Key next = std::min(pa[i], pb[j]);
        step(v, next, next != v, std::fabs(difference));
    }
}

// numpy.quantile's default ("linear"): the position (n - 1) q between the order statistics lo and
// hi = lo + 1 (or both n - 1 at the top), t the fraction.
struct QuantilePosition {
    std::size_t lo = 0;
    std::size_t hi = 0;
    double t = 0.0;
};

QuantilePosition quantile_position(std::size_t n, double q) {
    const double virtual_index = as_double(n - 1) * q;
    QuantilePosition pos{n - 1, n - 1, 0.0};
    if (virtual_index < as_double(n - 1)) {
        pos.lo = static_cast<std::size_t>(std::floor(virtual_index));
        pos.hi = pos.lo + 1;
    }
    pos.t = virtual_index - std::floor(virtual_index);
    return pos;
}

// numpy's interpolation between the order statistics a <= b.  Where an end point is infinite, the
// interpolation's limit replaces numpy's inf - inf = NaN (NaN is left only between -inf and +inf).
double interpolate(double a, double b, double t) {
    if (a == b || t == 0.0) return a;
    if (std::isinf(a) || std::isinf(b)) {
        if (std::isinf(a) && std::isinf(b)) return kNaN;
        return std::isinf(a) ? a : b;
    }
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// Below this size the quantiles come from a full sort.
constexpr std::size_t kSelectFrom = std::size_t{1} << 14;

// Linear quantiles of the non-NaN values of x at `qs`, into `out`; false when no value is left.
// Large samples are not sorted: one pass counts the keys by their top 16 bits, a second gathers the
// keys of the few buckets that hold a wanted order statistic, and only those are sorted.
template <std::size_t Q>
bool linear_quantiles(const double* x, std::size_t n, const std::array<double, Q>& qs, std::array<double, Q>& out) {
    if (n < kSelectFrom) {
        const SortedSample sorted = sorted_sample(x, n);
        if (sorted.empty()) return false;
        for (std::size_t k = 0; k < Q; ++k) {
            const QuantilePosition pos = quantile_position(sorted.size(), qs[k]);
            out[k] = interpolate(sorted[pos.lo], sorted[pos.hi], pos.t);
        }
        return true;
    }

    constexpr unsigned kShift = 48;
    constexpr std::size_t kBuckets = std::size_t{1} << (64 - kShift);
    std::vector<std::size_t> counts(kBuckets, 0);
    std::size_t valid = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i])) continue;
        ++counts[key_of(x[i]) >> kShift];
        ++valid;
    }
    if (valid == 0) return false;

    std::array<QuantilePosition, Q> positions;
    std::vector<std::size_t> ranks;
    for (std::size_t k = 0; k < Q; ++k) {
        positions[k] = quantile_position(valid, qs[k]);
        ranks.push_back(positions[k].lo);
        ranks.push_back(positions[k].hi);
    }
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());

    // the bucket of each wanted rank, and the rank of its first key
    constexpr std::uint8_t kNoSlot = 0xff;
    std::vector<std::uint8_t> slot_of(kBuckets, kNoSlot);
    std::vector<std::size_t> slot_start;
    std::vector<std::vector<Key>> slot_keys;
    std::vector<std::size_t> rank_slot(ranks.size());
    std::size_t start = 0;
    std::size_t r = 0;
    for (std::size_t b = 0; b < kBuckets && r < ranks.size(); ++b) {
        const std::size_t end = start + counts[b];
        for (; r < ranks.size() && ranks[r] < end; ++r) {
            if (slot_of[b] == kNoSlot) {
                slot_of[b] = static_cast<std::uint8_t>(slot_start.size());
                slot_start.push_back(start);
                slot_keys.emplace_back();
                slot_keys.back().reserve(counts[b]);
            }
            rank_slot[r] = slot_of[b];
        }
        start = end;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(x[i])) continue;
        const Key key = key_of(x[i]);
        const std::uint8_t s = slot_of[key >> kShift];
        if (s != kNoSlot) slot_keys[s].push_back(key);
    }
    for (std::vector<Key>& keys : slot_keys) {
        // a bucket that one value fills (the zeros of a zero-inflated sample) is in order already; on
        // other data the look stops at the first pair
        if (std::adjacent_find(keys.begin(), keys.end(), std::not_equal_to<Key>()) == keys.end()) continue;
        sort_keys(keys.data(), keys.size());
    }
    auto value_at = [&](std::size_t rank) {
        const std::size_t at =
            static_cast<std::size_t>(std::lower_bound(ranks.begin(), ranks.end(), rank) - ranks.begin());
        const std::size_t s = rank_slot[at];
        return value_of(slot_keys[s][rank - slot_start[s]]);
    };
    for (std::size_t k = 0; k < Q; ++k) {
        out[k] = interpolate(value_at(positions[k].lo), value_at(positions[k].hi), positions[k].t);
    }
    return true;
}

// Counts the non-NaN values of x per bin; bin k holds edges[k-1] <= v < edges[k].  The bin is the
// number of edges at or below the value; unused edges are NaN, which no value reaches, so the inner
// loop has a fixed length and no branch.  With `Masses`, per bin also how many values equal its lower
// edge where that edge is a point mass: lower_mass[k] is edges[k-1] then, NaN otherwise (no value
// equals NaN); one comparison more per value, however many masses there are.  Returns the number of
// values counted.
template <bool Masses, std::size_t E>
std::size_t count_bins(const double* x, std::size_t n, const std::array<double, E>& padded_edges,
                       const std::array<double, E + 1>& lower_mass, std::array<std::size_t, E + 1>& bins,
                       std::array<std::size_t, E + 1>& at_mass) {
    std::size_t valid = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        std::size_t bin = 0;
        for (const double e : padded_edges) bin += static_cast<std::size_t>(v >= e);
        const auto present = static_cast<std::size_t>(!std::isnan(v));
        bins[bin] += present;
        if constexpr (Masses) at_mass[bin] += static_cast<std::size_t>(v == lower_mass[bin]);
        valid += present;
    }
    return valid;
}

double psi_term(double p, double q) {
    p = std::max(p, kPsiFloor);
    q = std::max(q, kPsiFloor);
    return (p - q) * std::log(p / q);
}

// The PSI term of a bin that holds a of x1's na values and b of x2's nb values.
double psi_term_of_counts(std::size_t a, double na, std::size_t b, double nb) {
    return psi_term(as_double(a) / na, as_double(b) / nb);
}

struct CategoryCounts {
    std::vector<std::size_t> first;
    std::vector<std::size_t> second;
    std::size_t n1 = 0;
    std::size_t n2 = 0;
};

std::size_t count_codes(const std::int64_t* c, std::size_t n, std::vector<std::size_t>& counts) {
    std::size_t valid = 0;
    const auto k = static_cast<std::int64_t>(counts.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t code = c[i];
        if (code >= 0 && code < k) {
            ++counts[static_cast<std::size_t>(code)];
            ++valid;
        }
    }
    return valid;
}

CategoryCounts count_categories(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2, std::size_t n2,
                                std::size_t n_categories) {
    CategoryCounts counts;
    counts.first.assign(n_categories, 0);
    counts.second.assign(n_categories, 0);
    counts.n1 = count_codes(c1, n1, counts.first);
    counts.n2 = count_codes(c2, n2, counts.second);
    return counts;
}

// Calls f(p_k, q_k) for every category; false when a sample is empty.
template <class F>
bool for_each_proportion(const CategoryCounts& counts, F f) {
    if (counts.n1 == 0 || counts.n2 == 0) return false;
    const double n1 = as_double(counts.n1);
    const double n2 = as_double(counts.n2);
    for (std::size_t k = 0; k < counts.first.size(); ++k) {
        f(as_double(counts.first[k]) / n1, as_double(counts.second[k]) / n2);
    }
    return true;
}

}  // namespace

double wasserstein1(const double* x1, std::size_t n1, const double* x2, std::size_t n2) {
    const SortedSample a = sorted_sample(x1, n1);
    const SortedSample b = sorted_sample(x2, n2);
    if (a.empty() || b.empty()) return kNaN;
    // the integral of |F1 - F2|, in units of 1 / (na nb)
    NeumaierSum sum;
    walk_merged(a, b, [&sum](Key v, Key next, bool boundary, double gap) {
        // within a run of equal values nothing is added; nor where F1 = F2, even over an infinite
        // interval
        const double width = value_of(next) - value_of(v);
        sum.add(boundary && gap != 0.0 ? gap * width : 0.0);
    });
    return sum.value() / (as_double(a.size()) * as_double(b.size()));
}

double ks_statistic(const double* x1, std::size_t n1, const double* x2, std::size_t n2) {
    const SortedSample a = sorted_sample(x1, n1);
    const SortedSample b = sorted_sample(x2, n2);
    if (a.empty() || b.empty()) return kNaN;
    double sup = 0.0;
    walk_merged(a, b, [&sup](Key, Key, bool boundary, double gap) { sup = std::max(sup, boundary ? gap : 0.0); });
    return sup / (as_double(a.size()) * as_double(b.size()));
}

double psi_numerical(const double* x1, std::size_t n1, const double* x2, std::size_t n2) {
    static constexpr std::array<double, 9> kQuantiles = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    std::array<double, kQuantiles.size()> quantiles{};
    if (!linear_quantiles(x1, n1, kQuantiles, quantiles)) return kNaN;

    std::array<double, kQuantiles.size()> deciles{};
    std::size_t n_deciles = 0;
    for (const double e : quantiles) {
        if (!std::isnan(e)) deciles[n_deciles++] = e + 0.0;
    }
    std::sort(deciles.data(), deciles.data() + n_deciles);

    // The edges are the distinct deciles.  A value that two or more deciles fall on holds at least a
    // tenth of x1 (the zeros of a zero-inflated feature): sharing a bin with the values above it, a
    // change of its share would go unseen, so it gets a bin [v, v] of its own, split off the bin that
    // starts at v.
    std::array<double, kQuantiles.size()> edges;
    edges.fill(kNaN);
    std::array<double, kQuantiles.size() + 1> lower_mass;
    lower_mass.fill(kNaN);
    std::size_t n_edges = 0;
    bool has_mass = false;
    for (std::size_t k = 0; k < n_deciles; ++k) {
        if (n_edges > 0 && deciles[k] == edges[n_edges - 1]) {
            lower_mass[n_edges] = edges[n_edges - 1];
            has_mass = true;
        } else {
            edges[n_edges++] = deciles[k];
        }
    }

    std::array<std::size_t, kQuantiles.size() + 1> first{};
    std::array<std::size_t, kQuantiles.size() + 1> second{};
    std::array<std::size_t, kQuantiles.size() + 1> first_at_mass{};
    std::array<std::size_t, kQuantiles.size() + 1> second_at_mass{};
    std::size_t valid1 = 0;
    std::size_t valid2 = 0;
    if (has_mass) {
        valid1 = count_bins<true>(x1, n1, edges, lower_mass, first, first_at_mass);
        valid2 = count_bins<true>(x2, n2, edges, lower_mass, second, second_at_mass);
    } else {
        valid1 = count_bins<false>(x1, n1, edges, lower_mass, first, first_at_mass);
        valid2 = count_bins<false>(x2, n2, edges, lower_mass, second, second_at_mass);
    }
    if (valid2 == 0) return kNaN;

    const double na = as_double(valid1);
    const double nb = as_double(valid2);
    NeumaierSum sum;
    for (std::size_t k = 0; k < first.size(); ++k) {
        // an empty bin past the used edges gives (1e-4 - 1e-4) ln 1 = 0
        if (std::isnan(lower_mass[k])) {
            sum.add(psi_term_of_counts(first[k], na, second[k], nb));
            continue;
        }
        sum.add(psi_term_of_counts(first_at_mass[k], na, second_at_mass[k], nb));  // [m, m]
        sum.add(psi_term_of_counts(first[k] - first_at_mass[k], na, second[k] - second_at_mass[k], nb));
    }
    return sum.value();
}

double total_variation(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2, std::size_t n2,
                       std::size_t n_categories) {
    NeumaierSum sum;
    const auto counts = count_categories(c1, n1, c2, n2, n_categories);
    if (!for_each_proportion(counts, [&sum](double p, double q) { sum.add(std::fabs(p - q)); })) {
        return kNaN;
    }
    return 0.5 * sum.value();
}

double max_proportion_difference(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2, std::size_t n2,
                                 std::size_t n_categories) {
    double sup = 0.0;
    const auto counts = count_categories(c1, n1, c2, n2, n_categories);
    if (!for_each_proportion(counts, [&sup](double p, double q) { sup = std::max(sup, std::fabs(p - q)); })) {
        return kNaN;
    }
    return sup;
}

double psi_categorical(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2, std::size_t n2,
                       std::size_t n_categories) {
    NeumaierSum sum;
    const auto counts = count_categories(c1, n1, c2, n2, n_categories);
    if (!for_each_proportion(counts, [&sum](double p, double q) { sum.add(psi_term(p, q)); })) {
        return kNaN;
    }
    return sum.value();
}

double numerical_distance(DistanceMethod method, const double* x1, std::size_t n1, const double* x2, std::size_t n2) {
    switch (method) {
        case DistanceMethod::WD1: return wasserstein1(x1, n1, x2, n2);
        case DistanceMethod::KS: return ks_statistic(x1, n1, x2, n2);
        case DistanceMethod::PSI: break;
    }
    return psi_numerical(x1, n1, x2, n2);
}

double categorical_distance(DistanceMethod method, const std::int64_t* c1, std::size_t n1, const std::int64_t* c2,
                            std::size_t n2, std::size_t n_categories) {
    switch (method) {
        case DistanceMethod::WD1: return total_variation(c1, n1, c2, n2, n_categories);
        case DistanceMethod::KS: return max_proportion_difference(c1, n1, c2, n2, n_categories);
        case DistanceMethod::PSI: break;
    }
    return psi_categorical(c1, n1, c2, n2, n_categories);
}

template <class Index>
std::size_t rows_with_weight_one(const double* weights, std::size_t n, Index* rows) {
    // Every row is written, and the count moves on only for a member: no branch per row.  1.0 has
    // one encoding, so comparing the bits decides weight == 1.0 in fewer steps than a float compare.
    constexpr std::uint64_t kOne = 0x3FF0000000000000;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, weights + i, sizeof bits);
        rows[count] = static_cast<Index>(i);
        count += static_cast<std::size_t>(bits == kOne);
    }
    return count;
}

namespace {

// Rows per block of the column: 32 KB of doubles, read from memory once and then from cache by
// every list.
constexpr std::size_t kGatherBlock = 4096;

// Copies the list's elements at rows below `end`, from position `at` on; returns the next position.
template <std::size_t Item, class Index>
std::size_t gather_block(const unsigned char* column, std::ptrdiff_t stride, std::size_t item, RowList<Index> list,
                         std::size_t at, std::size_t end, unsigned char* out) {
    // a fixed Item makes each copy one load and one store
    const std::size_t size = Item == 0 ? item : Item;
    for (; at < list.size && static_cast<std::size_t>(list.rows[at]) < end; ++at) {
        std::memcpy(out + at * size, column + static_cast<std::ptrdiff_t>(list.rows[at]) * stride, size);
    }
    return at;
}

template <std::size_t Item, class Index>
void gather_blocks(const unsigned char* column, std::ptrdiff_t stride, std::size_t item, std::size_t n_rows,
                   const RowList<Index>* lists, unsigned char* const* outputs, std::size_t n_lists) {
    std::vector<std::size_t> at(n_lists, 0);
    for (std::size_t begin = 0; begin < n_rows; begin += kGatherBlock) {
        const std::size_t end = std::min(n_rows, begin + kGatherBlock);
        for (std::size_t l = 0; l < n_lists; ++l) {
            at[l] = gather_block<Item>(column, stride, item, lists[l], at[l], end, outputs[l]);
        }
    }
}

}  // namespace

template <class Index>
void gather_rows(const unsigned char* column, std::ptrdiff_t stride, std::size_t item, std::size_t n_rows,
                 const RowList<Index>* lists, unsigned char* const* outputs, std::size_t n_lists) {
    switch (item) {
        case 8: return gather_blocks<8>(column, stride, item, n_rows, lists, outputs, n_lists);
        case 4: return gather_blocks<4>(column, stride, item, n_rows, lists, outputs, n_lists);
        case 1: return gather_blocks<1>(column, stride, item, n_rows, lists, outputs, n_lists);
        default: return gather_blocks<0>(column, stride, item, n_rows, lists, outputs, n_lists);
    }
}

template std::size_t rows_with_weight_one<std::uint32_t>(const double*, std::size_t, std::uint32_t*);
template std::size_t rows_with_weight_one<std::uint64_t>(const double*, std::size_t, std::uint64_t*);
template void gather_rows<std::uint32_t>(const unsigned char*, std::ptrdiff_t, std::size_t, std::size_t,
                                         const RowList<std::uint32_t>*, unsigned char* const*, std::size_t);
template void gather_rows<std::uint64_t>(const unsigned char*, std::ptrdiff_t, std::size_t, std::size_t,
                                         const RowList<std::uint64_t>*, unsigned char* const*, std::size_t);

}  // namespace zelqa::core

// Equal-count bins by selection instead of a full sort.
//
// Only the rows whose rank decides a run boundary need their exact rank.  Every value maps to an
// unsigned key with the same order.  One pass counts the rows per bucket (buckets are equal slices of
// the value range, so each bucket covers a known range of ranks); a bucket whose ranks lie in one bin
// hands that bin to its rows directly, and only the rows of the few buckets that straddle a run boundary
// go on, in row order, to the same step on their own narrower range, until they are few (sorted by
// (key, row)) or all equal (row order is rank order).  The bins are those of a stable sort of every row
// by value, at a fraction of its cost: the bucket tables stay in the first-level cache.
#include "core/binning.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zelqa::core {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kMissingKey = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kMaxBuckets = 4096;
constexpr std::size_t kSortBelow = 48;

// Order-preserving keys.  -0.0 and 0.0 are equal numbers and share a key, so their rows keep row order.
struct DoubleKey {
    static constexpr bool floating = true;
    static bool missing(double v) { return std::isnan(v); }
    static std::uint64_t key(double v) {
        if (v == 0.0) v = 0.0;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;  // +inf: 0xFFF0..., never kMissingKey
    }
};
struct Int64Key {
    static constexpr bool floating = false;
    static bool missing(std::int64_t) { return false; }
    static std::uint64_t key(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ kSignBit; }
};
struct UInt64Key {
    static constexpr bool floating = false;
    static bool missing(std::uint64_t) { return false; }
    static std::uint64_t key(std::uint64_t v) { return v; }
};

double double_of_key(std::uint64_t key) {
    const std::uint64_t bits = (key & kSignBit) != 0 ? key ^ kSignBit : ~key;
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// (key, row): unique per row, so sorting by it is the stable order.
struct Ranked {
    std::uint64_t key;
    std::size_t row;
    bool operator<(const Ranked& o) const { return key < o.key || (key == o.key && row < o.row); }
};

int bit_width(std::uint64_t x) {
    int w = 0;
    while (x != 0) {
        ++w;
        x >>= 1;
    }
    return w;
}

// The key range of a set of rows, and for floats the range of its finite values.
struct Range {
    std::uint64_t kmin = kMissingKey, kmax = 0;
    double vmin = std::numeric_limits<double>::infinity(), vmax = -std::numeric_limits<double>::infinity();
    void add(std::uint64_t key, bool floating) { add_value(floating ? double_of_key(key) : 0.0, key, floating); }
    template <class T>
    void add_value(T value, std::uint64_t key, bool floating) {
        kmin = std::min(kmin, key);
        kmax = std::max(kmax, key);
        if (floating) {
            const auto v = static_cast<double>(value);
            if (std::isfinite(v)) {
                vmin = std::min(vmin, v);
                vmax = std::max(vmax, v);
            }
        }
    }
};

// Maps keys in [kmin, kmax] onto buckets 0 .. count-1, never decreasing with the key.  Integer keys
// by their leading bits; floats by equal slices of their finite value range (float keys spend most
// of their bits on the exponent), infinities to the end buckets.
struct Bucketing {
    bool by_value = false;
    std::uint64_t kmin = 0;
    int shift = 0;
    double low = 0.0, scale = 0.0;  // halves of the values, so that the range never overflows
    std::size_t count = 1;

    std::size_t of(std::uint64_t key) const {
        if (by_value) return of_value(double_of_key(key));
        if (key <= kmin) return 0;
        return std::min(static_cast<std::size_t>((key - kmin) >> shift), count - 1);
    }
    std::size_t of_value(double v) const {
        const double at = (v * 0.5 - low) * scale;
        if (!(at > 0.0)) return 0;  // also -0.0 and 0.0 alike
        if (at >= last) return count - 1;
        return static_cast<std::size_t>(at);
    }
    double last = 0.0;
};

Bucketing bucketing(bool floating, const Range& range, std::size_t rows) {
    const std::size_t wanted = std::clamp<std::size_t>(rows / 4, 16, kMaxBuckets);
    Bucketing b;
    if (floating && std::isfinite(range.vmin) && std::isfinite(range.vmax)) {
        // the smallest and the largest value must land in the first and the last bucket
        const double span = range.vmax * 0.5 - range.vmin * 0.5;
        const double scale = static_cast<double>(wanted) / span;
        if (span > 0.0 && std::isfinite(scale)) {
            b.by_value = true;
            b.count = wanted;
            b.low = range.vmin * 0.5;
            b.scale = scale;
            b.last = static_cast<double>(wanted - 1);
            return b;
        }
    }
    const int budget = bit_width(wanted) - 1;
    const int width = bit_width(range.kmax - range.kmin);
    b.kmin = range.kmin;
    b.shift = width > budget ? width - budget : 0;
    b.count = static_cast<std::size_t>((range.kmax - range.kmin) >> b.shift) + 1;
    return b;
}

// Per bucket: its first rank (relative to the set), and either -1 (its ranks straddle a run
// boundary) or its bin, with flags when its rows hold the bin's first or last rank.
constexpr std::int64_t kHoldsFirst = std::int64_t{1} << 40;
constexpr std::int64_t kHoldsLast = std::int64_t{1} << 41;
constexpr std::int64_t kBinMask = kHoldsFirst - 1;

struct BucketRanks {
    std::vector<std::size_t> start;
    std::vector<std::int64_t> entry;
};

class Binner {
public:
    Binner(bool floating, std::size_t n, std::size_t bins, EqualCountBins& out)
        : floating_(floating), n_(n), bins_(bins), out_(out) {
        out_.first_row.assign(bins, 0);
        out_.last_row.assign(bins, 0);
    }

    // The row of a known rank.
    void assign_rank(std::size_t rank, std::size_t row) {
        const std::size_t bin = bin_of_rank(rank, n_, bins_);
        out_.bin[row] = static_cast<std::uint32_t>(bin);
        if (rank == bin_start(bin)) out_.first_row[bin] = row;
        if (rank + 1 == bin_start(bin + 1)) out_.last_row[bin] = row;
    }

    // Items j < m, in row order, holding the ranks base .. base + m - 1 (missing ones left out).  bucket_of(j) is item j's
    // bucket under `bk`; ranked(j) its (key, row); skip(j) leaves out a missing value, ranked elsewhere.
    // Returns the number of items selected.
    template <class BucketOf, class RankedOf, class Skip>
    std::size_t select(const Bucketing& bk, const BucketOf& bucket_of, const RankedOf& ranked, const Skip& skip,
                       std::size_t m, std::size_t base) {
        std::vector<std::uint32_t> counts(bk.count, 0);
        for (std::size_t j = 0; j < m; ++j) {
            if (!skip(j)) ++counts[bucket_of(j)];
        }
        const BucketRanks br = ranks(counts, base);
        const std::size_t selected = br.start.back();

        // rows of buckets within one bin take it; the others gather per bucket, in row order
        std::vector<std::size_t> fill(bk.count, 0);
        std::size_t total = 0;
        for (std::size_t b = 0; b < bk.count; ++b) {
            fill[b] = total;
            if (br.entry[b] < 0) total += counts[b];
        }
        std::vector<Ranked> straddling(total);
        // only for buckets holding a bin's first or last rank; every real (key, row) orders between these
        std::vector<Ranked> lowest(bk.count, Ranked{kMissingKey, std::numeric_limits<std::size_t>::max()});
        std::vector<Ranked> highest(bk.count, Ranked{0, 0});
        for (std::size_t j = 0; j < m; ++j) {
            if (skip(j)) continue;
            const std::size_t b = bucket_of(j);
            const std::int64_t entry = br.entry[b];
            if (entry < 0) {
                straddling[fill[b]++] = ranked(j);
                continue;
            }
            const Ranked r = ranked(j);
            out_.bin[r.row] = static_cast<std::uint32_t>(entry & kBinMask);
            if ((entry & (kHoldsFirst | kHoldsLast)) != 0) {
                if (r < lowest[b]) lowest[b] = r;
                if (highest[b] < r) highest[b] = r;
            }
        }
        std::size_t at = 0;
        for (std::size_t b = 0; b < bk.count; ++b) {
            const std::int64_t entry = br.entry[b];
            if (entry < 0) {
                if (counts[b] > 0) refine(straddling.data() + at, counts[b], base + br.start[b]);
                at += counts[b];
                continue;
            }
            const auto bin = static_cast<std::size_t>(entry & kBinMask);
            if ((entry & kHoldsFirst) != 0) out_.first_row[bin] = lowest[b].row;
            if ((entry & kHoldsLast) != 0) out_.last_row[bin] = highest[b].row;
        }
        return selected;
    }

    // Rows in row order holding the ranks base .. base + m - 1.
    void refine(Ranked* rows, std::size_t m, std::size_t base) {
        if (m < kSortBelow) {
            std::sort(rows, rows + m);
            for (std::size_t j = 0; j < m; ++j) assign_rank(base + j, rows[j].row);
            return;
        }
        Range range;
        for (std::size_t j = 0; j < m; ++j) range.add(rows[j].key, floating_);
        if (range.kmin == range.kmax) {  // equal values: row order is rank order
            for (std::size_t j = 0; j < m; ++j) assign_rank(base + j, rows[j].row);
            return;
        }
        const Bucketing bk = bucketing(floating_, range, m);
        select(
            bk, [rows, &bk](std::size_t j) { return bk.of(rows[j].key); }, [rows](std::size_t j) { return rows[j]; },
            [](std::size_t) { return false; }, m, base);
    }

private:
    std::size_t bin_start(std::size_t bin) const {
        const std::size_t cut = n_ / bins_;
        const std::size_t left = n_ - bins_ * cut;
        return bin * cut + std::min(bin, left);
    }

    BucketRanks ranks(const std::vector<std::uint32_t>& counts, std::size_t base) const {
        BucketRanks br;
        br.entry.assign(counts.size(), -1);
        br.start.resize(counts.size() + 1);
        std::size_t at = 0;
        for (std::size_t b = 0; b < counts.size(); ++b) {
            br.start[b] = at;
            if (counts[b] > 0) {
                const std::size_t first = base + at, last = base + at + counts[b] - 1;
                const std::size_t bin = bin_of_rank(first, n_, bins_);
                if (bin == bin_of_rank(last, n_, bins_)) {
                    std::int64_t entry = static_cast<std::int64_t>(bin);
                    if (first == bin_start(bin)) entry |= kHoldsFirst;
                    if (last + 1 == bin_start(bin + 1)) entry |= kHoldsLast;
                    br.entry[b] = entry;
                }
            }
            at += counts[b];
        }
        br.start[counts.size()] = at;
        return br;
    }

    bool floating_;
    std::size_t n_, bins_;
    EqualCountBins& out_;
};

// The buckets of the first level span the values between the 1st and the 99th percentile of a sample
// (values outside fall into the end buckets, so outliers cost no resolution); a sample without spread
// gives way to the exact range.
template <class T, class K>
Range sampled_range(const T* values, std::size_t n) {
    constexpr std::size_t kSample = 2048;
    const std::size_t step = std::max<std::size_t>(1, n / kSample);
    std::vector<std::uint64_t> keys;
    keys.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) {
        if (!K::missing(values[i])) keys.push_back(K::key(values[i]));
    }
    Range range;
    if (keys.size() >= 64) {
        std::sort(keys.begin(), keys.end());
        const std::size_t margin = keys.size() / 100;
        range.add(keys[margin], K::floating);
        range.add(keys[keys.size() - 1 - margin], K::floating);
        if (range.kmin != range.kmax) return range;
        range = Range{};
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!K::missing(values[i])) range.add_value(values[i], K::key(values[i]), K::floating);
    }
    return range;
}

template <class T, class K>
EqualCountBins bins_by_key(const T* values, std::size_t n, std::size_t bins) {
    if (bins == 0 || bins > n)
        throw std::invalid_argument("equal_count_bins: bins must be between 1 and the row count");
    if (bins > std::numeric_limits<std::uint32_t>::max() || n > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("equal_count_bins: too many rows or bins");

    EqualCountBins out;
    out.bin.allocate(n);
    Binner binner(K::floating, n, bins, out);

    std::size_t numbers = 0;
    const Range range = sampled_range<T, K>(values, n);
    if (range.kmin <= range.kmax) {  // not every value is missing
        const Bucketing bk = bucketing(K::floating, range, n);
        auto ranked = [values](std::size_t i) { return Ranked{K::key(values[i]), i}; };
        auto skip = [values](std::size_t i) { return K::missing(values[i]); };
        if (bk.by_value) {  // the first level reads the values themselves
            numbers = binner.select(
                bk, [values, &bk](std::size_t i) { return bk.of_value(static_cast<double>(values[i])); }, ranked, skip,
                n, 0);
        } else {
            numbers = binner.select(
                bk, [values, &bk](std::size_t i) { return bk.of(K::key(values[i])); }, ranked, skip, n, 0);
        }
    }
    // missing values rank after every number, in row order
    std::size_t rank = numbers;
    for (std::size_t i = 0; i < n && numbers < n; ++i) {
        if (K::missing(values[i])) binner.assign_rank(rank++, i);
    }
    return out;
}

}  // namespace

std::size_t bin_of_rank(std::size_t rank, std::size_t n, std::size_t bins) {
    const std::size_t cut = n / bins;
    const std::size_t left = n - bins * cut;
    const std::size_t long_rows = left * (cut + 1);
    return rank < long_rows ? rank / (cut + 1) : left + (rank - long_rows) / cut;
}

EqualCountBins equal_count_bins(const double* values, std::size_t n, std::size_t bins) {
    return bins_by_key<double, DoubleKey>(values, n, bins);
}
EqualCountBins equal_count_bins(const std::int64_t* values, std::size_t n, std::size_t bins) {
    return bins_by_key<std::int64_t, Int64Key>(values, n, bins);
}
EqualCountBins equal_count_bins(const std::uint64_t* values, std::size_t n, std::size_t bins) {
    return bins_by_key<std::uint64_t, UInt64Key>(values, n, bins);
}

double round_two_decimals(double x) {
    if (!std::isfinite(x)) return x;
    const double scaled = x * 100.0;
    if (!std::isfinite(scaled)) return x;
    return std::nearbyint(scaled) / 100.0;
}

std::string float_repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);  // [-]d[.ddd]e(+|-)XX
    const std::size_t e_at = sci.find('e');
    const bool negative = sci[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e_at; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    const int exponent = std::stoi(sci.substr(e_at + 1));

    std::string text = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        text += digits[0];
        if (digits.size() > 1) text += "." + digits.substr(1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        text += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) text += "0";
        text += std::to_string(magnitude);
        return text;
    }
    if (exponent < 0) return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return text + digits + std::string(whole - digits.size(), '0') + ".0";
    return text + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string bound_text(double x) { return float_repr(round_two_decimals(x)); }
std::string bound_text(std::int64_t x) { return std::to_string(x); }
std::string bound_text(std::uint64_t x) { return std::to_string(x); }

}  // namespace zelqa::core

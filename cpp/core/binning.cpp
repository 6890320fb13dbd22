// Equal-count bins by radix selection.
//
// Only the rows whose rank decides a run boundary need their exact rank.  Every value maps to an
// unsigned key with the same order; one pass counts the keys per bucket (a fixed number of leading
// bits of key - min), so each bucket covers a known range of ranks.  A bucket whose whole range lies
// in one bin hands that bin to its rows directly; only the rows of the few buckets that straddle a
// run boundary are sorted, by (key, row).  That gives the same bins as a stable sort of every row at a
// fraction of its cost.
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

// Order-preserving keys.  -0.0 and 0.0 are equal numbers and share a key, so their rows keep row order.
struct DoubleKey {
    static bool missing(double v) { return std::isnan(v); }
    static std::uint64_t key(double v) {
        if (v == 0.0) v = 0.0;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;  // +inf: 0xFFF0..., never kMissingKey
    }
};
struct Int64Key {
    static bool missing(std::int64_t) { return false; }
    static std::uint64_t key(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ kSignBit; }
};
struct UInt64Key {
    static bool missing(std::uint64_t) { return false; }
    static std::uint64_t key(std::uint64_t v) { return v; }
};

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

// The smallest and largest (key, row) seen per bin.
struct BinEnds {
    explicit BinEnds(std::size_t bins)
        : first(bins, Ranked{kMissingKey, std::numeric_limits<std::size_t>::max()}), last(bins, Ranked{0, 0}),
          seen(bins, false) {}
    void add(std::size_t bin, const Ranked& r) {
        if (!seen[bin]) {
            first[bin] = r;
            last[bin] = r;
            seen[bin] = true;
            return;
        }
        if (r < first[bin]) first[bin] = r;
        if (last[bin] < r) last[bin] = r;
    }
    std::vector<Ranked> first, last;
    std::vector<bool> seen;
};

template <class T, class K>
EqualCountBins bins_by_key(const T* values, std::size_t n, std::size_t bins) {
    if (bins == 0 || bins > n) throw std::invalid_argument("equal_count_bins: bins must be between 1 and the row count");
    if (bins > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("equal_count_bins: too many bins");

    EqualCountBins out;
    out.bin.resize(n);
    BinEnds ends(bins);

    // the numbers' key range; missing values rank after every number, in row order
    std::size_t missing = 0;
    std::uint64_t kmin = kMissingKey, kmax = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (K::missing(values[i])) {
            ++missing;
            continue;
        }
        const std::uint64_t k = K::key(values[i]);
        kmin = std::min(kmin, k);
        kmax = std::max(kmax, k);
    }
    const std::size_t numbers = n - missing;

    if (numbers > 0) {
        const int budget = std::clamp(bit_width(numbers), 4, 16);
        const int width = bit_width(kmax - kmin);
        const int shift = width > budget ? width - budget : 0;
        const std::size_t n_buckets = static_cast<std::size_t>((kmax - kmin) >> shift) + 1;
        auto bucket_of = [&](std::uint64_t k) { return static_cast<std::size_t>((k - kmin) >> shift); };

        std::vector<std::size_t> start(n_buckets + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!K::missing(values[i])) ++start[bucket_of(K::key(values[i])) + 1];
        }
        for (std::size_t b = 0; b < n_buckets; ++b) start[b + 1] += start[b];

        // a bucket's bin, or -1 when its ranks straddle a run boundary
        std::vector<std::int64_t> bucket_bin(n_buckets, -1);
        for (std::size_t b = 0; b < n_buckets; ++b) {
            if (start[b + 1] == start[b]) continue;
            const std::size_t lo = bin_of_rank(start[b], n, bins);
            const std::size_t hi = bin_of_rank(start[b + 1] - 1, n, bins);
            if (lo == hi) bucket_bin[b] = static_cast<std::int64_t>(lo);
        }

        std::vector<Ranked> straddling;
        for (std::size_t i = 0; i < n; ++i) {
            if (K::missing(values[i])) continue;
            const Ranked r{K::key(values[i]), i};
            const std::int64_t b = bucket_bin[bucket_of(r.key)];
            if (b < 0) {
                straddling.push_back(r);
                continue;
            }
            out.bin[i] = static_cast<std::uint32_t>(b);
            ends.add(static_cast<std::size_t>(b), r);
        }

        // collected in row order: already sorted when their keys are equal or ascending
        if (!std::is_sorted(straddling.begin(), straddling.end())) std::sort(straddling.begin(), straddling.end());
        std::size_t current = n_buckets, base = 0;
        for (std::size_t j = 0; j < straddling.size(); ++j) {
            const Ranked& r = straddling[j];
            const std::size_t b = bucket_of(r.key);
            if (b != current) {
                current = b;
                base = j;
            }
            const std::size_t bin = bin_of_rank(start[b] + (j - base), n, bins);
            out.bin[r.row] = static_cast<std::uint32_t>(bin);
            ends.add(bin, r);
        }
    }

    if (missing > 0) {
        std::size_t rank = numbers;
        for (std::size_t i = 0; i < n; ++i) {
            if (!K::missing(values[i])) continue;
            const std::size_t bin = bin_of_rank(rank++, n, bins);
            out.bin[i] = static_cast<std::uint32_t>(bin);
            ends.add(bin, Ranked{kMissingKey, i});
        }
    }

    out.first_row.resize(bins);
    out.last_row.resize(bins);
    for (std::size_t b = 0; b < bins; ++b) {
        out.first_row[b] = ends.first[b].row;
        out.last_row[b] = ends.last[b].row;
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

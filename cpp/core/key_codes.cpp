#include "core/key_codes.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zelqa::core {

void FirstSeenCodes::grow() {
    std::vector<Slot> old(2 * slots_.size(), Slot{});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.code < 0) continue;
        std::size_t h = mix(s.fingerprint) & mask_;
        while (slots_[h].code >= 0) h = (h + 1) & mask_;
        slots_[h] = s;
    }
}

namespace {

// Codes by first appearance, then renumbered in ascending key order.  `to_bits` gives a key's exact
// bit pattern (false for a missing key).
template <class T, class ToBits, class Less>
KeyCodes code_by_table(const T* keys, std::size_t n, ToBits to_bits, Less less) {
    FirstSeenCodes table;
    std::vector<std::uint64_t> key_bits;  // per provisional code
    KeyCodes out;
    out.codes.resize(n);
    bool have_last = false;
    std::uint64_t last_bits = 0;
    std::int64_t last_code = -1;
    auto exact = [](std::int64_t) { return true; };  // the fingerprint is the key
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits = 0;
        if (!to_bits(keys[i], bits)) {
            out.codes[i] = -1;
            continue;
        }
        if (!have_last || bits != last_bits) {  // runs of one key are common
            last_code = table.code_of(bits, i, exact);
            if (static_cast<std::size_t>(last_code) == key_bits.size()) key_bits.push_back(bits);
            last_bits = bits;
            have_last = true;
        }
        out.codes[i] = last_code;
    }
    number_in_key_order(
        table.first_row, [&](std::size_t a, std::size_t b) { return less(key_bits[a], key_bits[b]); }, out);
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

void check_codes(const std::int64_t* codes, std::size_t n, std::size_t k) {
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] >= static_cast<std::int64_t>(k) || codes[i] < -1)
            throw std::invalid_argument("segment code out of range");
    }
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
    return code_by_table(keys, n, to_bits, less);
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
    return code_by_table(keys, n, to_bits, less);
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

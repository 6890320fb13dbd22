#include "core/key_codes.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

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
            ++out.missing;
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
    out.missing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t off = 0;
        const int state = offset(i, off);
        if (state == 0) return false;
        if (state < 0) {
            out.codes[i] = -1;
            ++out.missing;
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

std::size_t dense_limit(std::size_t n) {
    return std::min<std::size_t>(std::max<std::size_t>(n, 4096), std::size_t{1} << 26);
}

double double_of(std::uint64_t bits) {
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// One Arrow text entry: its bytes, or null.
struct TextRef {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool valid = false;
};

std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    return w;
}

// Equal bytes, compared a word at a time, the last word overlapping the one before (the texts are
// short: a library call, or a loop over the odd bytes, costs more than the comparison).
bool same_bytes(const TextRef& x, const TextRef& y) {
    if (x.size != y.size) return false;
    const std::size_t size = x.size;
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (x.data[i] != y.data[i]) return false;
        }
        return true;
    }
    std::uint64_t diff = word_at(x.data + size - 8) ^ word_at(y.data + size - 8);
    for (std::size_t i = 0; i + 8 < size; i += 8) diff |= word_at(x.data + i) ^ word_at(y.data + i);
    return diff == 0;
}

// Byte order (unsigned), a prefix first: UTF-8's byte order is code point order.
bool bytes_less(const TextRef& x, const TextRef& y) {
    const std::size_t common = std::min(x.size, y.size);
    const int c = common == 0 ? 0 : std::memcmp(x.data, y.data, common);
    return c != 0 ? c < 0 : x.size < y.size;
}

// Calls f(row, entry) for every entry of the chunks in order; the offsets' width and whether there is
// a validity bitmap are settled once per chunk.
template <class F>
void for_each_text(const std::vector<TextColumn>& chunks, F f) {
    std::size_t row = 0;
    for (const TextColumn& c : chunks) {
        auto walk = [&](const auto* offsets, auto has_validity) {
            for (std::size_t i = 0; i < c.n; ++i, ++row) {
                TextRef t;
                t.valid = true;
                if constexpr (decltype(has_validity)::value) {
                    const auto bit = static_cast<std::uint64_t>(c.bit_offset) + i;
                    t.valid = ((c.validity[bit >> 3] >> (bit & 7)) & 1) != 0;
                }
                if (t.valid && c.data != nullptr) {
                    const auto begin = static_cast<std::size_t>(offsets[i]);
                    t.size = static_cast<std::size_t>(offsets[i + 1]) - begin;
                    t.data = c.data + begin;
                }
                f(row, t);
            }
        };
        const std::size_t start = row;
        if (c.offsets32 != nullptr) {
            if (c.validity != nullptr)
                walk(c.offsets32, std::true_type{});
            else
                walk(c.offsets32, std::false_type{});
        } else if (c.offsets64 != nullptr) {
            if (c.validity != nullptr)
                walk(c.offsets64, std::true_type{});
            else
                walk(c.offsets64, std::false_type{});
        }
        row = start + c.n;  // no offsets: a chunk without entries
    }
}

// The key itself for texts of at most 7 bytes (their length in the top byte, bit 63 clear), else a
// hash with bit 63 set: equal fingerprints of short texts need no byte comparison.
std::uint64_t text_fingerprint(const TextRef& t) {
    if (t.size <= 7) {
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < t.size; ++i) x |= static_cast<std::uint64_t>(t.data[i]) << (8 * i);
        return x | (static_cast<std::uint64_t>(t.size) << 56);
    }
    std::uint64_t h = 0xcbf29ce484222325ULL ^ t.size;
    std::size_t i = 0;
    for (; i + 8 <= t.size; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, t.data + i, 8);
        h = (h ^ w) * 0x100000001b3ULL;
        h ^= h >> 32;
    }
    for (; i < t.size; ++i) h = (h ^ t.data[i]) * 0x100000001b3ULL;
    return h | (std::uint64_t{1} << 63);
}

bool short_text(std::uint64_t fingerprint) { return (fingerprint >> 63) == 0; }

}  // namespace

KeyCodes code_keys(const std::vector<TextColumn>& chunks, std::size_t n) {
    FirstSeenCodes table;
    std::vector<TextRef> key_text;  // per provisional code
    KeyCodes out;
    out.codes.assign(n, -1);
    // A direct-mapped memo of recent fingerprints in front of the table: segment keys are few.
    constexpr std::size_t kMemo = 256;
    std::vector<std::uint64_t> memo(kMemo, 0);
    std::vector<std::int64_t> memo_code(kMemo, -1);
    auto code_of = [&](std::size_t row, const TextRef& t) {
        const std::uint64_t fp = text_fingerprint(t);
        const std::size_t slot = static_cast<std::size_t>((fp * 0x9e3779b97f4a7c15ULL) >> 56);
        const std::int64_t seen = memo_code[slot];
        if (seen >= 0 && memo[slot] == fp &&
            (short_text(fp) || same_bytes(key_text[static_cast<std::size_t>(seen)], t)))
            return seen;
        const std::int64_t code = table.code_of(fp, row, [&](std::int64_t c) {
            return short_text(fp) || same_bytes(key_text[static_cast<std::size_t>(c)], t);
        });
        if (static_cast<std::size_t>(code) == key_text.size()) key_text.push_back(t);
        memo[slot] = fp;
        memo_code[slot] = code;
        return code;
    };
    std::size_t coded = 0;
    for_each_text(chunks, [&](std::size_t row, const TextRef& t) {
        if (!t.valid || row >= n) return;
        out.codes[row] = code_of(row, t);
        ++coded;
    });
    out.missing = n - coded;
    number_in_key_order(
        table.first_row, [&](std::size_t x, std::size_t y) { return bytes_less(key_text[x], key_text[y]); }, out);
    return out;
}

bool one_label_per_code(const KeyCodes& keys, const std::vector<TextColumn>& labels) {
    const std::size_t n = keys.codes.size();
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    // each code's label is the one on its first row, which comes before any other row of the code
    std::vector<TextRef> first(keys.k);
    std::vector<std::size_t> seen(keys.k, none);
    bool same = true;
    std::size_t rows = 0;
    for_each_text(labels, [&](std::size_t row, const TextRef& t) {
        ++rows;
        if (!same || row >= n) return;
        const std::int64_t c = keys.codes[row];
        if (c < 0) return;
        const auto code = static_cast<std::size_t>(c);
        if (seen[code] == none) {
            seen[code] = row;
            first[code] = t;
            return;
        }
        const TextRef& f = first[code];
        same = t.valid == f.valid && (!t.valid || same_bytes(t, f));
    });
    return same && rows == n;
}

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

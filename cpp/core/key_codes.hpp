// Segment keys coded 0..k-1 in ascending key order, -1 for a missing key (which no segment takes).
//
// Numbers and Arrow text are coded here; Python text objects (read by the glue) use the same table of
// first appearances and the same renumbering, with their own fingerprint, equality and order.
//
// Pure C++17: no Python headers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "core/group_weights.hpp"  // TextColumn: Arrow text in place

namespace zelqa::core {

struct KeyCodes {
    std::vector<std::int64_t> codes;     // one per row
    std::vector<std::size_t> first_row;  // per code: the first row holding it
    std::size_t k = 0;
    std::size_t missing = 0;  // rows whose key is missing (code -1)
};

// Numeric keys; NaN is missing, -0.0 and 0.0 are one key.
KeyCodes code_keys(const double* keys, std::size_t n);
KeyCodes code_keys(const std::int64_t* keys, std::size_t n);

// Arrow text keys, the chunks in order (n rows in all); a null entry is missing.  Keys are ordered by
// their UTF-8 bytes, which is code point order (Python's and pyarrow's order of text).
KeyCodes code_keys(const std::vector<TextColumn>& chunks, std::size_t n);

// Keys that are the decimal texts of the numbers 0 .. k-1 ("0", "1", ...), given per row as the
// number: coded in text order ("10" before "2").  Every number must occur on some row.
template <class Numbers>
KeyCodes code_number_texts(const Numbers& numbers, std::size_t n, std::size_t k);

// Codes from elsewhere (-1 missing, else < k): the first row of each code; throws std::invalid_argument
// on a code out of range or a code without a row.
std::vector<std::size_t> first_rows(const std::int64_t* codes, std::size_t n, std::size_t k);

// Throws std::invalid_argument unless every code lies in [-1, k).
void check_codes(const std::int64_t* codes, std::size_t n, std::size_t k);

// Whether every row of a code carries the same label as the code's first row (NaN equals NaN).
bool one_label_per_code(const KeyCodes& keys, const double* labels);

// The same for Arrow text labels (chunks in order, as many rows as keys.codes): equal bytes, or both null.
bool one_label_per_code(const KeyCodes& keys, const std::vector<TextColumn>& labels);

// Open-addressing table from a key's 64-bit fingerprint to a provisional code, numbered in order of
// first appearance.  Keys with equal fingerprints are told apart by `same(code)` (whether the key
// being looked up equals the key of `code`); a fingerprint that is the key itself needs no check.
class FirstSeenCodes {
public:
    FirstSeenCodes() : slots_(64, Slot{}), mask_(63) {}

    template <class Same>
    std::int64_t code_of(std::uint64_t fingerprint, std::size_t row, Same same) {
        std::size_t h = mix(fingerprint) & mask_;
        while (true) {
            Slot& s = slots_[h];
            if (s.code < 0) {
                s = {fingerprint, static_cast<std::int64_t>(first_row.size())};
                first_row.push_back(row);
                if (2 * first_row.size() > slots_.size()) grow();  // at most half full
                return static_cast<std::int64_t>(first_row.size()) - 1;
            }
            if (s.fingerprint == fingerprint && same(s.code)) return s.code;
            h = (h + 1) & mask_;
        }
    }

    std::vector<std::size_t> first_row;  // per provisional code

private:
    struct Slot {
        std::uint64_t fingerprint = 0;
        std::int64_t code = -1;
    };
    static std::size_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }
    void grow();
    std::vector<Slot> slots_;
    std::size_t mask_;
};

// Renumbers provisional codes (first appearances `first_row`) in ascending key order, `less(a, b)`
// ordering provisional codes; fills out.first_row and out.k and rewrites out.codes.
template <class Less>
void number_in_key_order(const std::vector<std::size_t>& first_row, Less less, KeyCodes& out) {
    const std::size_t k = first_row.size();
    std::vector<std::size_t> order(k);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), less);
    std::vector<std::int64_t> rank(k);
    out.first_row.resize(k);
    for (std::size_t r = 0; r < k; ++r) {
        rank[order[r]] = static_cast<std::int64_t>(r);
        out.first_row[r] = first_row[order[r]];
    }
    for (std::int64_t& c : out.codes) {
        if (c >= 0) c = rank[static_cast<std::size_t>(c)];
    }
    out.k = k;
}

template <class Numbers>
KeyCodes code_number_texts(const Numbers& numbers, std::size_t n, std::size_t k) {
    std::vector<std::size_t> first(k, n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t& f = first[static_cast<std::size_t>(numbers[i])];
        if (f == n) f = i;
    }
    KeyCodes out;
    out.codes.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.codes[i] = static_cast<std::int64_t>(numbers[i]);
    std::vector<std::string> texts(k);
    for (std::size_t b = 0; b < k; ++b) texts[b] = std::to_string(b);
    number_in_key_order(first, [&](std::size_t x, std::size_t y) { return texts[x] < texts[y]; }, out);
    return out;
}

}  // namespace zelqa::core

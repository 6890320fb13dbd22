// Segment keys coded 0..k-1 in ascending key order, -1 for a missing key (which no segment takes).
//
// Numbers are coded here; other key kinds (text read by the Python glue) use the same table of
// first appearances and the same renumbering, with their own fingerprint, equality and order.
//
// Pure C++17: no Python headers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace zelqa::core {

struct KeyCodes {
    std::vector<std::int64_t> codes;     // one per row
    std::vector<std::size_t> first_row;  // per code: the first row holding it
    std::size_t k = 0;
};

// Numeric keys; NaN is missing, -0.0 and 0.0 are one key.
KeyCodes code_keys(const double* keys, std::size_t n);
KeyCodes code_keys(const std::int64_t* keys, std::size_t n);

// Codes from elsewhere (-1 missing, else < k): the first row of each code; throws std::invalid_argument
// on a code out of range or a code without a row.
std::vector<std::size_t> first_rows(const std::int64_t* codes, std::size_t n, std::size_t k);

// Throws std::invalid_argument unless every code lies in [-1, k).
void check_codes(const std::int64_t* codes, std::size_t n, std::size_t k);

// Whether every row of a code carries the same label as the code's first row (NaN equals NaN).
bool one_label_per_code(const KeyCodes& keys, const double* labels);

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

}  // namespace zelqa::core

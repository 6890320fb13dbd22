// Equal-count bins of one numeric column, and the text of their bounds.
//
// The rows are ranked by value, ties by row position, missing values (NaN) after every number; the
// ranked sequence is cut into `bins` consecutive runs, the first n mod bins of them one row longer.
// The result is what a stable sort followed by one pass over the runs gives, found without sorting
// every row (see binning.cpp).
//
// Pure C++17: no Python headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelqa::core {

// Per-row bin numbers: every row is written, so the storage starts uninitialised.
class RowBins {
public:
    void allocate(std::size_t n) {
        data_.reset(new std::uint32_t[n]);
        size_ = n;
    }
    std::uint32_t& operator[](std::size_t i) { return data_[i]; }
    std::uint32_t operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }
    std::vector<std::uint32_t> to_vector() const { return {data_.get(), data_.get() + size_}; }

private:
    std::unique_ptr<std::uint32_t[]> data_;
    std::size_t size_ = 0;
};

struct EqualCountBins {
    RowBins bin;                         // per row: its bin number
    std::vector<std::size_t> first_row;  // per bin: the row ranked first (its smallest value)
    std::vector<std::size_t> last_row;   // per bin: the row ranked last (its largest value)
};

// Rank r in [0, n) falls into this bin.  Requires 1 <= bins <= n.
std::size_t bin_of_rank(std::size_t rank, std::size_t n, std::size_t bins);

// Throw std::invalid_argument unless 1 <= bins <= n and bins fits the per-row bin numbers.
EqualCountBins equal_count_bins(const double* values, std::size_t n, std::size_t bins);
EqualCountBins equal_count_bins(const std::int64_t* values, std::size_t n, std::size_t bins);
EqualCountBins equal_count_bins(const std::uint64_t* values, std::size_t n, std::size_t bins);

// x * 100 rounded to the nearest integer, ties to even, divided by 100 (numpy's round to two
// decimals).  Where x * 100 overflows, x is already a whole number and is kept.
double round_two_decimals(double x);

// Python's repr of a float: the shortest text that reads back to the same value, "1.0" for a whole
// number, exponent form below 1e-4 and from 1e16 in magnitude ("1e+16", "1.5e-05"), "nan", "inf", "-0.0".
std::string float_repr(double x);

// The text of a bin bound: floats rounded to two decimals in float_repr, integers as decimal digits.
std::string bound_text(double x);
std::string bound_text(std::int64_t x);
std::string bound_text(std::uint64_t x);

}  // namespace zelqa::core

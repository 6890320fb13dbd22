// Long sums in short plain blocks whose totals go into compensated sums.
//
// Rows are added plainly in blocks of kBlock (independent lanes keep the adds pipelined); each
// block's total goes into a NeumaierSum, so the rounding error stays that of one block, not of the
// whole column.  Per segment the same holds per bucket: a bucket's plain partials are flushed after
// kBlock of its rows.
//
// Pure C++17: no Python headers.
#pragma once

#include "core/compensated_sum.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace zelqa::core {

constexpr std::size_t kBlock = 256;
static_assert((kBlock & (kBlock - 1)) == 0, "kBlock is a power of two");

// Per-pass state of the per-segment sums stays under this many bytes: with many segments, fewer
// group pairs are taken per pass over the rows.
constexpr std::size_t kStateBudget = std::size_t{64} << 20;

// How many group pairs one pass may take when each pair keeps `doubles_per_bucket` partials in each
// of `buckets` buckets (at least one).
inline std::size_t pairs_per_pass(std::size_t buckets, std::size_t doubles_per_bucket) {
    const std::size_t per_pair = buckets * doubles_per_bucket * (sizeof(double) + sizeof(NeumaierSum));
    return std::max<std::size_t>(1, kStateBudget / per_pair);
}

// fn(start, len) for the rows in blocks of kBlock.
template <class Fn>
void for_each_block(std::size_t n, Fn fn) {
    for (std::size_t start = 0; start < n; start += kBlock) fn(start, std::min(n - start, kBlock));
}

// Whole data, every pair in one pass: per block of rows `prepare(start, len)` runs once, then
// `block(q, start, len)` gives pair q's Width plain sums over the block.  Returns each pair's Width
// compensated totals.
template <std::size_t Width, class Prepare, class Block>
std::vector<std::array<double, Width>> blocked_pair_sums(std::size_t n, std::size_t pairs, Prepare prepare,
                                                         Block block) {
    std::vector<NeumaierSum> acc(Width * pairs);
    // row blocks outermost: a block of the shared columns stays in cache while every pair reads it
    for_each_block(n, [&](std::size_t start, std::size_t len) {
        prepare(start, len);
        for (std::size_t q = 0; q < pairs; ++q) {
            const std::array<double, Width> b = block(q, start, len);
            for (std::size_t j = 0; j < Width; ++j) acc[Width * q + j].add(b[j]);
        }
    });
    std::vector<std::array<double, Width>> out(pairs);
    for (std::size_t q = 0; q < pairs; ++q)
        for (std::size_t j = 0; j < Width; ++j) out[q][j] = acc[Width * q + j].value();
    return out;
}

// One stream of values.
class BlockedSum {
public:
    void add(double v) {
        part_ += v;
        if (++rows_ == kBlock) flush();
    }
    double value() {
        flush();
        return sum_.value();
    }

private:
    void flush() {
        sum_.add(part_);
        part_ = 0.0;
        rows_ = 0;
    }
    NeumaierSum sum_;
    double part_ = 0.0;
    std::size_t rows_ = 0;
};

// Many streams in buckets: `width` plain partials per bucket, flushed into compensated sums after
// every kBlock rows of that bucket.  The caller adds into partials(b) and then counts the row.
class BucketSums {
public:
    BucketSums(std::size_t buckets, std::size_t width)
        : width_(width), part_(buckets * width, 0.0), acc_(buckets * width), rows_(buckets, 0) {}

    double* partials(std::size_t b) { return part_.data() + b * width_; }

    void count_row(std::size_t b) {
        if ((++rows_[b] & (kBlock - 1)) == 0) flush(b);
    }

    // Flushes every bucket; call once after the last row, before reading.
    void finish() {
        for (std::size_t b = 0; b < rows_.size(); ++b) flush(b);
    }

    double value(std::size_t b, std::size_t j) const { return acc_[b * width_ + j].value(); }
    std::size_t rows(std::size_t b) const { return rows_[b]; }

private:
    void flush(std::size_t b) {
        double* pb = part_.data() + b * width_;
        NeumaierSum* ab = acc_.data() + b * width_;
        for (std::size_t j = 0; j < width_; ++j) {
            ab[j].add(pb[j]);
            pb[j] = 0.0;
        }
    }
    std::size_t width_;
    std::vector<double> part_;
    std::vector<NeumaierSum> acc_;
    std::vector<std::size_t> rows_;
};

}  // namespace zelqa::core

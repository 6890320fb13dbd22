// Standardized mean difference of two groups' weighted mean predictions, in percent of the spread.
//
// The spread is the sample standard deviation (divisor n - 1) of the predictions over every row, with a
// compensated two-pass computation (per segment: deviations from a sampled shift summed in the one
// pass, two passes only where the shift turns out far from the mean); a run of equal values has a
// spread of exactly 0.  The groups' means are compared through their weighted deviations from a value
// common to both (the mean, or per segment the shift): the difference of two close means then rounds
// at the scale of the spread, not of the predictions.  Whole-data sums keep IEEE semantics; with
// `skip_nan` the spread and the prediction x weight sums leave NaN values out, as pandas' Series
// reductions do (the weight sums never do).  Per segment every sum skips NaN, as pandas' groupby sum
// and std do.
//
// Pure C++17: no Python headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/group_sums.hpp"

namespace zelqa::core {

struct Spread {
    double mean = 0.0;  // of the values that are not NaN (what the deviations are taken from)
    double sd = 0.0;
};

// Sample standard deviation (ddof 1), NaN with fewer than two values, and the mean.
Spread spread(const double* y, std::size_t n, bool skip_nan);

struct SmdSums {
    double pro_w = 0.0, ref_w = 0.0;    // weight sums
    double pro_yw = 0.0, ref_yw = 0.0;  // prediction x weight sums (whole data only)
    double pro_dw = 0.0, ref_dw = 0.0;  // (prediction - centre) x weight sums, one centre for both groups
};

// Every pair in one pass over the rows, the deviations taken from `centre`.
std::vector<SmdSums> smd_sums(const double* y, const std::vector<WeightPair>& pairs, std::size_t n, bool skip_nan,
                              double centre);

// (protected mean - reference mean) / s * 100, a reference mean of exactly 0 replaced by 1e-8; NaN for
// a zero spread (equal predictions); no other guard (a zero weight sum gives IEEE inf or NaN).  Where
// both means are finite the difference is that of the deviations' means.
double smd_whole(const SmdSums& sums, double s);

// Per segment (codes in [-1, k), -1 for rows of no segment), every pair in one pass over the rows:
// the weight and deviation sums per pair and code (sums[pair * k + code]; a NaN left in a sum is 0),
// the rows of each code and the spread of its predictions (0 below two values or for equal values).
// Where a sum is not finite (infinite weights) the deviations are the predictions themselves.
struct SegmentSmd {
    std::vector<SmdSums> sums;
    std::vector<std::size_t> rows;
    std::vector<double> spread;
};
SegmentSmd segment_smd(const double* y, const std::vector<WeightPair>& pairs, const std::int64_t* codes, std::size_t n,
                       std::size_t k);

// Per-segment rule: both weight sums and the spread non-zero, else the zero rule; no 1e-8 substitute.
// The means' difference is that of the deviations' means.
MetricValue smd_segment_value(const SmdSums& sums, double s);
// The reason of a segment that took the zero rule: every such 0 stands for no value.
NoValue smd_segment_no_value(const SmdSums& sums, double s);

}  // namespace zelqa::core

// Weighted sums of a group pair over row masks, for the whole data and per segment.
//
// A group-ratio metric compares, for a protected and a reference group, the weighted share of some
// "numerator" rows among some "denominator" rows.  Which rows those are follows from two per-row flags:
// `pos` (the outcome equals the favourable value) and `act` (the label equals 1).
//
// Sums are compensated (Neumaier) so they agree with numpy/pandas to ~1e-12 relative.  Whole-data sums
// keep IEEE semantics (a NaN weight on a selected row makes the sum NaN, as numpy's sum does); per-segment
// sums skip NaN weights, as pandas' groupby sum does.
//
// Pure C++17: no Python headers.
#pragma once

#include "core/key_codes.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelqa::core {

// The metric family: numerator rows / denominator rows.
enum class Ratio {
    precision,                  // pos & act / pos
    negative_predictive_value,  // !pos & !act / !pos
    true_negative_rate,         // !pos & !act / !act
    recall,                     // pos & act / act
    false_positive_rate,        // pos & !act / !act
    false_negative_rate,        // !pos & act / act
    adverse_impact,             // pos / every row (`act` is not read)
};

struct RowMasks {
    const std::uint8_t* pos = nullptr;  // outcome equals the favourable value (nonzero = true)
    const std::uint8_t* act = nullptr;  // label equals 1; may be null for adverse_impact
    std::size_t n = 0;
};

struct PairSums {
    double pro_num = 0.0, pro_den = 0.0, ref_num = 0.0, ref_den = 0.0;
};

// A metric value: either the zero rule (no numerator weight in one of the groups) or a quotient.
struct MetricValue {
    bool zero_rule = true;
    double value = 0.0;
};

// (pro_num / pro_den) / (ref_num / ref_den), or the zero rule when pro_num or ref_num equals 0.
MetricValue ratio_of(const PairSums& s);

// Why the zero rule's 0 stands for no value.  A protected rate of 0 against a reference rate that is
// not 0 is a true 0 (none); otherwise the ratio is undefined.
enum class NoValue {
    none,
    protected_no_row,     // the protected group has no weight on the denominator rows
    reference_no_row,     // the reference group has no weight on the denominator rows
    reference_rate_zero,  // the reference group has no weight on the numerator rows
    no_spread,            // standardized mean difference: the predictions do not vary
};
inline constexpr std::size_t kNoValueReasons = 5;

// The reason of a ratio that took the zero rule.
NoValue ratio_no_value(const PairSums& s);

// One group pair's weights, one per row.
struct WeightPair {
    const double* pro = nullptr;
    const double* ref = nullptr;
};

// Whole data: the four sums of every pair in one pass over the rows.
std::vector<PairSums> pair_sums(Ratio ratio, const RowMasks& masks, const std::vector<WeightPair>& pairs);

struct SegmentPairSums {
    std::vector<PairSums> sums;         // per pair and code: sums[pair * k + code]
    std::vector<std::size_t> den_rows;  // per code: rows under the denominator mask, whatever the weights
};

// Per segment: the four sums of every pair and code in one pass over the rows.  `codes` as in KeyCodes
// (values in [-1, k)).
SegmentPairSums segment_pair_sums(Ratio ratio, const RowMasks& masks, const std::vector<WeightPair>& pairs,
                                  const std::int64_t* codes, std::size_t k);

}  // namespace zelqa::core

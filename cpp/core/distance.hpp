// Distances between two one-dimensional samples: the reference group's values (x1) and another (x2).
//
// Numerical samples are spans of doubles; NaN values are left out.  Categorical samples are spans of
// integer category codes in [0, n_categories) computed over the union of both samples; any other code
// (pandas' -1 for a missing value) is left out.  A sample with no value left gives NaN.
//
//   WD1  numerical: 1-Wasserstein distance between the empirical distributions (the integral of
//        |F1 - F2|); categorical: total variation distance 1/2 * sum_k |p_k - q_k|.
//   KS   numerical: two-sample Kolmogorov-Smirnov statistic sup |F1 - F2|; categorical: max_k |p_k - q_k|.
//   PSI  sum_k (p_k - q_k) * ln(p_k / q_k) over bins, proportions floored at kPsiFloor (not renormalised).
//        Numerical bins are cut at x1's quantiles 0.1, ..., 0.9 (numpy's default linear interpolation),
//        duplicate edges removed, outer bins open; a value equal to an edge goes to the bin above it.
//        A value that two or more of these quantiles equal (a point mass: at least a tenth of x1) gets
//        a bin [v, v] of its own between the bins below and above it, which then starts just above v.
//        Categorical bins are the categories.
//
// Pure C++17: no Python headers.  Each sample is copied and sorted once (radix sort on large samples);
// WD1 and KS then take one merged pass; long sums are compensated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelqa::core {

enum class DistanceMethod { PSI, WD1, KS };

// Smallest proportion a PSI bin takes (max(p, kPsiFloor)).
inline constexpr double kPsiFloor = 1e-4;

double wasserstein1(const double* x1, std::size_t n1, const double* x2, std::size_t n2);
double ks_statistic(const double* x1, std::size_t n1, const double* x2, std::size_t n2);
double psi_numerical(const double* x1, std::size_t n1, const double* x2, std::size_t n2);

double total_variation(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2, std::size_t n2,
                       std::size_t n_categories);
double max_proportion_difference(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2, std::size_t n2,
                                 std::size_t n_categories);
double psi_categorical(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2, std::size_t n2,
                       std::size_t n_categories);

// The measure `method` chooses, numerical or categorical form.
double numerical_distance(DistanceMethod method, const double* x1, std::size_t n1, const double* x2, std::size_t n2);
double categorical_distance(DistanceMethod method, const std::int64_t* c1, std::size_t n1, const std::int64_t* c2,
                            std::size_t n2, std::size_t n_categories);

// The samples of the groups: rows of weight exactly 1, and the values of a column at those rows.
// Index: std::uint32_t (n below 2^32) or std::uint64_t.

// The rows (ascending) whose weight equals exactly 1, in one pass over n weights; `rows` needs room
// for n + 1 entries.  Returns how many there are.
template <class Index>
std::size_t rows_with_weight_one(const double* weights, std::size_t n, Index* rows);

// Ascending rows of one group.
template <class Index>
struct RowList {
    const Index* rows = nullptr;
    std::size_t size = 0;
};

// For each of n_lists row lists, copies the `item`-byte elements of a column of n_rows elements
// (`stride` bytes apart) at those rows into its output, in list order.  One pass over the column
// serves every list: a block of rows stays in cache while each list takes its rows from it.
template <class Index>
void gather_rows(const unsigned char* column, std::ptrdiff_t stride, std::size_t item, std::size_t n_rows,
                 const RowList<Index>* lists, unsigned char* const* outputs, std::size_t n_lists);

}  // namespace zelqa::core

// Functional-ANOVA form of a boosted ensemble of depth-2 trees.
//
// A tree of depth at most 2 is a function of at most two features, so the ensemble is exactly an
// intercept plus one piecewise-constant function per feature plus one per feature pair, on the grid
// of the trees' split thresholds.  Each feature's grid has one bin per interval between its sorted
// thresholds and a last bin for missing values (NaN), so the form reproduces the ensemble everywhere.
//
// Thresholds follow XGBoost: values are compared as float32 and `x < threshold` takes the "yes"
// branch, so bin k holds the values with exactly k thresholds <= x.
#pragma once

#include <cstddef>
#include <vector>

namespace zelqa::core {

// One tree node; children are indices into the tree's node vector, node 0 is the root.
struct TreeNode {
    int feature = -1;  // -1 for a leaf
    float threshold = 0.0f;
    int yes = -1;
    int no = -1;
    int missing = -1;
    double leaf_value = 0.0;
};

using Tree = std::vector<TreeNode>;

struct MainEffect {
    std::vector<float> thresholds;  // ascending, distinct
    std::vector<double> values;     // thresholds.size() + 1 intervals, then the missing bin
};

struct Interaction {
    std::size_t first = 0;  // feature indices, first < second
    std::size_t second = 0;
    std::vector<double> values;  // row-major: (bins of first) x (bins of second)
};

struct TreeAnova {
    double intercept = 0.0;
    std::vector<MainEffect> mains;          // one per feature
    std::vector<Interaction> interactions;  // ordered by (first, second)
};

// Read-only view of a 2-D array of doubles; strides are in elements.
struct MatrixView {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 1;
    double at(std::size_t r, std::size_t c) const {
        return data[static_cast<std::ptrdiff_t>(r) * row_stride + static_cast<std::ptrdiff_t>(c) * col_stride];
    }
};

// Number of bins of a feature with `n_thresholds` thresholds (intervals plus the missing bin).
inline std::size_t bin_count(std::size_t n_thresholds) { return n_thresholds + 2; }

// XGBoost's float32 view of a double; out-of-range values saturate to +-inf instead of being undefined.
float to_float32(double x);

// Bin of one value on a sorted threshold grid (float32 comparison, NaN to the missing bin).
std::size_t bin_of(const std::vector<float>& thresholds, double x);

// Exact decomposition of the sum of `trees` plus `intercept`.  Throws std::invalid_argument for a
// tree deeper than 2, a feature index outside [0, n_features) or a malformed node.
TreeAnova decompose_trees(const std::vector<Tree>& trees, std::size_t n_features, double intercept);

// Checks that the shapes of a (possibly user-edited) model agree; throws std::invalid_argument.
void validate_model(const TreeAnova& model);

// Sum of the components for each row of `x` (x.cols == number of features) into `out`.
void predict(const TreeAnova& model, const MatrixView& x, double* out);

// Purifies the interactions against the weighted density of `x` (weights may be null: all 1):
// each interaction's weighted marginal means move into the main effects until every move is
// below `tol` (or `max_iter` sweeps), then each main effect's weighted mean moves into the
// intercept.  The value of the model at every point is unchanged.  Weights must be finite and
// non-negative with a positive sum.  Returns the largest number of sweeps a pair needed.
std::size_t purify(TreeAnova& model, const MatrixView& x, const double* weights, double tol, std::size_t max_iter);

}  // namespace zelqa::core

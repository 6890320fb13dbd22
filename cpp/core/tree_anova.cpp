/*
 * Turns a sum of trees of depth at most 2 into an exact intercept, one step function per feature
 * and one table per feature pair, then evaluates or purifies that form. decompose_trees first
 * checks every tree and collects each feature's split thresholds into a sorted, distinct grid,
 * then adds each leaf value to every grid cell whose bins reach that leaf, with side_mask marking
 * the bins on one side of a split. predict and purify locate values with bin_of, whose upper_bound
 * count agrees with side_mask's lower_bound position. purify indexes tables by the grids' bin
 * counts, so its model must have the shapes validate_model checks.
 */
#include "core/tree_anova.hpp"

#include "core/compensated_sum.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelqa::core {

namespace {

std::string tree_label(std::size_t t) { return "tree " + std::to_string(t); }

// Child indices come from the node data, so each one is range-checked before use; the error names
// the tree by its position.
const TreeNode& node_at(const Tree& tree, int index, std::size_t t) {
    if (index < 0 || static_cast<std::size_t>(index) >= tree.size())
        throw std::invalid_argument(tree_label(t) + ": child index " + std::to_string(index) + " is outside the tree");
    return tree[static_cast<std::size_t>(index)];
}

// Any negative feature marks a leaf, not only -1.
bool is_leaf(const TreeNode& n) { return n.feature < 0; }

// Called only on split nodes, whose feature is non-negative, so only the upper bound needs a test;
// missing must equal yes or no so the missing bin falls on exactly one side.
void check_split(const TreeNode& n, std::size_t n_features, std::size_t t) {
    if (static_cast<std::size_t>(n.feature) >= n_features)
        throw std::invalid_argument(tree_label(t) + ": split on feature " + std::to_string(n.feature) +
                                    " but the model has " + std::to_string(n_features) + " features");
    if (std::isnan(n.threshold)) throw std::invalid_argument(tree_label(t) + ": split threshold is NaN");
    if (n.missing != n.yes && n.missing != n.no)
        throw std::invalid_argument(tree_label(t) + ": missing values go to neither child");
}

// Which bins of the split feature's grid reach `child` of split node `n`.
std::vector<char> side_mask(const TreeNode& n, const std::vector<float>& grid, bool yes_side) {
    // The threshold was collected into this grid, so lower_bound lands on it exactly. Example:
    // grid {1, 3, 5}, threshold 3 gives pos 1; bins 0 and 1 (x < 1, 1 <= x < 3) go to the yes
    // side, bins 2 and 3 to the no side, bin 4 (missing) wherever `missing` points.
    const std::size_t m = grid.size();
    const auto pos = static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), n.threshold) - grid.begin());
    std::vector<char> mask(bin_count(m), 0);
    // bin k holds the values with k thresholds <= x, so x < threshold exactly for k <= pos
    for (std::size_t k = 0; k <= m; ++k) mask[k] = static_cast<char>((k <= pos) == yes_side);
    mask[m + 1] = static_cast<char>((n.missing == n.yes) == yes_side);
    return mask;
}

}  // namespace

// Doubles beyond the float range would make the cast undefined, so they saturate; NaN passes
// through to the cast and stays NaN.
float to_float32(double x) {
    if (x > static_cast<double>(FLT_MAX)) return INFINITY;
    if (x < -static_cast<double>(FLT_MAX)) return -INFINITY;
    return static_cast<float>(x);
}

// upper_bound counts the thresholds <= x, the same bin numbering as side_mask. Example: thresholds
// {1, 3, 5}: x = 0.5 gives 0, x = 3 gives 2, NaN gives 4.
std::size_t bin_of(const std::vector<float>& thresholds, double x) {
    if (std::isnan(x)) return thresholds.size() + 1;
    const float xf = to_float32(x);
    return static_cast<std::size_t>(std::upper_bound(thresholds.begin(), thresholds.end(), xf) - thresholds.begin());
}

TreeAnova decompose_trees(const std::vector<Tree>& trees, std::size_t n_features, double intercept) {
    // pass 1: check the shape of every tree and collect each feature's thresholds
    std::vector<std::vector<float>> grids(n_features);
    for (std::size_t t = 0; t < trees.size(); ++t) {
        const Tree& tree = trees[t];
        if (tree.empty()) throw std::invalid_argument(tree_label(t) + " has no node");
        const TreeNode& root = tree[0];
        // A leaf root adds only to the intercept, so it contributes no threshold.
        if (is_leaf(root)) continue;
        check_split(root, n_features, t);
        grids[static_cast<std::size_t>(root.feature)].push_back(root.threshold);
        // Grandchildren are only checked for being leaves; pass 2 indexes every node without
        // further checks because this pass has already validated them.
        for (int c : {root.yes, root.no}) {
            const TreeNode& child = node_at(tree, c, t);
            if (is_leaf(child)) continue;
            check_split(child, n_features, t);
            grids[static_cast<std::size_t>(child.feature)].push_back(child.threshold);
            for (int g : {child.yes, child.no}) {
                if (!is_leaf(node_at(tree, g, t)))
                    throw std::invalid_argument(tree_label(t) +
                                                " is deeper than 2; only trees of depth at most 2 "
                                                "can be decomposed into main effects and pairs");
            }
        }
    }

    TreeAnova model;
    model.intercept = intercept;
    // Each grid is sorted and made distinct, then moved into its main effect; later code reads the
    // thresholds only from model.mains.
    model.mains.resize(n_features);
    for (std::size_t j = 0; j < n_features; ++j) {
        auto& g = grids[j];
        std::sort(g.begin(), g.end());
        g.erase(std::unique(g.begin(), g.end()), g.end());
        model.mains[j].values.assign(bin_count(g.size()), 0.0);
        model.mains[j].thresholds = std::move(g);
    }

    // Keys are (smaller index, larger index), and std::map iterates in key order, so the
    // interactions come out ordered by (first, second). A table is sized on first use, after every
    // grid is final.
    std::map<std::pair<std::size_t, std::size_t>, std::vector<double>> pairs;
    auto pair_table = [&](std::size_t a, std::size_t b) -> std::vector<double>& {
        auto& table = pairs[{a, b}];
        if (table.empty())
            table.assign(bin_count(model.mains[a].thresholds.size()) * bin_count(model.mains[b].thresholds.size()),
                         0.0);
        return table;
    };

    // pass 2: add each leaf value to the cells of the grid that reach it
    for (std::size_t t = 0; t < trees.size(); ++t) {
        const Tree& tree = trees[t];
        const TreeNode& root = tree[0];
        // A single-leaf tree is a constant.
        if (is_leaf(root)) {
            model.intercept += root.leaf_value;
            continue;
        }
        const auto a = static_cast<std::size_t>(root.feature);
        auto& main_a = model.mains[a].values;
        const auto& grid_a = model.mains[a].thresholds;
        for (const auto& [c, yes_side] : {std::pair<int, bool>{root.yes, true}, std::pair<int, bool>{root.no, false}}) {
            const std::vector<char> mask_a = side_mask(root, grid_a, yes_side);
            const TreeNode& child = tree[static_cast<std::size_t>(c)];
            // A leaf child makes the tree a function of feature a alone on this side.
            if (is_leaf(child)) {
                for (std::size_t k = 0; k < mask_a.size(); ++k)
                    if (mask_a[k]) main_a[k] += child.leaf_value;
                continue;
            }
            const auto b = static_cast<std::size_t>(child.feature);
            const auto& grid_b = model.mains[b].thresholds;
            for (const auto& [g, g_yes] :
                 {std::pair<int, bool>{child.yes, true}, std::pair<int, bool>{child.no, false}}) {
                const double v = tree[static_cast<std::size_t>(g)].leaf_value;
                const std::vector<char> mask_b = side_mask(child, grid_b, g_yes);
                // Both splits test the same feature, so the leaf is reached by the bins in both
                // masks and stays a main effect; no pair table is made.
                if (b == a) {
                    for (std::size_t k = 0; k < mask_a.size(); ++k)
                        if (mask_a[k] && mask_b[k]) main_a[k] += v;
                    continue;
                }
                // Table rows always belong to the smaller feature index. Example: a = 3, b = 1
                // uses table (1, 3) with n_cols = bins of feature 3, so cell (ka, kb) lands at kb
                // * n_cols + ka.
                const bool a_first = a < b;
                auto& table = a_first ? pair_table(a, b) : pair_table(b, a);
                const std::size_t n_cols = a_first ? mask_b.size() : mask_a.size();
                for (std::size_t ka = 0; ka < mask_a.size(); ++ka) {
                    if (!mask_a[ka]) continue;
                    for (std::size_t kb = 0; kb < mask_b.size(); ++kb) {
                        if (!mask_b[kb]) continue;
                        table[a_first ? ka * n_cols + kb : kb * n_cols + ka] += v;
                    }
                }
            }
        }
    }

    model.interactions.reserve(pairs.size());
    for (auto& [key, table] : pairs) {
        Interaction inter;
        inter.first = key.first;
        inter.second = key.second;
        inter.values = std::move(table);
        model.interactions.push_back(std::move(inter));
    }
    return model;
}

void validate_model(const TreeAnova& model) {
    const std::size_t p = model.mains.size();
    for (std::size_t j = 0; j < p; ++j) {
        const auto& m = model.mains[j];
        // Each main effect needs one value per interval plus one for missing, so predict and
        // purify can index by any bin_of result.
        if (m.values.size() != bin_count(m.thresholds.size()))
            throw std::invalid_argument("main effect " + std::to_string(j) + " needs " +
                                        std::to_string(bin_count(m.thresholds.size())) +
                                        " values (one per interval and one for missing)");
        for (std::size_t k = 0; k < m.thresholds.size(); ++k) {
            // The negated < also rejects equal neighbours, which would leave an empty bin.
            if (std::isnan(m.thresholds[k]) || (k > 0 && !(m.thresholds[k - 1] < m.thresholds[k])))
                throw std::invalid_argument("main effect " + std::to_string(j) +
                                            ": thresholds must be ascending and distinct");
        }
    }
    for (const auto& inter : model.interactions) {
        // A pair must name two different known features; its table must have exactly bins(first) x
        // bins(second) cells.
        if (inter.first >= p || inter.second >= p || inter.first == inter.second)
            throw std::invalid_argument("interaction refers to an unknown feature pair");
        if (inter.values.size() != bin_count(model.mains[inter.first].thresholds.size()) *
                                       bin_count(model.mains[inter.second].thresholds.size()))
            throw std::invalid_argument("interaction table does not match the two features' grids");
    }
}

void predict(const TreeAnova& model, const MatrixView& x, double* out) {
    const std::size_t p = model.mains.size();
    if (x.cols != p)
        throw std::invalid_argument("X has " + std::to_string(x.cols) + " features, but the model has " +
                                    std::to_string(p));
    // Each row's bins are found once per feature and reused by every interaction.
    std::vector<std::size_t> bins(p);
    std::vector<std::size_t> strides(model.interactions.size());
    // The stride is the second feature's bin count, matching the row-major layout decompose_trees
    // writes.
    for (std::size_t i = 0; i < model.interactions.size(); ++i)
        strides[i] = bin_count(model.mains[model.interactions[i].second].thresholds.size());
    for (std::size_t r = 0; r < x.rows; ++r) {
        double s = model.intercept;
        for (std::size_t j = 0; j < p; ++j) {
            const auto& m = model.mains[j];
            bins[j] = bin_of(m.thresholds, x.at(r, j));
            s += m.values[bins[j]];
        }
        for (std::size_t i = 0; i < model.interactions.size(); ++i) {
            const auto& inter = model.interactions[i];
            s += inter.values[bins[inter.first] * strides[i] + bins[inter.second]];
        }
        out[r] = s;
    }
}

std::size_t purify(TreeAnova& model, const MatrixView& x, const double* weights, double tol, std::size_t max_iter) {
    const std::size_t p = model.mains.size();
    const std::size_t n = x.rows;
    if (x.cols != p)
        throw std::invalid_argument("X has " + std::to_string(x.cols) + " features, but the model has " +
                                    std::to_string(p));
    // Weights are validated and summed with compensation before any change to the model, so a bad
    // weight throws with the model untouched.
    NeumaierSum total;
    double largest_weight = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
        const double w = weights != nullptr ? weights[r] : 1.0;
        if (!std::isfinite(w) || w < 0.0) throw std::invalid_argument("sample weights must be finite and non-negative");
        total.add(w);
        largest_weight = std::max(largest_weight, w);
    }
    if (!(total.value() > 0.0))
        throw std::invalid_argument("purification needs at least one sample with a positive weight");
    // Only the weights' ratios matter.  Huge weights (whose sums, or their products with the
    // components, could overflow) are scaled by a power of two, which changes no ratio.
    double scale = 1.0;
    // frexp writes the largest weight as m * 2^e with m in [0.5, 1), so scaling by 2^-e brings it
    // into [0.5, 1); for example 6 gives e = 3 and 0.75.
    if (!(total.value() < 0x1p256)) {
        int exponent = 0;
        std::frexp(largest_weight, &exponent);
        scale = std::ldexp(1.0, -exponent);
    }

    // every row's bin on every feature, once
    std::vector<std::uint32_t> bins(n * p);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < p; ++j)
            bins[r * p + j] = static_cast<std::uint32_t>(bin_of(model.mains[j].thresholds, x.at(r, j)));
    // Without weights every row counts 1; the outer scale is then always 1, since the total is the
    // row count.
    auto weight = [&](std::size_t r) { return weights != nullptr ? weights[r] * scale : 1.0; };

    std::size_t sweeps_needed = 0;
    for (auto& inter : model.interactions) {
        const std::size_t a = inter.first;
        const std::size_t b = inter.second;
        const std::size_t na = model.mains[a].values.size();
        const std::size_t nb = model.mains[b].values.size();
        // Weighted row mass of each (bin a, bin b) cell, with its row and column totals.
        std::vector<NeumaierSum> cell(na * nb);
        for (std::size_t r = 0; r < n; ++r) cell[bins[r * p + a] * nb + bins[r * p + b]].add(weight(r));
        std::vector<double> dens(na * nb);
        std::vector<double> row_total(na, 0.0);
        std::vector<double> col_total(nb, 0.0);
        for (std::size_t ka = 0; ka < na; ++ka) {
            NeumaierSum rt;
            for (std::size_t kb = 0; kb < nb; ++kb) {
                dens[ka * nb + kb] = cell[ka * nb + kb].value();
                rt.add(dens[ka * nb + kb]);
            }
            row_total[ka] = rt.value();
        }
        for (std::size_t kb = 0; kb < nb; ++kb) {
            NeumaierSum ct;
            for (std::size_t ka = 0; ka < na; ++ka) ct.add(dens[ka * nb + kb]);
            col_total[kb] = ct.value();
        }

        auto& f = inter.values;
        auto& main_a = model.mains[a].values;
        auto& main_b = model.mains[b].values;
        // This scale is the table's largest magnitude, at least 1, so `stop` is never below tol
        // itself.
        double scale = 1.0;
        for (double v : f) scale = std::max(scale, std::fabs(v));
        // the moves shrink geometrically; below this they are rounding noise of the table
        const double stop = tol * scale;
        std::size_t sweep = 0;
        // Each sweep subtracts every row's weighted mean from that row and adds it to main_a, then
        // does the same for columns into main_b; f + main_a + main_b is unchanged at every cell.
        // Bins with no mass are skipped. Example with equal masses: [[1,3],[5,7]] gives row means
        // 2 and 6, leaving [[-1,1],[-1,1]], then column means -1 and 1 leave zeros; the second
        // sweep moves nothing and stops. With tol 0, `largest < stop` never holds, so the loop
        // runs all max_iter sweeps.
        while (sweep < max_iter) {
            ++sweep;
            double largest = 0.0;
            for (std::size_t ka = 0; ka < na; ++ka) {
                if (!(row_total[ka] > 0.0)) continue;
                NeumaierSum s;
                for (std::size_t kb = 0; kb < nb; ++kb) s.add(dens[ka * nb + kb] * f[ka * nb + kb]);
                const double mean = s.value() / row_total[ka];
                if (mean == 0.0) continue;
                for (std::size_t kb = 0; kb < nb; ++kb) f[ka * nb + kb] -= mean;
                main_a[ka] += mean;
                largest = std::max(largest, std::fabs(mean));
            }
            for (std::size_t kb = 0; kb < nb; ++kb) {
                if (!(col_total[kb] > 0.0)) continue;
                NeumaierSum s;
                for (std::size_t ka = 0; ka < na; ++ka) s.add(dens[ka * nb + kb] * f[ka * nb + kb]);
                const double mean = s.value() / col_total[kb];
                if (mean == 0.0) continue;
                for (std::size_t ka = 0; ka < na; ++ka) f[ka * nb + kb] -= mean;
                main_b[kb] += mean;
                largest = std::max(largest, std::fabs(mean));
            }
            if (largest < stop) break;
        }
        sweeps_needed = std::max(sweeps_needed, sweep);
    }

    // main effects: weighted mean into the intercept
    for (std::size_t j = 0; j < p; ++j) {
        auto& values = model.mains[j].values;
        std::vector<NeumaierSum> dens(values.size());
        for (std::size_t r = 0; r < n; ++r) dens[bins[r * p + j]].add(weight(r));
        NeumaierSum s;
        NeumaierSum tot;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const double d = dens[k].value();
            s.add(d * values[k]);
            tot.add(d);
        }
        const double mean = s.value() / tot.value();
        for (double& v : values) v -= mean;
        model.intercept += mean;
    }
    return sweeps_needed;
}

}  // namespace zelqa::core

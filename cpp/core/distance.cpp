#include "core/distance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace zelqa::core {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Neumaier's compensated sum.
class CompensatedSum {
public:
    void add(double v) {
        const double t = sum_ + v;
        // an infinite or NaN sum stays what IEEE makes it (inf - inf would poison the compensation)
        if (std::isfinite(t)) {
            compensation_ += std::fabs(sum_) >= std::fabs(v) ? (sum_ - t) + v : (v - t) + sum_;
        }
        sum_ = t;
    }
    double value() const { return sum_ + compensation_; }

private:
    double sum_ = 0.0;
    double compensation_ = 0.0;
};

// The non-NaN values of a sample, sorted.
std::vector<double> sorted_values(const double* x, std::size_t n) {
    std::vector<double> v;
    v.reserve(n);
    std::copy_if(x, x + n, std::back_inserter(v), [](double d) { return !std::isnan(d); });
    std::sort(v.begin(), v.end());
    return v;
}

double as_double(std::size_t n) { return static_cast<double>(n); }

// Index just past the run of values equal to v[i] (v sorted).
std::size_t past_run(const std::vector<double>& v, std::size_t i) {
    const double value = v[i];
    while (i < v.size() && v[i] == value) {
        ++i;
    }
    return i;
}

// Walks the merged distinct values of two sorted samples; calls step(value, F1, F2, next, last) at each
// distinct value, with the empirical distribution functions just right of it, the next distinct value
// (+inf after the last one) and whether it is the last one.
template <class Step>
void walk_merged(const std::vector<double>& a, const std::vector<double>& b, Step step) {
    const double na = as_double(a.size());
    const double nb = as_double(b.size());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        double value;
        if (j == b.size() || (i < a.size() && a[i] <= b[j])) {
            value = a[i];
        } else {
            value = b[j];
        }
        if (i < a.size() && a[i] == value) i = past_run(a, i);
        if (j < b.size() && b[j] == value) j = past_run(b, j);
        double next = std::numeric_limits<double>::infinity();
        if (i < a.size()) next = a[i];
        if (j < b.size()) next = std::min(next, b[j]);
        step(value, as_double(i) / na, as_double(j) / nb, next, i == a.size() && j == b.size());
    }
}

// numpy.quantile's default ("linear") for sorted, non-empty v.  Where an end point is infinite, the
// interpolation's limit replaces numpy's inf - inf = NaN (NaN is left only between -inf and +inf).
double linear_quantile(const std::vector<double>& v, double q) {
    const std::size_t n = v.size();
    const double virtual_index = as_double(n - 1) * q;
    std::size_t lo = n - 1;
    std::size_t hi = n - 1;
    if (virtual_index < as_double(n - 1)) {
        lo = static_cast<std::size_t>(std::floor(virtual_index));
        hi = lo + 1;
    }
    const double t = virtual_index - std::floor(virtual_index);
    const double a = v[lo];
    const double b = v[hi];
    if (a == b || t == 0.0) return a;
    if (std::isinf(a) || std::isinf(b)) {
        if (std::isinf(a) && std::isinf(b)) return kNaN;
        return std::isinf(a) ? a : b;
    }
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

double psi_term(double p, double q) {
    p = std::max(p, kPsiFloor);
    q = std::max(q, kPsiFloor);
    return (p - q) * std::log(p / q);
}

struct CategoryCounts {
    std::vector<std::size_t> first;
    std::vector<std::size_t> second;
    std::size_t n1 = 0;
    std::size_t n2 = 0;
};

std::size_t count_codes(const std::int64_t* c, std::size_t n, std::vector<std::size_t>& counts) {
    std::size_t valid = 0;
    const auto k = static_cast<std::int64_t>(counts.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t code = c[i];
        if (code >= 0 && code < k) {
            ++counts[static_cast<std::size_t>(code)];
            ++valid;
        }
    }
    return valid;
}

CategoryCounts count_categories(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2,
                                std::size_t n2, std::size_t n_categories) {
    CategoryCounts counts;
    counts.first.assign(n_categories, 0);
    counts.second.assign(n_categories, 0);
    counts.n1 = count_codes(c1, n1, counts.first);
    counts.n2 = count_codes(c2, n2, counts.second);
    return counts;
}

// Calls f(p_k, q_k) for every category; false when a sample is empty.
template <class F>
bool for_each_proportion(const CategoryCounts& counts, F f) {
    if (counts.n1 == 0 || counts.n2 == 0) return false;
    const double n1 = as_double(counts.n1);
    const double n2 = as_double(counts.n2);
    for (std::size_t k = 0; k < counts.first.size(); ++k) {
        f(as_double(counts.first[k]) / n1, as_double(counts.second[k]) / n2);
    }
    return true;
}

}  // namespace

double wasserstein1(const double* x1, std::size_t n1, const double* x2, std::size_t n2) {
    const std::vector<double> a = sorted_values(x1, n1);
    const std::vector<double> b = sorted_values(x2, n2);
    if (a.empty() || b.empty()) return kNaN;
    CompensatedSum sum;
    walk_merged(a, b, [&sum](double value, double f1, double f2, double next, bool last) {
        const double d = std::fabs(f1 - f2);
        // |F1 - F2| is 0 right of the last value; an interval where it is 0 adds nothing, even an
        // infinite one.
        if (!last && d != 0.0) sum.add(d * (next - value));
    });
    return sum.value();
}

double ks_statistic(const double* x1, std::size_t n1, const double* x2, std::size_t n2) {
    const std::vector<double> a = sorted_values(x1, n1);
    const std::vector<double> b = sorted_values(x2, n2);
    if (a.empty() || b.empty()) return kNaN;
    double sup = 0.0;
    walk_merged(a, b, [&sup](double, double f1, double f2, double, bool) {
        sup = std::max(sup, std::fabs(f1 - f2));
    });
    return sup;
}

double psi_numerical(const double* x1, std::size_t n1, const double* x2, std::size_t n2) {
    const std::vector<double> a = sorted_values(x1, n1);
    if (a.empty()) return kNaN;

    static constexpr std::array<double, 9> kQuantiles = {0.1, 0.2, 0.3, 0.4, 0.5,
                                                         0.6, 0.7, 0.8, 0.9};
    std::array<double, kQuantiles.size()> edges{};
    std::size_t n_edges = 0;
    for (const double q : kQuantiles) {
        const double e = linear_quantile(a, q);
        if (!std::isnan(e)) edges[n_edges++] = e;
    }
    std::sort(edges.data(), edges.data() + n_edges);
    double* const edges_end = std::unique(edges.data(), edges.data() + n_edges);
    n_edges = static_cast<std::size_t>(edges_end - edges.data());

    // bin k holds the values v with edges[k-1] <= v < edges[k]
    std::array<std::size_t, kQuantiles.size() + 1> first{};
    std::array<std::size_t, kQuantiles.size() + 1> second{};
    std::size_t below = 0;
    for (std::size_t k = 0; k < n_edges; ++k) {
        const auto lower = static_cast<std::size_t>(
            std::lower_bound(a.begin(), a.end(), edges[k]) - a.begin());
        first[k] = lower - below;
        below = lower;
    }
    first[n_edges] = a.size() - below;

    std::size_t valid2 = 0;
    for (std::size_t i = 0; i < n2; ++i) {
        const double v = x2[i];
        if (std::isnan(v)) continue;
        ++second[static_cast<std::size_t>(std::upper_bound(edges.data(), edges_end, v) -
                                          edges.data())];
        ++valid2;
    }
    if (valid2 == 0) return kNaN;

    const double na = as_double(a.size());
    const double nb = as_double(valid2);
    CompensatedSum sum;
    for (std::size_t k = 0; k <= n_edges; ++k) {
        sum.add(psi_term(as_double(first[k]) / na, as_double(second[k]) / nb));
    }
    return sum.value();
}

double total_variation(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2,
                       std::size_t n2, std::size_t n_categories) {
    CompensatedSum sum;
    const auto counts = count_categories(c1, n1, c2, n2, n_categories);
    if (!for_each_proportion(counts, [&sum](double p, double q) { sum.add(std::fabs(p - q)); })) {
        return kNaN;
    }
    return 0.5 * sum.value();
}

double max_proportion_difference(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2,
                                 std::size_t n2, std::size_t n_categories) {
    double sup = 0.0;
    const auto counts = count_categories(c1, n1, c2, n2, n_categories);
    if (!for_each_proportion(counts,
                             [&sup](double p, double q) { sup = std::max(sup, std::fabs(p - q)); })) {
        return kNaN;
    }
    return sup;
}

double psi_categorical(const std::int64_t* c1, std::size_t n1, const std::int64_t* c2,
                       std::size_t n2, std::size_t n_categories) {
    CompensatedSum sum;
    const auto counts = count_categories(c1, n1, c2, n2, n_categories);
    if (!for_each_proportion(counts, [&sum](double p, double q) { sum.add(psi_term(p, q)); })) {
        return kNaN;
    }
    return sum.value();
}

double numerical_distance(DistanceMethod method, const double* x1, std::size_t n1, const double* x2,
                          std::size_t n2) {
    switch (method) {
        case DistanceMethod::WD1:
            return wasserstein1(x1, n1, x2, n2);
        case DistanceMethod::KS:
            return ks_statistic(x1, n1, x2, n2);
        case DistanceMethod::PSI:
            break;
    }
    return psi_numerical(x1, n1, x2, n2);
}

double categorical_distance(DistanceMethod method, const std::int64_t* c1, std::size_t n1,
                            const std::int64_t* c2, std::size_t n2, std::size_t n_categories) {
    switch (method) {
        case DistanceMethod::WD1:
            return total_variation(c1, n1, c2, n2, n_categories);
        case DistanceMethod::KS:
            return max_proportion_difference(c1, n1, c2, n2, n_categories);
        case DistanceMethod::PSI:
            break;
    }
    return psi_categorical(c1, n1, c2, n2, n_categories);
}

}  // namespace zelqa::core

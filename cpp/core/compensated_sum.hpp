// Neumaier's compensated running sum: agrees with numpy/pandas sums to ~1e-12 relative.
//
// Pure C++17: no Python headers.
#pragma once

#include <cmath>

namespace zelqa::core {

// An infinite or NaN running sum is kept as IEEE makes it (inf - inf would otherwise poison the
// compensation).
class NeumaierSum {
public:
    void add(double v) {
        const double t = sum_ + v;
        if (std::isfinite(t)) compensation_ += std::fabs(sum_) >= std::fabs(v) ? (sum_ - t) + v : (v - t) + sum_;
        sum_ = t;
    }
    double value() const { return std::isfinite(sum_) ? sum_ + compensation_ : sum_; }

private:
    double sum_ = 0.0;
    double compensation_ = 0.0;
};

}  // namespace zelqa::core

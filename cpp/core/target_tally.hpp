// What fit checks of a target column: whether it is coded 0/1, how many of its values are missing (NaN),
// and, beside a second column of the same target (y), in how many rows the two differ.
//
// The usual column passes every check, and one pass shows it (in vector registers for contiguous
// float64 data, see target_tally.cpp); the full count runs only for a column that does not.
//
// Pure C++17: no Python headers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace zelqa::core {

// A one-dimensional column in place: `step` elements between entries (a column cut from a 2-D block is
// strided).  Floating-point NaN is a missing entry; integers and bools are never missing.
template <class T>
struct Strided {
    const T* data = nullptr;
    std::ptrdiff_t step = 1;
    std::size_t size = 0;
    T operator[](std::size_t i) const { return data[static_cast<std::ptrdiff_t>(i) * step]; }
};

template <class T>
bool is_missing(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::isnan(v);
    } else {
        return false;
    }
}

// ---- a classifier's target beside y, compared exactly ------------------------------------------

struct CodedTally {
    bool target_zero_one = true;  // every target value present is 0 or 1
    bool y_zero_one = true;       // every y value present is 0 or 1
    std::size_t missing = 0;      // target values missing
    std::size_t compared = 0;     // rows where the target and y both hold a value
    std::size_t differ = 0;       // of these, the rows where the two are not equal
};

// The number of leading rows whose target is 0 or 1 and equal to y (y null: nothing to compare).
std::size_t usual_coded_rows(const double* target, const double* y, std::size_t n);

namespace detail {

template <class T>
std::size_t usual_coded_rows(Strided<T> target, Strided<double> y) {
    if constexpr (std::is_same_v<T, double>) {
        if (target.step == 1 && (y.size == 0 || y.step == 1)) {
            return core::usual_coded_rows(target.data, y.size == 0 ? nullptr : y.data, target.size);
        }
    }
    const bool with_y = y.size != 0;
    std::size_t i = 0;
    for (; i < target.size; ++i) {
        const T v = target[i];
        // no branch on the value: 0s and 1s come in no order a branch could predict
        const bool coded = (v == T(0)) | (v == T(1));
        if (!(coded & (!with_y || static_cast<double>(v) == y[i]))) break;
    }
    return i;
}

}  // namespace detail

// `y` may be empty: nothing is compared.
template <class T>
CodedTally tally_coded(Strided<T> target, Strided<double> y) {
    const bool with_y = y.size != 0;
    CodedTally t;
    if (detail::usual_coded_rows(target, y) == target.size) {
        t.compared = with_y ? target.size : 0;
        return t;
    }
    for (std::size_t i = 0; i < target.size; ++i) {
        const T v = target[i];
        const bool v_missing = is_missing(v);
        if (v_missing) {
            ++t.missing;
        } else if (!(v == T(0) || v == T(1))) {
            t.target_zero_one = false;
        }
        if (!with_y) continue;
        const double w = y[i];
        if (std::isnan(w)) continue;
        if (!(w == 0.0 || w == 1.0)) t.y_zero_one = false;
        if (v_missing) continue;
        ++t.compared;
        if (static_cast<double>(v) != w) ++t.differ;
    }
    return t;
}

// ---- a regressor's target beside y, equal within a tolerance -----------------------------------

// Two values count as equal when they are, or when |a - b| is at most `relative` times the larger
// magnitude or at most `floor`; never a finite value and an infinite one.
struct Tolerance {
    double relative = 0.0;
    double floor = 0.0;
    bool close(double a, double b) const {
        if (a == b) return true;
        const double gap = std::fabs(a - b);
        return gap < std::numeric_limits<double>::infinity() &&
               (gap <= floor || gap <= relative * std::max(std::fabs(a), std::fabs(b)));
    }
};

// y read as scale * y + shift: 1 and 0 read it as given.
struct Affine {
    double scale = 1.0;
    double shift = 0.0;
    double operator()(double w) const { return scale * w + shift; }
};

// Whether the target and y, read through `map`, are equal within the tolerance on every row where both
// hold a value; stops at the first row that differs.
bool agrees(const double* target, const double* y, std::size_t n, Affine map, Tolerance tolerance);

template <class T>
bool agrees(Strided<T> target, Strided<double> y, Affine map, Tolerance tolerance) {
    if constexpr (std::is_same_v<T, double>) {
        if (target.step == 1 && y.step == 1) return agrees(target.data, y.data, target.size, map, tolerance);
    }
    for (std::size_t i = 0; i < target.size; ++i) {
        const double v = static_cast<double>(target[i]);
        const double w = map(y[i]);
        if (std::isnan(v) || std::isnan(w)) continue;
        if (!tolerance.close(v, w)) return false;
    }
    return true;
}

struct Agreement {
    std::size_t compared = 0;  // rows where the target and y both hold a value
    std::size_t differ = 0;    // of these, the rows not equal within the tolerance
};

// The same, counted over every row.
template <class T>
Agreement agreement(Strided<T> target, Strided<double> y, Affine map, Tolerance tolerance) {
    Agreement a;
    for (std::size_t i = 0; i < target.size; ++i) {
        const double v = static_cast<double>(target[i]);
        const double w = map(y[i]);
        if (std::isnan(v) || std::isnan(w)) continue;
        ++a.compared;
        if (!tolerance.close(v, w)) ++a.differ;
    }
    return a;
}

// The mean magnitude of the finite values (0 when there is none): the scale of a column.
template <class T>
double mean_magnitude(Strided<T> values) {
    double sum = 0.0;
    std::size_t finite = 0;
    for (std::size_t i = 0; i < values.size; ++i) {
        const double v = static_cast<double>(values[i]);
        if (!std::isfinite(v)) continue;
        sum += std::fabs(v);
        ++finite;
    }
    return finite == 0 ? 0.0 : sum / static_cast<double>(finite);
}

}  // namespace zelqa::core

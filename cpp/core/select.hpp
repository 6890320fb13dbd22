// Branch-free selection of a double: the value, or +0.0 in its place.
//
// A select, not a product: a NaN or infinite value that is not selected must not reach a sum
// (NaN * 0 is NaN).  Pure C++17: no Python headers.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelqa::core {

// v where the mask word is all ones, +0.0 where it is zero.
inline double masked(double v, std::uint64_t mask) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= mask;
    double out = 0.0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// v where `on`, else +0.0.
inline double keep(bool on, double v) { return masked(v, std::uint64_t{0} - static_cast<std::uint64_t>(on)); }

}  // namespace zelqa::core

#include "core/target_tally.hpp"

#include <cmath>
#include <limits>

#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
#include <emmintrin.h>
#endif

namespace zelqa::core {

std::size_t usual_coded_rows(const double* target, const double* y, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
    // four rows at a time; a block with any other row is left to the plain loop below
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    for (; i + 4 <= n; i += 4) {
        const __m128d a = _mm_loadu_pd(target + i), b = _mm_loadu_pd(target + i + 2);
        __m128d ok_a = _mm_or_pd(_mm_cmpeq_pd(a, zero), _mm_cmpeq_pd(a, one));
        __m128d ok_b = _mm_or_pd(_mm_cmpeq_pd(b, zero), _mm_cmpeq_pd(b, one));
        if (y != nullptr) {
            ok_a = _mm_and_pd(ok_a, _mm_cmpeq_pd(a, _mm_loadu_pd(y + i)));
            ok_b = _mm_and_pd(ok_b, _mm_cmpeq_pd(b, _mm_loadu_pd(y + i + 2)));
        }
        if (_mm_movemask_pd(_mm_and_pd(ok_a, ok_b)) != 3) break;
    }
#endif
    for (; i < n; ++i) {
        const double v = target[i];
        // no branch on the value: 0s and 1s come in no order a branch could predict
        const bool coded = (v == 0.0) | (v == 1.0);
        if (!(coded & (y == nullptr || y[i] == v))) break;
    }
    return i;
}

bool agrees(const double* target, const double* y, std::size_t n, Affine map, Tolerance tolerance) {
    std::size_t i = 0;
#if defined(__SSE2__) && !defined(ZELQA_PORTABLE)
    if (map.scale == 1.0 && map.shift == 0.0) {
        // y as given most often equals the target exactly: the lightest test first, four rows at a time
        for (; i + 4 <= n; i += 4) {
            const __m128d a = _mm_cmpeq_pd(_mm_loadu_pd(target + i), _mm_loadu_pd(y + i));
            const __m128d b = _mm_cmpeq_pd(_mm_loadu_pd(target + i + 2), _mm_loadu_pd(y + i + 2));
            if (_mm_movemask_pd(_mm_and_pd(a, b)) != 3) break;
        }
    }
    // |v - w| <= max(floor, relative * |v|), the bound capped below infinity: a pair that passes is close;
    // any other (missing, infinite, close only by |w|) is left to the plain test
    const __m128d scale = _mm_set1_pd(map.scale), shift = _mm_set1_pd(map.shift);
    const __m128d relative = _mm_set1_pd(tolerance.relative), floor = _mm_set1_pd(tolerance.floor);
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max()), sign = _mm_set1_pd(-0.0);
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(target + i);
        const __m128d w = _mm_add_pd(_mm_mul_pd(scale, _mm_loadu_pd(y + i)), shift);
        const __m128d gap = _mm_andnot_pd(sign, _mm_sub_pd(v, w));
        const __m128d bound = _mm_min_pd(_mm_max_pd(floor, _mm_mul_pd(relative, _mm_andnot_pd(sign, v))), largest);
        if (_mm_movemask_pd(_mm_cmple_pd(gap, bound)) == 3) continue;
        for (std::size_t j = i; j < i + 2; ++j) {
            const double a = target[j], b = map(y[j]);
            if (!std::isnan(a) && !std::isnan(b) && !tolerance.close(a, b)) return false;
        }
    }
#endif
    for (; i < n; ++i) {
        const double v = target[i];
        const double w = map(y[i]);
        if (std::isnan(v) || std::isnan(w)) continue;
        if (!tolerance.close(v, w)) return false;
    }
    return true;
}

}  // namespace zelqa::core

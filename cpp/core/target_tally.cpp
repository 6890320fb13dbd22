#include "core/target_tally.hpp"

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

}  // namespace zelqa::core

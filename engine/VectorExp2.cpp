#include "VectorExp2.h"

#include <emmintrin.h>

#include <cmath>

namespace
{
constexpr float largest = 0.125f;

// Taylor terms of 2^x = e^(x ln 2): (ln 2)^n / n!. Over |x| <= 1/8 the first one left
// out is below 1e-13, far under a float's last place.
constexpr double c1 = 0.693147180559945309417, c2 = 0.240226506959100712334, c3 = 0.0555041086648215799531,
                 c4 = 0.00961812910762847716198, c5 = 0.00133335581464284434234, c6 = 0.000154035303933816099544,
                 c7 = 0.00001525273380405984028;

// The terms in pairs (Estrin's scheme): a dependent chain of five steps, not fourteen.
inline __m128d exp2Small (__m128d x)
{
    const auto pair = [x] (double low, double high) { return _mm_add_pd (_mm_mul_pd (_mm_set1_pd (high), x), _mm_set1_pd (low)); };
    const __m128d x2 = _mm_mul_pd (x, x), x4 = _mm_mul_pd (x2, x2);
    const __m128d low = _mm_add_pd (pair (1.0, c1), _mm_mul_pd (x2, pair (c2, c3)));
    const __m128d high = _mm_add_pd (pair (c4, c5), _mm_mul_pd (x2, pair (c6, c7)));
    return _mm_add_pd (low, _mm_mul_pd (x4, high));
}

inline float exp2Small (float x)
{
    return _mm_cvtss_f32 (_mm_cvtpd_ps (exp2Small (_mm_set1_pd ((double) x))));
}
} // namespace

void exp2InPlace (float* values, int count) noexcept
{
    const __m128 limit = _mm_set1_ps (largest);
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x = _mm_loadu_ps (values + i);
        // Not-a-number compares false and so goes to the library too.
        if (_mm_movemask_ps (_mm_cmple_ps (_mm_and_ps (x, magnitude), limit)) != 0xf)
        {
            for (int k = i; k < i + 4; ++k)
                values[k] = std::exp2 (values[k]);
            continue;
        }
        const __m128 low = _mm_cvtpd_ps (exp2Small (_mm_cvtps_pd (x)));
        const __m128 high = _mm_cvtpd_ps (exp2Small (_mm_cvtps_pd (_mm_movehl_ps (x, x))));
        _mm_storeu_ps (values + i, _mm_movelh_ps (low, high));
    }
    for (; i < count; ++i)
        values[i] = std::abs (values[i]) <= largest ? exp2Small (values[i]) : std::exp2 (values[i]);
}

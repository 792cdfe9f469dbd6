#pragma once

#include <emmintrin.h>

// The effects' one-pole low-pass, y[k] = y[k-1] + (x[k] - y[k-1]) g, over a run of
// samples. Sample after sample it is a chain of three dependent operations per sample;
// written as y[k] = a y[k-1] + g x[k] (a = 1 - g) it is solved four samples at a time,
// the four inputs' own sums first (two shifted additions), then the state carried in,
// so the chain from one vector to the next is one multiplication and one addition. It
// rounds in a different order from the sample-by-sample form: a few units in the last
// place of the output.
struct OnePole
{
    float g, a;
    __m128 vG, vA, vA2, carry; // carry: a, a^2, a^3, a^4

    explicit OnePole (float gain) noexcept : g (gain), a (1.0f - gain)
    {
        const float a2 = a * a;
        vG = _mm_set1_ps (g);
        vA = _mm_set1_ps (a);
        vA2 = _mm_set1_ps (a2);
        carry = _mm_setr_ps (a, a2, a2 * a, a2 * a2);
    }

    // Filters n samples of x into y (which may be x) from state; returns the new state.
    float run (const float* x, float* y, int n, float state) const noexcept
    {
        __m128 last = _mm_set1_ps (state);
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            __m128 w = _mm_mul_ps (_mm_loadu_ps (x + i), vG);
            w = _mm_add_ps (w, _mm_mul_ps (vA, _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (w), 4))));
            w = _mm_add_ps (w, _mm_mul_ps (vA2, _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (w), 8))));
            const __m128 out = _mm_add_ps (w, _mm_mul_ps (carry, last));
            _mm_storeu_ps (y + i, out);
            last = _mm_shuffle_ps (out, out, _MM_SHUFFLE (3, 3, 3, 3));
        }
        state = _mm_cvtss_f32 (last);
        for (; i < n; ++i)
        {
            state += (x[i] - state) * g;
            y[i] = state;
        }
        return state;
    }
};

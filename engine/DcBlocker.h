#pragma once

#include <emmintrin.h>

#include <array>
#include <cmath>

// Takes the offset out of the sound: a second-order Butterworth high-pass at a few
// hertz, within 0.11 dB of 1 at 20 Hz and a few thousandths of a decibel from 40 Hz
// up. Second order because what reaches it is not a steady offset: the reverb's combs
// build one up over seconds, and a first-order filter leaves a rising offset's slope
// times its time constant behind.
struct DcBlocker
{
    static constexpr double cornerHz = 8.0;

    // In double precision: with its poles this close to 1, a single-precision section
    // turns its rounding into a rumble some 50 dB below the sound.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    std::array<double, 2> s1 {}, s2 {}; // transposed direct form II states per channel

    void prepare (double sampleRate)
    {
        // The bilinear transform of s^2 / (s^2 + sqrt 2 s + 1), prewarped to the corner.
        const double k = std::tan (3.14159265358979323846 * cornerHz / sampleRate);
        const double norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
        b0 = norm;
        b1 = -2.0 * norm;
        b2 = norm;
        a1 = 2.0 * (k * k - 1.0) * norm;
        a2 = (1.0 - std::sqrt (2.0) * k + k * k) * norm;
        reset();
    }

    void reset()
    {
        s1 = {};
        s2 = {};
    }

    // silent: the block's input is all zeros. Nothing to do then once the filter is at
    // rest; a tail below this is far under any audible level and ends there.
    void process (float* left, float* right, int n, bool silent)
    {
        constexpr double rest = 1.0e-9;
        if (silent && std::abs (s1[0]) < rest && std::abs (s1[1]) < rest && std::abs (s2[0]) < rest
            && std::abs (s2[1]) < rest)
        {
            reset();
            return;
        }

        // Both channels side by side in one register of two doubles, left low: the chain
        // from one sample to the next is the two multiplications and additions by the
        // feedback coefficients. With b1 = -2 b0 and b2 = b0 the feed-forward part is one
        // product: s1' = s2 - 2 b0 x - a1 y, s2' = b0 x - a2 y.
        const __m128d vb0 = _mm_set1_pd (b0), va1 = _mm_set1_pd (a1), va2 = _mm_set1_pd (a2);
        __m128d v1 = _mm_set_pd (s1[1], s1[0]), v2 = _mm_set_pd (s2[1], s2[0]);
        for (int i = 0; i < n; ++i)
        {
            const __m128d x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
            const __m128d bx = _mm_mul_pd (vb0, x);
            const __m128d y = _mm_add_pd (bx, v1);
            v1 = _mm_sub_pd (_mm_sub_pd (v2, _mm_add_pd (bx, bx)), _mm_mul_pd (va1, y));
            v2 = _mm_sub_pd (bx, _mm_mul_pd (va2, y));
            const __m128 out = _mm_cvtpd_ps (y);
            _mm_store_ss (left + i, out);
            _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }
        double l1, r1, l2, r2;
        _mm_storel_pd (&l1, v1);
        _mm_storeh_pd (&r1, v1);
        _mm_storel_pd (&l2, v2);
        _mm_storeh_pd (&r2, v2);
        s1 = { l1, r1 };
        s2 = { l2, r2 };
    }
};

#include "TapeModulation.h"

#include "KnobRamp.h"

#include <xsimd/xsimd.hpp>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// sin(2 pi phase) for a run of phases that move by nearly the same step: exact at
// the run's start, then turned on by the step as a rotation. Over one run the
// rotation drifts by some 1e-14, far below what reaches the float delay time.
struct Rotation
{
    double s, c, stepSin, stepCos;

    Rotation (double firstPhase, double step)
        : s (std::sin (twoPi * firstPhase)), c (std::cos (twoPi * firstPhase)),
          stepSin (std::sin (twoPi * step)), stepCos (std::cos (twoPi * step))
    {
    }

    double next()
    {
        const double value = s;
        const double nextS = s * stepCos + c * stepSin;
        c = c * stepCos - s * stepSin;
        s = nextS;
        return value;
    }
};

// The same rotation two samples to a vector: lanes k and k + 1, turned on by two
// steps at a time, so the chain from one pair to the next is one multiply-add.
struct PairRotation
{
    __m128d s, c, stepSin, stepCos;

    PairRotation (double firstPhase, double step)
    {
        Rotation single (firstPhase, step);
        const double s0 = single.s, c0 = single.c;
        single.next();
        s = _mm_setr_pd (s0, single.s);
        c = _mm_setr_pd (c0, single.c);
        stepSin = _mm_set1_pd (std::sin (twoPi * 2.0 * step));
        stepCos = _mm_set1_pd (std::cos (twoPi * 2.0 * step));
    }

    __m128d next()
    {
        const __m128d value = s;
        const __m128d nextS = _mm_add_pd (_mm_mul_pd (s, stepCos), _mm_mul_pd (c, stepSin));
        c = _mm_sub_pd (_mm_mul_pd (c, stepCos), _mm_mul_pd (s, stepSin));
        s = nextS;
        return value;
    }
};

template <bool moving>
void delayTimes (const TapeModulation& m, const float* drift, int n, float* delay) noexcept
{
    PairRotation wow (m.firstWow, m.wowStep), flutter (m.firstFlutter, m.flutterStep);
    __m128d wowDepth = _mm_set1_pd (m.wowDepth), flutterDepth = _mm_set1_pd (m.flutterDepth);
    const __m128d base = _mm_set1_pd (m.baseDelay), one = _mm_set1_pd (1.0), share = _mm_set1_pd (0.7);
    // Moving, the depths of lanes k and k + 1 from the pair's sample numbers.
    const __m128d wowDepthStep = _mm_set1_pd (m.wowDepthStep), flutterDepthStep = _mm_set1_pd (m.flutterDepthStep);
    __m128d index = _mm_setr_pd (0.0, 1.0);
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        if constexpr (moving)
        {
            wowDepth = _mm_add_pd (_mm_set1_pd (m.wowDepth), _mm_mul_pd (wowDepthStep, index));
            flutterDepth = _mm_add_pd (_mm_set1_pd (m.flutterDepth), _mm_mul_pd (flutterDepthStep, index));
            index = _mm_add_pd (index, _mm_set1_pd (2.0));
        }
        const __m128d sinWow = wow.next(), sinFlutter = flutter.next();
        const __m128d d = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 ((const __m128i*) (drift + i))));
        __m128d t = _mm_add_pd (_mm_mul_pd (sinWow, wowDepth), _mm_mul_pd (sinFlutter, flutterDepth));
        t = _mm_add_pd (_mm_add_pd (t, _mm_mul_pd (_mm_mul_pd (d, wowDepth), share)), base);
        // max (1, t) as std::max takes it: 1 unless t is larger (so also for no number)
        const __m128d value = _mm_max_pd (t, one);
        _mm_storel_pi ((__m64*) (delay + i), _mm_cvtpd_ps (value));
    }
    if (i < n)
    {
        // The last odd sample: the rotation's lane k.
        const double sinWow = _mm_cvtsd_f64 (wow.s), sinFlutter = _mm_cvtsd_f64 (flutter.s);
        const double wowAt = moving ? m.wowDepth + m.wowDepthStep * i : m.wowDepth;
        const double flutterAt = moving ? m.flutterDepth + m.flutterDepthStep * i : m.flutterDepth;
        delay[i] = (float) std::max (1.0, sinWow * wowAt + sinFlutter * flutterAt + (double) drift[i] * wowAt * 0.7
                                              + m.baseDelay);
    }
}
} // namespace

void tapeDelayTimes (const TapeModulation& m, const float* drift, int n, float* delay) noexcept
{
    if (m.wowDepthStep == 0.0 && m.flutterDepthStep == 0.0)
        delayTimes<false> (m, drift, n, delay);
    else
        delayTimes<true> (m, drift, n, delay);
}

void tapeSaturate (float* x, int n, float drive, float makeUp) noexcept
{
    using Floats = xsimd::batch<float, xsimd::sse2>;
    // The division by the drive and the make-up gain as one factor: one rounding
    // of the factor in place of a division per sample.
    const float scale = makeUp / drive;
    const Floats vDrive (drive), vScale (scale);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        (xsimd::tanh (Floats::load_unaligned (x + i) * vDrive) * vScale).store_unaligned (x + i);
    for (; i < n; ++i)
        x[i] = std::tanh (x[i] * drive) * scale;
}

void tapeSaturateMoving (float* x, int n, float driveFrom, float driveStep, float makeUpFrom, float makeUpStep,
                         int first) noexcept
{
    // Driven here, then through the held saturation at a drive of 1 (the same tanh,
    // where a second copy of it would leave neither inlined), then made up.
    RampLanes drives (driveFrom, driveStep, first);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (x + i, _mm_mul_ps (_mm_loadu_ps (x + i), drives.next()));
    for (; i < n; ++i)
        x[i] *= RampLanes::at (driveFrom, driveStep, first + i);

    tapeSaturate (x, n, 1.0f, 1.0f);

    RampLanes drivesAgain (driveFrom, driveStep, first), makeUps (makeUpFrom, makeUpStep, first);
    for (i = 0; i + 4 <= n; i += 4)
        _mm_storeu_ps (x + i, _mm_mul_ps (_mm_loadu_ps (x + i), _mm_div_ps (makeUps.next(), drivesAgain.next())));
    for (; i < n; ++i)
        x[i] *= RampLanes::at (makeUpFrom, makeUpStep, first + i) / RampLanes::at (driveFrom, driveStep, first + i);
}

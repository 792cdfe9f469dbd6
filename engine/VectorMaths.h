#pragma once

// The voices' vector maths: four floats or two doubles to an SSE2 register, the
// baseline of every x86-64, so the plug-in needs no newer instruction set.
#include <xsimd/xsimd.hpp>

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace vmath
{
using Floats = xsimd::batch<float, xsimd::sse2>;
using Doubles = xsimd::batch<double, xsimd::sse2>;
using Ints = xsimd::batch<int32_t, xsimd::sse2>;
constexpr int lanes = (int) Floats::size;

// Four floats from two pairs of doubles, in order.
inline Floats narrow (Doubles low, Doubles high) noexcept
{
    return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
}

// The four lanes of two double comparisons as one float mask.
inline xsimd::batch_bool<float, xsimd::sse2> narrow (xsimd::batch_bool<double, xsimd::sse2> low,
                                                     xsimd::batch_bool<double, xsimd::sse2> high) noexcept
{
    return _mm_shuffle_ps (_mm_castpd_ps (low), _mm_castpd_ps (high), _MM_SHUFFLE (2, 0, 2, 0));
}

inline Floats clamp01 (Floats x) noexcept { return xsimd::min (Floats (1.0f), xsimd::max (Floats (0.0f), x)); }

namespace detail
{
// pi in three parts, the first two short enough that k times them is exact for the
// multiples k met here.
constexpr float pi1 = 3.140625f, pi2 = 9.67502593994140625e-4f, pi3 = 1.509957990978376432e-7f;
constexpr float inversePi = 0.318309886183790671538f;
// Adding 1.5 x 2^23 rounds to a whole number and leaves it in the low mantissa bits.
constexpr float roundingShift = 12582912.0f;

// Odd polynomial for sin on -pi/2 .. pi/2 (relative error 2e-11 before rounding).
constexpr float c3 = -0.166666666090842f, c5 = 0.008333330729295709f, c7 = -0.0001984083385208335f,
                c9 = 2.752402031208634e-06f, c11 = -2.3869169890611275e-08f;
} // namespace detail

// Beyond this the reduction by multiples of pi loses precision: std::sin takes it.
constexpr float largestSineArgument = 1024.0f;

// sin r for |r| <= pi/2. The polynomial goes in pairs of terms (Estrin's scheme), so
// its dependent chain is three steps shorter than one term after the other.
inline Floats sineNearZero (Floats r) noexcept
{
    using namespace detail;
    const Floats r2 = r * r, r3 = r2 * r, r4 = r2 * r2;
    const Floats low = Floats (c5) * r2 + Floats (c3), high = Floats (c9) * r2 + Floats (c7);
    const Floats q = (Floats (c11) * r4 + high) * r4 + low;
    return r + r3 * q;
}

// sin x for |x| <= largestSineArgument, within 1.2e-7 of std::sin.
inline Floats sine (Floats x) noexcept
{
    using namespace detail;
    // x = k pi + r with |r| <= pi/2; sin x = (-1)^k sin r.
    const Floats shifted = x * Floats (inversePi) + Floats (roundingShift);
    const Floats k = shifted - Floats (roundingShift);
    const Floats r = ((x - k * Floats (pi1)) - k * Floats (pi2)) - k * Floats (pi3);
    const Floats odd = xsimd::bitwise_cast<Floats> (xsimd::bitwise_cast<Ints> (shifted) << 31);
    return sineNearZero (r) ^ odd;
}

// ---- Phases in fixed point: a whole cycle is 2^32, so a phase held in an int32 wraps by
// itself and reads as its signed distance to the nearest whole cycle (-0.5..0.5).

// Added to a phase in cycles (|phase| < 2^19), this leaves a double whose last mantissa
// bit is 2^-32 of a cycle: its low 32 bits are then the phase in fixed point, rounded
// once.
constexpr double fixedPhaseShift = 1.5 * 1048576.0;

// The fixed-point phases of four doubles that carry fixedPhaseShift, in order.
inline Ints fixedPhase (Doubles low, Doubles high) noexcept
{
    return _mm_castps_si128 (_mm_shuffle_ps (_mm_castpd_ps (low), _mm_castpd_ps (high), _MM_SHUFFLE (2, 0, 2, 0)));
}

// A fixed-point phase as a signed distance in cycles, times scale.
inline Floats cyclesOf (Ints phase, float scale = 1.0f) noexcept
{
    return Floats (_mm_cvtepi32_ps (phase)) * Floats (scale * 0x1p-32f);
}

// sin (2 pi phase) of a fixed-point phase: the quarter cycles either side of the half
// cycle are the half cycle's mirror, sin 2 pi s = -sin 2 pi (s -+ 1/2), so the
// polynomial only sees -pi/2..pi/2 and the range reduction is two integer steps.
inline Floats sineOfCycle (Ints phase) noexcept
{
    const Ints flip = (phase + Ints (1 << 30)) & Ints (INT32_MIN);
    const Floats r = cyclesOf (phase ^ flip, 6.28318530717958647692f);
    return sineNearZero (r) ^ xsimd::bitwise_cast<Floats> (flip);
}

// sin x for any x: lanes out of the polynomial's range or not finite go to std::sin.
inline Floats sineOfAny (Floats x) noexcept
{
    if (! xsimd::any (xsimd::abs (x) > Floats (largestSineArgument)) && xsimd::all (x == x))
        return sine (x);
    alignas (16) float v[lanes];
    x.store_aligned (v);
    for (auto& e : v)
        e = std::sin (e);
    return Floats::load_aligned (v);
}
} // namespace vmath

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

// u less the nearest whole number (-0.5..0.5), for |u| < 2^31: the conversion rounds
// to nearest, the processor's default.
inline Doubles nearestFraction (Doubles u) noexcept { return u - Doubles (_mm_cvtepi32_pd (_mm_cvtpd_epi32 (u))); }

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

// sin x for |x| <= largestSineArgument, within 1.2e-7 of std::sin.
inline Floats sine (Floats x) noexcept
{
    using namespace detail;
    // x = k pi + r with |r| <= pi/2; sin x = (-1)^k sin r.
    const Floats shifted = x * Floats (inversePi) + Floats (roundingShift);
    const Floats k = shifted - Floats (roundingShift);
    const Floats r = ((x - k * Floats (pi1)) - k * Floats (pi2)) - k * Floats (pi3);
    const Floats odd = xsimd::bitwise_cast<Floats> (xsimd::bitwise_cast<Ints> (shifted) << 31);

    const Floats r2 = r * r;
    const Floats q = (((c11 * r2 + Floats (c9)) * r2 + Floats (c7)) * r2 + Floats (c5)) * r2 + Floats (c3);
    const Floats s = r + r * (r2 * q);
    return s ^ odd;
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

#include "VectorSine.h"

#include <xsimd/xsimd.hpp>

#include <cmath>
#include <cstdint>

namespace
{
using Floats = xsimd::batch<float, xsimd::sse2>;
using Ints = xsimd::batch<int32_t, xsimd::sse2>;
constexpr int lanes = (int) Floats::size;

// pi in three parts, the first two short enough that k times them is exact for the
// multiples k met here.
constexpr float pi1 = 3.140625f, pi2 = 9.67502593994140625e-4f, pi3 = 1.509957990978376432e-7f;
constexpr float inversePi = 0.318309886183790671538f;
constexpr float largest = 1024.0f; // beyond this std::sin takes the lane
// Adding 1.5 x 2^23 rounds to a whole number and leaves it in the low mantissa bits.
constexpr float roundingShift = 12582912.0f;

// Odd polynomial for sin on -pi/2 .. pi/2 (relative error 2e-11 before rounding).
constexpr float c3 = -0.166666666090842f, c5 = 0.008333330729295709f, c7 = -0.0001984083385208335f,
                c9 = 2.752402031208634e-06f, c11 = -2.3869169890611275e-08f;

inline Floats sine (Floats x)
{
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
} // namespace

void sinesInPlace (float* values, int count) noexcept
{
    int i = 0;
    for (; i + lanes <= count; i += lanes)
    {
        const auto x = Floats::load_unaligned (values + i);
        if (xsimd::any (xsimd::abs (x) > Floats (largest)) || ! xsimd::all (x == x))
            for (int k = 0; k < lanes; ++k)
                values[i + k] = std::sin (values[i + k]);
        else
            sine (x).store_unaligned (values + i);
    }
    if (i < count)
    {
        alignas (16) float rest[lanes] = {};
        for (int k = 0; k < count - i; ++k)
            rest[k] = values[i + k];
        const auto x = Floats::load_aligned (rest);
        if (xsimd::any (xsimd::abs (x) > Floats (largest)) || ! xsimd::all (x == x))
            for (int k = 0; k < count - i; ++k)
                values[i + k] = std::sin (values[i + k]);
        else
        {
            sine (x).store_aligned (rest);
            for (int k = 0; k < count - i; ++k)
                values[i + k] = rest[k];
        }
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <emmintrin.h>

#include <cstdint>
#include <limits>

// juce::Random's nextFloat sequence, drawn ahead in runs for a stage that takes several
// draws per sample. The generator is a 48-bit linear congruence, so k steps at once are
// again one step (with the multiplier and increment of k steps): four chains run side by
// side, each four draws apart, and the floats are made four at a time. skip() gives the
// generator's state after any number of draws, to hand back where a stage got to.
namespace randomdraws
{
constexpr uint64_t mask = 0xffffffffffffULL;
constexpr uint64_t multiplier = 0x5deece66dULL, increment = 11;

// The state after count draws from seed.
inline juce::int64 skip (juce::int64 seed, uint64_t count) noexcept
{
    uint64_t a = multiplier, c = increment, s = (uint64_t) seed;
    for (; count > 0; count >>= 1)
    {
        if (count & 1)
            s = (s * a + c) & mask;
        c = (a * c + c) & mask; // two steps of (a, c) as one
        a = (a * a) & mask;
    }
    return (juce::int64) s;
}

// The next count draws (a multiple of four) after seed, as nextFloat would give them.
inline void draw (juce::int64 seed, float* out, int count) noexcept
{
    constexpr uint64_t multiplier2 = multiplier * multiplier, increment2 = multiplier * increment + increment;
    constexpr uint64_t multiplier4 = multiplier2 * multiplier2, increment4 = multiplier2 * increment2 + increment2;

    // Four chains in four scalars: 64-bit products are one instruction each, where in
    // SSE2 vectors they would take a dozen.
    uint64_t s0 = ((uint64_t) seed * multiplier + increment) & mask;
    uint64_t s1 = (s0 * multiplier + increment) & mask;
    uint64_t s2 = (s1 * multiplier + increment) & mask;
    uint64_t s3 = (s2 * multiplier + increment) & mask;

    // nextFloat: the state's top 32 bits as an unsigned whole number, rounded to a float
    // once (its two 16-bit halves are exact, so is the scaled high half, and their sum
    // rounds once), over 2^32, and 1 itself kept just below.
    const __m128i low16 = _mm_set1_epi32 (0xffff);
    const __m128 scale = _mm_set1_ps (1.0f / 4294967296.0f), one = _mm_set1_ps (1.0f);
    const __m128 belowOne = _mm_set1_ps (1.0f - std::numeric_limits<float>::epsilon());
    // The low 48 bits of a product depend on the low 48 bits of its factors only, and
    // a draw reads bits 16 to 47: the chains run unmasked, one operation shorter.
    for (int i = 0; i < count; i += 4)
    {
        const __m128i b = _mm_set_epi32 ((int) (s3 >> 16), (int) (s2 >> 16), (int) (s1 >> 16), (int) (s0 >> 16));
        s0 = s0 * multiplier4 + increment4;
        s1 = s1 * multiplier4 + increment4;
        s2 = s2 * multiplier4 + increment4;
        s3 = s3 * multiplier4 + increment4;
        const __m128 high = _mm_cvtepi32_ps (_mm_srli_epi32 (b, 16));
        const __m128 low = _mm_cvtepi32_ps (_mm_and_si128 (b, low16));
        const __m128 value = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (high, _mm_set1_ps (65536.0f)), low), scale);
        const __m128 isOne = _mm_cmpeq_ps (value, one);
        _mm_storeu_ps (out + i, _mm_or_ps (_mm_and_ps (isOne, belowOne), _mm_andnot_ps (isOne, value)));
    }
}
} // namespace randomdraws

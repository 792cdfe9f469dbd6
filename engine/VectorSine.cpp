/*
 * Takes sines of a float run in place, four lanes at a time through vmath::sineOfAny, with a short
 * tail run through the same vector path.
 */
#include "VectorSine.h"
#include "VectorMaths.h"

#include <cmath>

using vmath::Floats;

void sinesInPlace (float* values, int count) noexcept
{
    constexpr int lanes = vmath::lanes;
    int i = 0;
    for (; i + lanes <= count; i += lanes)
        vmath::sineOfAny (Floats::load_unaligned (values + i)).store_unaligned (values + i);
    if (i < count)
    {
        // Zeroed so the unused lanes hold finite values and leave the tail's real lanes on the
        // polynomial path.
        alignas (16) float rest[lanes] = {};
        for (int k = 0; k < count - i; ++k)
            rest[k] = values[i + k];
        vmath::sineOfAny (Floats::load_aligned (rest)).store_aligned (rest);
        for (int k = 0; k < count - i; ++k)
            values[i + k] = rest[k];
    }
}

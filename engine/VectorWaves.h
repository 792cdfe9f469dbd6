#pragma once

#include "VectorMaths.h"

// The shapes of Oscillators.h four samples at a time and without branches.
//
// A phase arrives as s, its signed distance to the nearest whole cycle (-0.5..0.5):
// just past the edge at 0 it is small and positive, just before it small and
// negative. It comes from a fixed-point phase (vmath::cyclesOf), so both sides of an
// edge keep float precision at low notes, where t - 1 would be a small difference of
// two values near 1. The polynomial corrections of an edge depend on |s| alone:
// polyBlep is -(1 - |s|/dt)^2 past the edge and +(1 - |s|/dt)^2 before it,
// polyBlamp (1 - |s|/dt)^3 / 3 on both sides (dt below 0.5 keeps the sides apart).
namespace vwave
{
using vmath::Floats;

// max (0, 1 - |s| / dt): 1 on the edge, 0 from one increment away.
inline Floats nearness (Floats s, Floats inverseDt)
{
    return xsimd::max (Floats (0.0f), Floats (1.0f) - xsimd::abs (s) * inverseDt);
}

// 2t - 1 less polyBlep: 2s - 1 + a^2 past the edge, 2s + 1 - a^2 before it.
inline Floats saw (Floats s, Floats inverseDt)
{
    const Floats a = nearness (s, inverseDt);
    return Floats (2.0f) * s - xsimd::copysign (Floats (1.0f) - a * a, s);
}

// The saw of a fixed-point phase (see vmath::cyclesOf), with the increment's inverse
// already in units of the fixed point (inverseDt / 2^32): as saw, the conversions folded
// into the constants and the sign taken from the phase's own sign bit.
inline Floats sawOfFixed (vmath::Ints phase, Floats inverseFixedDt)
{
    const Floats t = _mm_cvtepi32_ps (phase);
    const Floats a = nearness (t, inverseFixedDt);
    const Floats side = xsimd::bitwise_cast<Floats> (phase & vmath::Ints (INT32_MIN));
    return t * Floats (0x1p-31f) - ((Floats (1.0f) - a * a) | side);
}

// The saw's edge correction alone, of a fixed-point phase as sawOfFixed takes it: the saw
// is the ramp 2t - 1 plus this, a^2 past the edge and -a^2 before it.
inline Floats sawEdgeOfFixed (vmath::Ints phase, Floats inverseFixedDt)
{
    const Floats a = nearness (_mm_cvtepi32_ps (phase), inverseFixedDt);
    return (a * a) | xsimd::bitwise_cast<Floats> (phase & vmath::Ints (INT32_MIN));
}

// A pulse high below width is a saw at the falling edge less a saw at the rising one,
// moved by 2 width - 1; sw is the distance to the falling edge.
inline Floats pulse (Floats s, Floats sw, float width, Floats inverseDt)
{
    return saw (sw, inverseDt) - saw (s, inverseDt) + Floats (2.0f * width - 1.0f);
}

// |2t - 1| x 2 - 1 with its corners at 0 and 0.5 rounded by polyBlamp, k = 8 dt.
inline Floats triangle (Floats s, Floats dt, Floats inverseDt)
{
    const Floats naive = Floats (1.0f) - Floats (4.0f) * xsimd::abs (s);
    const Floats top = nearness (s, inverseDt), bottom = nearness (Floats (0.5f) - xsimd::abs (s), inverseDt);
    const Floats k = Floats (8.0f / 3.0f) * dt;
    return naive - k * (top * top * top - bottom * bottom * bottom);
}

// Rising from -1 at 0 to 1 at the slope point p (0.06..0.94), falling back to -1 at 1:
// the lower of the two lines through (p, 1). Its corners are rounded by polyBlamp; sp
// is the distance to the upper corner.
inline Floats triSaw (Floats s, Floats sp, float p, Floats dt, Floats inverseDt)
{
    const Floats t = xsimd::select (s < Floats (0.0f), s + Floats (1.0f), s);
    const Floats naive = xsimd::min (t * Floats (2.0f / p), (Floats (1.0f) - t) * Floats (2.0f / (1.0f - p)))
                         - Floats (1.0f);
    const Floats bottom = nearness (s, inverseDt), top = nearness (sp, inverseDt);
    const Floats k = Floats ((1.0f / (1.0f - p) + 1.0f / p) * 2.0f / 3.0f) * dt;
    return naive + k * (bottom * bottom * bottom - top * top * top);
}

// Towards a pure sine of amplitude 0.81 as the increment rises past blendStart.
inline Floats blendTowardsSine (Floats value, Floats sineOfPhase, Floats dt, float blendStart)
{
    const Floats b = vmath::clamp01 ((dt - Floats (blendStart)) * Floats (1.0f / 0.09f));
    return value + (Floats (0.81f) * sineOfPhase - value) * b;
}
} // namespace vwave

#pragma once

#include <cmath>

// Oscillator maths: pure functions of phase t (0..1) and phase increment dt.
// Edges are band-limited with polynomial corrections; the renderer adds the
// sine blends and the band-limit fade.
namespace osc
{
inline double midiNoteToHz (double note) { return 440.0 * std::exp2 ((note - 69.0) / 12.0); }

inline void advancePhase (double& phase, double increment)
{
    phase += increment;
    if (phase >= 1.0)
        phase -= std::floor (phase);
}

inline double wrapPhase (double t) { return t - std::floor (t); }

// Correction for a unit step at t = 0.
inline float polyBlep (double t, double dt)
{
    if (dt <= 0.0)
        return 0.0f;
    if (t < dt)
    {
        const double x = t / dt;
        return (float) (2.0 * x - x * x - 1.0);
    }
    if (t > 1.0 - dt)
    {
        const double x = (t - 1.0) / dt;
        return (float) (x * x + 2.0 * x + 1.0);
    }
    return 0.0f;
}

// Integrated polyBlep: correction for a slope change at t = 0.
inline float polyBlamp (double t, double dt)
{
    if (dt <= 0.0)
        return 0.0f;
    if (t < dt)
    {
        const double x = t / dt - 1.0;
        return (float) (-x * x * x / 3.0);
    }
    if (t > 1.0 - dt)
    {
        const double x = (t - 1.0) / dt + 1.0;
        return (float) (x * x * x / 3.0);
    }
    return 0.0f;
}

inline float sawWave (double t, double dt) { return (float) (2.0 * t - 1.0) - polyBlep (t, dt); }

inline float pulseWave (double t, double dt, double width)
{
    const float naive = t < width ? 1.0f : -1.0f;
    return naive + polyBlep (t, dt) - polyBlep (wrapPhase (t - width), dt);
}

inline float triangleWave (double t, double dt)
{
    const float naive = (float) (std::abs (2.0 * t - 1.0) * 2.0 - 1.0);
    const float k = (float) (8.0 * dt);
    return naive - k * polyBlamp (t, dt) + k * polyBlamp (wrapPhase (t + 0.5), dt);
}

inline float triSawWave (double t, double dt, double slopePoint)
{
    const double p = slopePoint < 0.06 ? 0.06 : (slopePoint > 0.94 ? 0.94 : slopePoint);
    const double naive = t < p ? 2.0 * t / p - 1.0 : 1.0 - 2.0 * (t - p) / (1.0 - p);
    const float s = (float) ((1.0 / (1.0 - p) + 1.0 / p) * 2.0 * dt);
    return (float) naive + s * polyBlamp (t, dt) - s * polyBlamp (wrapPhase (t - p), dt);
}
} // namespace osc

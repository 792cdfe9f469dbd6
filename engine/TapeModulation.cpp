#include "TapeModulation.h"

#include <xsimd/xsimd.hpp>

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
} // namespace

void tapeDelayTimes (const TapeModulation& m, const float* drift, int n, float* delay) noexcept
{
    Rotation wow (m.firstWow, m.wowStep), flutter (m.firstFlutter, m.flutterStep);
    for (int i = 0; i < n; ++i)
    {
        const double sinWow = wow.next(), sinFlutter = flutter.next();
        delay[i] = (float) std::max (1.0, sinWow * m.wowDepth + sinFlutter * m.flutterDepth
                                              + (double) drift[i] * m.wowDepth * 0.7 + m.baseDelay);
    }
}

void tapeSaturate (float* x, int n, float drive, float makeUp) noexcept
{
    using Floats = xsimd::batch<float, xsimd::sse2>;
    const Floats vDrive (drive), vMakeUp (makeUp);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        (xsimd::tanh (Floats::load_unaligned (x + i) * vDrive) / vDrive * vMakeUp).store_unaligned (x + i);
    for (; i < n; ++i)
        x[i] = std::tanh (x[i] * drive) / drive * makeUp;
}

#pragma once

#include <array>
#include <cmath>

// Takes the offset out of the voices' sum before the effects: a first-order high-pass
// at a few hertz, y[k] = g (x[k] - x[k-1]) + p y[k-1] with g = (1 + p) / 2, so it is
// exactly 1 at the top of the band and within a few hundredths of a decibel of 1 from
// 40 Hz up. The FM sines' sidebands that fold onto 0 Hz (and whatever else lasts at
// 0 Hz) would otherwise reach the tape's saturation, the reverb's combs, whose feedback
// multiplies it, and the clipper.
struct DcBlocker
{
    static constexpr double cornerHz = 5.0;

    float pole = 0.0f, gain = 0.0f;
    std::array<float, 2> lastIn {}, lastOut {};

    void prepare (double sampleRate)
    {
        const double p = std::exp (-2.0 * 3.14159265358979323846 * cornerHz / sampleRate);
        pole = (float) p;
        gain = (float) (0.5 * (1.0 + p));
        reset();
    }

    void reset()
    {
        lastIn = {};
        lastOut = {};
    }

    // silent: the block's input is all zeros. Nothing to do then once the filter is at
    // rest; a tail below this is far under any audible level and ends there.
    void process (float* left, float* right, int n, bool silent)
    {
        if (silent && lastIn[0] == 0.0f && lastIn[1] == 0.0f && std::abs (lastOut[0]) < 1.0e-9f
            && std::abs (lastOut[1]) < 1.0e-9f)
        {
            lastOut = {};
            return;
        }

        // In locals, the two channels side by side: two independent chains.
        float inL = lastIn[0], inR = lastIn[1], outL = lastOut[0], outR = lastOut[1];
        for (int i = 0; i < n; ++i)
        {
            const float xL = left[i], xR = right[i];
            outL = gain * (xL - inL) + pole * outL;
            outR = gain * (xR - inR) + pole * outR;
            inL = xL;
            inR = xR;
            left[i] = outL;
            right[i] = outR;
        }
        lastIn = { inL, inR };
        lastOut = { outL, outR };
    }
};

#pragma once

#include <array>
#include <cmath>

// Takes the offset out of the sound: a second-order Butterworth high-pass at a few
// hertz, within 0.11 dB of 1 at 20 Hz and a few thousandths of a decibel from 40 Hz
// up. Second order because what reaches it is not a steady offset: the reverb's combs
// build one up over seconds, and a first-order filter leaves a rising offset's slope
// times its time constant behind.
struct DcBlocker
{
    static constexpr double cornerHz = 8.0;

    // In double precision: with its poles this close to 1, a single-precision section
    // turns its rounding into a rumble some 50 dB below the sound.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    std::array<double, 2> s1 {}, s2 {}; // transposed direct form II states per channel

    void prepare (double sampleRate)
    {
        // The bilinear transform of s^2 / (s^2 + sqrt 2 s + 1), prewarped to the corner.
        const double k = std::tan (3.14159265358979323846 * cornerHz / sampleRate);
        const double norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
        b0 = norm;
        b1 = -2.0 * norm;
        b2 = norm;
        a1 = 2.0 * (k * k - 1.0) * norm;
        a2 = (1.0 - std::sqrt (2.0) * k + k * k) * norm;
        reset();
    }

    void reset()
    {
        s1 = {};
        s2 = {};
    }

    // silent: the block's input is all zeros. Nothing to do then once the filter is at
    // rest; a tail below this is far under any audible level and ends there.
    void process (float* left, float* right, int n, bool silent)
    {
        constexpr double rest = 1.0e-9;
        if (silent && std::abs (s1[0]) < rest && std::abs (s1[1]) < rest && std::abs (s2[0]) < rest
            && std::abs (s2[1]) < rest)
        {
            reset();
            return;
        }

        // In locals, the two channels side by side: two independent chains.
        double l1 = s1[0], l2 = s2[0], r1 = s1[1], r2 = s2[1];
        for (int i = 0; i < n; ++i)
        {
            const double xL = left[i], xR = right[i];
            const double yL = b0 * xL + l1, yR = b0 * xR + r1;
            l1 = b1 * xL - a1 * yL + l2;
            r1 = b1 * xR - a1 * yR + r2;
            l2 = b2 * xL - a2 * yL;
            r2 = b2 * xR - a2 * yR;
            left[i] = (float) yL;
            right[i] = (float) yR;
        }
        s1 = { l1, r1 };
        s2 = { l2, r2 };
    }
};

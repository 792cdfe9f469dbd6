#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <vector>

// Two-channel delay of the framework's DelayLine shape, for the tape and echo stages:
// a sample goes in per channel and sample, and reads look so many samples back with
// the framework's interpolation arithmetic, so the output is the same to the bit. The
// ring is a power of two long and both channels share one write position, so a read
// is a mask, not a modulo.
class StereoDelay
{
public:
    // The largest delay a read may ask for, as the framework's maximum delay.
    void setMaximumDelayInSamples (int maxDelay)
    {
        maximumDelay = juce::jmax (0, maxDelay);
        size_t size = 8;
        while (size < (size_t) maximumDelay + 8)
            size *= 2;
        for (auto& c : data)
            c.assign (size, 0.0f);
        mask = (int) size - 1;
        write = 0;
    }

    void prepare (const juce::dsp::ProcessSpec&) {}

    void reset()
    {
        for (auto& c : data)
            std::fill (c.begin(), c.end(), 0.0f);
        write = 0;
    }

    // The sample pushed back samples ago, 1 being the most recent.
    float ago (int channel, int back) const noexcept { return data[(size_t) channel][(size_t) ((write - back) & mask)]; }

    // One sample into each channel.
    void push (float left, float right) noexcept
    {
        data[0][(size_t) write] = left;
        data[1][(size_t) write] = right;
        write = (write + 1) & mask;
    }

    // A delay as the framework's setDelay splits it: limited, whole part, fraction.
    struct Split
    {
        int whole;
        float fraction;
    };

    Split split (float delay) const noexcept
    {
        const float limited = juce::jlimit (0.0f, (float) maximumDelay, delay);
        const int whole = (int) limited; // the floor: never negative here
        return { whole, limited - (float) whole };
    }

    // Linear interpolation between the samples whole and whole + 1 back from
    // newest, where newest is how far back the most recent sample counts as 0.
    float linear (int channel, Split d, int newest) const noexcept
    {
        const float value1 = ago (channel, d.whole + newest);
        const float value2 = ago (channel, d.whole + newest + 1);
        return value1 + d.fraction * (value2 - value1);
    }

    // The framework's third-order Lagrange interpolation, read after this sample's push.
    struct Lagrange
    {
        int whole;
        float fraction, c1, c2, c3, c4;
    };

    Lagrange lagrange (float delay) const noexcept
    {
        auto d = split (delay);
        if (d.whole >= 1)
        {
            d.fraction++;
            d.whole--;
        }
        const float d1 = d.fraction - 1.f, d2 = d.fraction - 2.f, d3 = d.fraction - 3.f;
        return { d.whole, d.fraction, -d1 * d2 * d3 / 6.f, d2 * d3 * 0.5f, -d1 * d3 * 0.5f, d1 * d2 / 6.f };
    }

    float lagrangeAfterPush (int channel, const Lagrange& l) const noexcept
    {
        const float value1 = ago (channel, l.whole + 1);
        const float value2 = ago (channel, l.whole + 2);
        const float value3 = ago (channel, l.whole + 3);
        const float value4 = ago (channel, l.whole + 4);
        return value1 * l.c1 + l.fraction * (value2 * l.c2 + value3 * l.c3 + value4 * l.c4);
    }

private:
    std::array<std::vector<float>, 2> data { std::vector<float> (8, 0.0f), std::vector<float> (8, 0.0f) };
    int mask = 7, write = 0, maximumDelay = 0;
};

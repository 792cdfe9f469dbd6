#include "ChorusStage.h"

#include <cmath>

namespace
{
constexpr float maxDepth = 1.0f, maxCentreDelayMs = 100.0f, oscVolumeMultiplier = 0.5f,
                maximumDelayModulation = 20.0f;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;
} // namespace

ChorusStage::ChorusStage() = default;

void ChorusStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const auto maxPossibleDelay =
        std::ceil ((maximumDelayModulation * maxDepth * oscVolumeMultiplier + maxCentreDelayMs) * sampleRate / 1000.0);
    maximumDelay = (int) maxPossibleDelay;
    size_t size = 8;
    while (size < (size_t) maximumDelay + 8)
        size *= 2;
    for (auto& c : delay)
        c.assign (size, 0.0f);
    mask = (int) size - 1;

    // As the framework prepares its chorus: targets first, then a reset that
    // settles every ramp on its target.
    update();
    reset();
}

void ChorusStage::reset()
{
    for (auto& c : delay)
        std::fill (c.begin(), c.end(), 0.0f);
    write = 0;
    phase = 0.0f;
    frequency.reset (sampleRate, 0.05);
    oscVolume.reset (sampleRate, 0.05);
    dryVolume.reset (sampleRate, 0.05);
    wetVolume.reset (sampleRate, 0.05);
}

void ChorusStage::setRate (float hz)
{
    rate = hz;
    update();
}

void ChorusStage::setDepth (float newDepth)
{
    depth = newDepth;
    update();
}

void ChorusStage::setCentreDelay (float ms) { centreDelay = juce::jlimit (1.0f, maxCentreDelayMs, ms); }

void ChorusStage::setMix (float newMix)
{
    mix = newMix;
    update();
}

void ChorusStage::update()
{
    frequency.setTargetValue (rate);
    oscVolume.setTargetValue (depth * oscVolumeMultiplier);
    const float m = juce::jlimit (0.0f, 1.0f, mix);
    dryVolume.setTargetValue (1.0f - m);
    wetVolume.setTargetValue (m);
}

// The oscillator's values sin(phase - pi), the phase taken before each step.
void ChorusStage::advanceOscillator (float* values, int n) noexcept
{
    const float baseIncrement = twoPi / (float) sampleRate;
    const bool smoothing = frequency.isSmoothing();
    const float steady = smoothing ? 0.0f : baseIncrement * frequency.getNextValue();
    for (int i = 0; i < n; ++i)
    {
        const float increment = smoothing ? baseIncrement * frequency.getNextValue() : steady;
        const float last = phase;
        float next = last + increment;
        while (next >= twoPi)
            next -= twoPi;
        phase = next;
        if (values != nullptr)
            values[i] = std::sin (last - pi);
    }
}

void ChorusStage::process (float* left, float* right, int numSamples) noexcept
{
    float* channels[] = { left, right };
    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (maxChunk, numSamples - done);
        float* l = left + done;
        float* r = right + done;

        if (! wetVolume.isSmoothing() && ! dryVolume.isSmoothing() && wetVolume.getTargetValue() == 0.0f
            && dryVolume.getTargetValue() == 1.0f)
        {
            // Nothing of the wet path reaches the output: keep the delay and the
            // oscillator where they would be.
            advanceOscillator (nullptr, n);
            if (oscVolume.isSmoothing())
                for (int i = 0; i < n; ++i)
                    oscVolume.getNextValue();
            for (int i = 0; i < n; ++i)
            {
                delay[0][(size_t) write] = l[i];
                delay[1][(size_t) write] = r[i];
                write = (write + 1) & mask;
            }
            done += n;
            continue;
        }

        // Delay times: the oscillator scaled by the smoothed depth, around the centre.
        advanceOscillator (delayTimes.data(), n);
        if (oscVolume.isSmoothing())
            for (int i = 0; i < n; ++i)
                delayTimes[(size_t) i] *= oscVolume.getNextValue();
        else
            for (int i = 0; i < n; ++i)
                delayTimes[(size_t) i] *= oscVolume.getTargetValue();
        for (int i = 0; i < n; ++i)
        {
            const float lfo = juce::jmax (1.0f, maximumDelayModulation * delayTimes[(size_t) i] + centreDelay);
            delayTimes[(size_t) i] = (float) (lfo * sampleRate / 1000.0);
        }

        const bool smoothing = wetVolume.isSmoothing() || dryVolume.isSmoothing();
        const float steadyWet = wetVolume.getTargetValue(), steadyDry = dryVolume.getTargetValue();
        for (int i = 0; i < n; ++i)
        {
            // Push, then read as the framework's linear delay reads after a push.
            delay[0][(size_t) write] = l[i];
            delay[1][(size_t) write] = r[i];
            write = (write + 1) & mask;

            const float limited = juce::jlimit (0.0f, (float) maximumDelay, delayTimes[(size_t) i]);
            const int whole = (int) limited; // the floor: never negative here
            const float fraction = limited - (float) whole;
            const float wet = smoothing ? wetVolume.getNextValue() : steadyWet;
            const float dry = smoothing ? dryVolume.getNextValue() : steadyDry;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& d = delay[(size_t) ch];
                const float value1 = d[(size_t) ((write - 1 - whole) & mask)];
                const float value2 = d[(size_t) ((write - 2 - whole) & mask)];
                const float delayed = value1 + fraction * (value2 - value1);
                float& x = channels[ch][done + i];
                x = delayed * wet + x * dry;
            }
        }
        done += n;
    }
}

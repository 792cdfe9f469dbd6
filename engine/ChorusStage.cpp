#include "ChorusStage.h"

#include "VectorSine.h"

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
    delay.setMaximumDelayInSamples ((int) maxPossibleDelay);

    // As the framework prepares its chorus: targets first, then a reset that
    // settles every ramp on its target.
    update();
    reset();
}

void ChorusStage::reset()
{
    delay.reset();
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

// The oscillator's values sin(phase - pi), the phase taken before each step: the
// phases one after the other as the framework steps them, then their sines.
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
            values[i] = last - pi;
    }
    if (values != nullptr)
        sinesInPlace (values, n);
}

void ChorusStage::process (float* left, float* right, int numSamples) noexcept
{
    const double samplesPerMs = sampleRate / 1000.0;
    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (maxChunk, numSamples - done);
        float* l = left + done;
        float* r = right + done;

        // Push first, then read as the framework's linear delay reads after each push.
        const int firstWrite = delay.position() + 1;
        delay.push (l, r, n);
        const bool wetOff = ! wetVolume.isSmoothing() && ! dryVolume.isSmoothing()
                            && wetVolume.getTargetValue() == 0.0f && dryVolume.getTargetValue() == 1.0f;
        const bool silent = delay.quietPushes() > delay.maximumDelayInSamples() + 2 + n;
        if (wetOff || silent)
        {
            // The output is the input: nothing of the wet path reaches it, or wet and dry
            // are both silence. Keep the oscillator and ramps where they would be.
            advanceOscillator (nullptr, n);
            for (auto* ramp : { &oscVolume, &wetVolume, &dryVolume })
                if (ramp->isSmoothing())
                    for (int i = 0; i < n; ++i)
                        ramp->getNextValue();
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
            delayTimes[(size_t) i] = (float) (lfo * samplesPerMs);
        }
        delay.linearReads (0, firstWrite, delayTimes.data(), n, 1, wetLeft.data());
        delay.linearReads (1, firstWrite, delayTimes.data(), n, 1, wetRight.data());

        if (wetVolume.isSmoothing() || dryVolume.isSmoothing())
        {
            for (int i = 0; i < n; ++i)
            {
                const float wet = wetVolume.getNextValue();
                const float dry = dryVolume.getNextValue();
                l[i] = wetLeft[(size_t) i] * wet + l[i] * dry;
                r[i] = wetRight[(size_t) i] * wet + r[i] * dry;
            }
        }
        else
        {
            const float wet = wetVolume.getTargetValue(), dry = dryVolume.getTargetValue();
            for (int i = 0; i < n; ++i)
            {
                l[i] = wetLeft[(size_t) i] * wet + l[i] * dry;
                r[i] = wetRight[(size_t) i] * wet + r[i] * dry;
            }
        }
        done += n;
    }
}

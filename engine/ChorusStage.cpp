#include "ChorusStage.h"

#include "VectorSine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr float maxDepth = 1.0f, maxCentreDelayMs = 100.0f, oscVolumeMultiplier = 0.5f,
                maximumDelayModulation = 20.0f;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float pi = juce::MathConstants<float>::pi;
// The loops below, four samples to a vector, each sample as the framework takes it.
void scaleInPlace (float* x, int n, float gain) noexcept
{
    const __m128 g = _mm_set1_ps (gain);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (x + i, _mm_mul_ps (_mm_loadu_ps (x + i), g));
    for (; i < n; ++i)
        x[i] *= gain;
}

// The oscillator's scaled values to delays in samples: max (1, 20 x + centre) in ms,
// times the samples per ms in double.
void delayTimesInSamples (float* x, int n, float centre, double samplesPerMs) noexcept
{
    const __m128 modulation = _mm_set1_ps (maximumDelayModulation), vCentre = _mm_set1_ps (centre);
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128d perMs = _mm_set1_pd (samplesPerMs);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // jmax (1, v): v where 1 < v, else 1 (also for no number)
        const __m128 ms = _mm_max_ps (_mm_add_ps (_mm_mul_ps (modulation, _mm_loadu_ps (x + i)), vCentre), one);
        const __m128 low = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (ms), perMs));
        const __m128 high = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (ms, ms)), perMs));
        _mm_storeu_ps (x + i, _mm_movelh_ps (low, high));
    }
    for (; i < n; ++i)
    {
        const float lfo = juce::jmax (1.0f, maximumDelayModulation * x[i] + centre);
        x[i] = (float) (lfo * samplesPerMs);
    }
}

// x = wet w + dry x.
void mixInto (float* x, const float* w, int n, float wet, float dry) noexcept
{
    const __m128 vWet = _mm_set1_ps (wet), vDry = _mm_set1_ps (dry);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (x + i, _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (w + i), vWet), _mm_mul_ps (_mm_loadu_ps (x + i), vDry)));
    for (; i < n; ++i)
        x[i] = w[i] * wet + x[i] * dry;
}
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

// How many steps of increment the float phase p (positive) takes by one exact step
// each, and that step. Within one binade of p every sum p + increment rounds to the
// same grid, so each step adds the same D = round (increment) on that grid, exactly,
// until the sum reaches the binade's top or the wrap at 2 pi. A tie on the grid
// (rounded to even, so alternating) gives no steps: the caller steps one by one.
namespace
{
struct ExactRun
{
    int steps;
    float step;
};

inline ExactRun exactRun (float p, float increment, int limit) noexcept
{
    if (! (p > 0.0f && p < twoPi && increment > 0.0f))
        return { 0, 0.0f };
    int exponent = 0;
    std::frexp (p, &exponent); // p in [2^(exponent - 1), 2^exponent)
    const double grid = std::ldexp (1.0, exponent - 24);
    const double top = std::min (std::ldexp (1.0, exponent), (double) twoPi);
    const double step = (double) (p + increment) - (double) p;
    if (step <= 0.0 || std::abs ((double) increment - step) == 0.5 * grid)
        return { 0, 0.0f };

    // Sums p + k step below top, all exact in double (a few dozen bits at most).
    const double start = p;
    auto steps = (int64_t) std::ceil ((top - start) / step) - 1;
    while (steps > 0 && start + (double) steps * step >= top)
        --steps;
    while (steps < limit && start + (double) (steps + 1) * step < top)
        ++steps;
    return { (int) std::min<int64_t> (steps, limit), (float) step };
}
} // namespace

float steppedPhase (float phase, float increment, int n, float* phasesBefore) noexcept
{
    for (int i = 0; i < n;)
    {
        const auto run = exactRun (phase, increment, n - i);
        if (run.steps == 0)
        {
            if (phasesBefore != nullptr)
                phasesBefore[i] = phase;
            float next = phase + increment;
            while (next >= twoPi)
                next -= twoPi;
            phase = next;
            ++i;
            continue;
        }
        // Every phase of the run is phase + k step, exact in float.
        if (phasesBefore != nullptr)
            for (int k = 0; k < run.steps; ++k)
                phasesBefore[i + k] = phase + (float) k * run.step;
        phase += (float) run.steps * run.step;
        i += run.steps;
    }
    return phase;
}

// The oscillator's values sin(phase - pi), the phase taken before each step: the
// phases as the framework steps them one after the other (in exact runs where the
// frequency holds), then their sines.
void ChorusStage::advanceOscillator (float* values, int n) noexcept
{
    const float baseIncrement = twoPi / (float) sampleRate;
    const auto oneStep = [this] (float increment) {
        const float last = phase;
        float next = last + increment;
        while (next >= twoPi)
            next -= twoPi;
        phase = next;
        return last;
    };

    if (frequency.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float last = oneStep (baseIncrement * frequency.getNextValue());
            if (values != nullptr)
                values[i] = last - pi;
        }
    }
    else
    {
        phase = steppedPhase (phase, baseIncrement * frequency.getNextValue(), n, values);
        if (values != nullptr)
            for (int i = 0; i < n; ++i)
                values[i] -= pi;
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
            scaleInPlace (delayTimes.data(), n, oscVolume.getTargetValue());
        delayTimesInSamples (delayTimes.data(), n, centreDelay, samplesPerMs);
        delay.linearReadsStereo (firstWrite, delayTimes.data(), n, 1, wetLeft.data(), wetRight.data());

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
            mixInto (l, wetLeft.data(), n, wet, dry);
            mixInto (r, wetRight.data(), n, wet, dry);
        }
        done += n;
    }
}

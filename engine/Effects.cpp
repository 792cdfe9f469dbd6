#include "SynthEngine.h"
#include "TapeModulation.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Knobs arrive as 0..1; anything outside is limited rather than trusted.
float knob (float value) { return juce::jlimit (0.0f, 1.0f, value); }

// Pole of a one-pole low-pass at the given corner frequency.
float onePoleCoefficient (double cornerHz, double sampleRate)
{
    return (float) std::exp (-twoPi * cornerHz / sampleRate);
}

// std::round without the library call: the nearest whole number, halves away from zero.
inline float roundHalfAway (float x)
{
    if (! (std::abs (x) < 8388608.0f)) // 2^23: already whole (or not a number)
        return x;
    const float whole = (float) (int32_t) x; // towards zero
    const float rest = x - whole;            // exact
    const float rounded = rest >= 0.5f ? whole + 1.0f : (rest <= -0.5f ? whole - 1.0f : whole);
    return std::copysign (rounded, x);
}

// Echo tempo: the echo's own tempo, else the arpeggiator's, else the host's, else 100 BPM.
float echoTempoFor (const BlockSettings& s)
{
    float bpm = 100.0f;
    if (s.echoTempo >= 40.0f)
        bpm = s.echoTempo;
    else if (s.arpTempo >= 40.0f)
        bpm = s.arpTempo;
    else if (hosttransport::isUsableTempo (s.hostBpm))
        bpm = s.hostBpm;
    return juce::jlimit (30.0f, 600.0f, bpm);
}
} // namespace

float softClip (float x)
{
    const float magnitude = std::abs (x);
    if (magnitude <= 0.7f)
        return x;
    const float shaped = 0.7f + 0.3f * std::tanh ((magnitude - 0.7f) / 0.3f);
    return x < 0.0f ? -shaped : shaped;
}

void SynthEngine::processCrush (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float c = knob (blockSettings.crush);
    const float steps = std::exp2 (15.0f - 10.0f * c);
    // Hold clock from 44.1 kHz down to 5.5 kHz, whatever the sample rate.
    const float rate = std::pow (0.12471655f, c) * 44100.0f / (float) sampleRate;
    const float dry = 1.0f - c;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        crushPhase += rate;
        if (crushPhase >= 1.0f)
        {
            crushPhase -= (float) (int) crushPhase; // its floor: the phase is never negative
            crushHeld[0] = roundHalfAway (steps * left[i]) / steps;
            crushHeld[1] = roundHalfAway (steps * right[i]) / steps;
        }
        left[i] = dry * left[i] + c * crushHeld[0];
        right[i] = dry * right[i] + c * crushHeld[1];
    }
}

void SynthEngine::processTape (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float t = knob (blockSettings.tape);
    const double fs = sampleRate;

    const float a = onePoleCoefficient (18000.0 * std::pow (2.0 / 9.0, (double) t), fs);
    const float toneGain = 1.0f - a;
    const double wowDepth = t * 0.0022 * fs;
    const double flutterDepth = t * 0.00025 * fs;
    const double baseDelay = 0.03 * fs;
    const double wowStep = 0.55 / fs;
    const double flutterStep = 6.3 / fs;
    const float drive = 1.0f + 2.6f * t;
    const float makeUp = 1.0f + 0.35f * t;
    const int driftPeriod = (int) (0.15 * fs);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // In pieces: first the drift of every sample and the phases, then the delay
    // times, then the delay, saturation and tone sample by sample.
    constexpr int piece = 256;
    std::array<float, piece> drift, delay;
    TapeModulation modulation { 0.0, wowStep, 0.0, flutterStep, wowDepth, flutterDepth, baseDelay };
    for (int done = 0, total = buffer.getNumSamples(); done < total; done += piece)
    {
        const int n = std::min (piece, total - done);
        for (int i = 0; i < n; ++i)
        {
            if (--driftCountdown <= 0)
            {
                driftCountdown = driftPeriod;
                driftTarget = 2.0f * random.nextFloat() - 1.0f;
            }
            driftValue += (driftTarget - driftValue) * 0.00004f;

            wowPhase += wowStep;
            if (wowPhase >= 1.0)
                wowPhase -= 1.0;
            flutterPhase += flutterStep;
            if (flutterPhase >= 1.0)
                flutterPhase -= 1.0;
            if (i == 0)
            {
                modulation.firstWow = wowPhase;
                modulation.firstFlutter = flutterPhase;
            }
            drift[(size_t) i] = driftValue;
        }
        tapeDelayTimes (modulation, drift.data(), n, delay.data());

        // The delay reads of both channels first, then the saturation (its library
        // calls in a loop of their own, where they spill nothing), then the tone.
        float* channel[] = { left + done, right + done };
        for (int i = 0; i < n; ++i)
        {
            tapeDelay.push (channel[0][i], channel[1][i]);
            const auto lagrange = tapeDelay.lagrange (delay[(size_t) i]);
            channel[0][i] = tapeDelay.lagrangeAfterPush (0, lagrange);
            channel[1][i] = tapeDelay.lagrangeAfterPush (1, lagrange);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = channel[ch];
            for (int i = 0; i < n; ++i)
                x[i] = std::tanh (x[i] * drive) / drive * makeUp;
            float state = tapeToneState[(size_t) ch];
            for (int i = 0; i < n; ++i)
            {
                state += (x[i] - state) * toneGain;
                x[i] = state;
            }
            tapeToneState[(size_t) ch] = state;
        }
    }
}

void SynthEngine::processChorus (juce::AudioBuffer<float>& buffer)
{
    const float c = knob (blockSettings.chorus);
    chorusUnit.setRate (0.4f);
    chorusUnit.setDepth (0.5f * c + 0.15f);
    chorusUnit.setMix (0.5f * c);
    chorusUnit.process (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
}

void SynthEngine::processDust (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float d = knob (blockSettings.dust);
    const float noiseGain = 1.0f - onePoleCoefficient (5000.0, sampleRate);
    // Per-sample click chance, deliberately not scaled by the sample rate.
    const float clickChance = d * d * 0.0016f;
    const float clickSize = 0.22f * d;
    const float hissLevel = 0.008f * d;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        float impulse = 0.0f;
        if (clickChance > random.nextFloat())
            impulse = (2.0f * random.nextFloat() - 1.0f) * clickSize;
        const float rL = random.nextFloat();
        const float rR = random.nextFloat();

        dustImpulse = dustImpulse * 0.32f + impulse;
        dustNoiseState[0] += (2.0f * rL - 1.0f - dustNoiseState[0]) * noiseGain;
        dustNoiseState[1] += (2.0f * rR - 1.0f - dustNoiseState[1]) * noiseGain;

        left[i] += dustNoiseState[0] * hissLevel + dustImpulse * 0.7f;
        right[i] += dustNoiseState[1] * hissLevel + dustImpulse * 0.7f;
    }
}

void SynthEngine::processEcho (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float e = knob (blockSettings.echo);
    const float fs = (float) sampleRate;
    const float beat = 60.0f / echoTempoFor (blockSettings);
    // Dotted eighth on the left, the beat on the right.
    const std::array<float, 2> target { juce::jlimit (16.0f, 1.9f * fs, 0.75f * beat * fs),
                                        juce::jlimit (16.0f, 1.9f * fs, beat * fs) };

    if (echoSnap)
    {
        echoDelaySamples = target;
        echoSnap = false;
    }

    const float glide = (float) (1.0 - std::exp (-1.0 / (0.25 * sampleRate)));
    const float feedback = 0.28f + 0.22f * e;
    const float wet = 0.42f * e;
    const float toneGain = 1.0f - onePoleCoefficient (4500.0, sampleRate);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        // Both channels read before either writes: each reads only its own channel.
        float input[2] = { left[i], right[i] }, fedBack[2];
        for (size_t c = 0; c < 2; ++c)
        {
            echoDelaySamples[c] += (target[c] - echoDelaySamples[c]) * glide;
            const float y = echoDelay.linear ((int) c, echoDelay.split (echoDelaySamples[c]), 0);
            echoToneState[c] += (y - echoToneState[c]) * toneGain;
            fedBack[c] = input[c] + echoToneState[c] * feedback;
            input[c] += y * wet;
        }
        echoDelay.push (fedBack[0], fedBack[1]);
        left[i] = input[0];
        right[i] = input[1];
    }
}

void SynthEngine::processHaze (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float h = knob (blockSettings.haze);

    juce::Reverb::Parameters p;
    p.roomSize = 0.7f + 0.28f * h;
    p.damping = std::max (0.55f - 0.3f * h, 0.1f);
    p.wetLevel = 0.4f * h;
    p.dryLevel = 1.0f;
    p.width = 1.0f;
    p.freezeMode = 0.0f;
    reverb.setParameters (p);

    reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
}

void SynthEngine::processWidthAndLevel (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float spread = juce::jlimit (0.0f, 2.0f, 2.0f * blockSettings.width);
    const float gain = std::pow (juce::jlimit (0.0f, 1.0f, blockSettings.level), 1.5f) * 1.25f;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f * spread;
        left[i] = softClip ((mid + side) * gain);
        right[i] = softClip ((mid - side) * gain);
    }
}

void SynthEngine::feedScope (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    // One load here and one store at the end: the oscilloscope only ever sees
    // whole-block advances of the write position.
    int position = scopeWriteIndex.load();
    if (position < 0 || position >= scopeSize)
        position = ((position % scopeSize) + scopeSize) % scopeSize;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (1);

    for (int i = 0, n = buffer.getNumSamples(); i < n; ++i)
    {
        if (++scopeDecimation >= scopeDecimationFactor)
        {
            scopeDecimation = 0;
            scopeBuffer[(size_t) position] = (left[i] + right[i]) * 0.5f;
            position = (position + 1) % scopeSize;
        }
    }

    scopeWriteIndex.store (position);
}

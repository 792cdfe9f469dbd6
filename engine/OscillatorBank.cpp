#include "VoiceRun.h"
#include "Oscillators.h"
#include "VectorSine.h"

#include <algorithm>
#include <cmath>

namespace voicerun
{
namespace
{
// Sines of a phase are taken in single precision; the phase itself stays double.
inline float sineOfPhase (double phase) { return std::sin ((float) (phase * twoPi)); }

// Full level up to 0.42 fs, silent from 0.48 fs. Well below the fade the clamp
// gives exactly 1, so the division is only done near it.
inline double bandLimitFade (double dt) { return dt < 0.4 ? 1.0 : clamp01 ((0.48 - dt) / 0.06); }

Shape shapeOf (const vw::Oscillator& o)
{
    switch (o.wave)
    {
        case vw::SINE:   return o.fmRatio <= 0.0f ? Shape::sine : Shape::fmSine;
        case vw::SAW:    return Shape::saw;
        case vw::SQUARE: return Shape::square;
        case vw::TRI:    return Shape::triangle;
        case vw::NOISE:  return Shape::noise;
        case vw::TRISAW: return Shape::triSaw;
        case vw::OFF:
        default:         return Shape::unknown;
    }
}
} // namespace

OscillatorBank makeOscillatorBank (const vw::Sound& sound, float color, double sampleRate)
{
    OscillatorBank bank;
    for (int k = 0; k < vw::numOscillators; ++k)
    {
        const auto& o = sound.osc[(size_t) k];
        if (o.wave == vw::OFF || o.level <= 0.0f)
            continue;

        auto& s = bank.osc[(size_t) bank.numLive++];
        s.shape = shapeOf (o);
        s.slot = k;
        s.level = o.level;
        const float cents = o.detune * (1.0f + color * sound.colorToDetune);
        // A multiplication per sample in place of a division by the sample rate.
        s.incrementPerHz = std::exp2 ((double) cents / 1200.0) * (double) o.ratio / sampleRate;
        s.fmRatio = (double) o.fmRatio;
        s.fmIndex = (color * sound.colorToFm + 1.0f) * o.fmIndex;
        s.pulseWidth = (double) o.pulseWidth;
        bank.numNoise += s.shape == Shape::noise ? 1 : 0;
    }
    return bank;
}

namespace
{
// Towards a pure sine of amplitude 0.81 as the wave's upper partials would alias.
inline float blendTowardsSine (float value, double t, double dt, double blendStart)
{
    if (dt <= blendStart)
        return value; // the blend is 0 there: no division, no sine
    const float b = (float) clamp01 ((dt - blendStart) / 0.09);
    if (b > 0.0f)
        value += (0.81f * sineOfPhase (t) - value) * b;
    return value;
}

// FM sine with the index kept where Carson's rule puts the sidebands below 0.45 fs.
// velocityScale is the voice's (velocity x 0.5 + 0.5).
inline float fmSine (const OscillatorSetup& o, double t, double dt, double& fmPhase, float fmEnvelope,
                     float velocityScale)
{
    const double m = o.fmRatio * dt;
    const double u = (0.45 - dt) / std::max (m, 1e-9) - 1.0;

    float index = 0.0f;
    if (u > 0.0)
    {
        index = o.fmIndex * fmEnvelope * velocityScale;
        const double knee = 0.7 * u;
        if ((double) index > knee)
        {
            const double d = ((double) index - knee) / (0.3 * u);
            index = (float) (knee + 0.3 * u * d / (d + 1.0));
        }
    }

    const float carrier = (float) (t * twoPi);
    const float value = index != 0.0f ? std::sin (carrier + index * sineOfPhase (fmPhase)) : std::sin (carrier);
    osc::advancePhase (fmPhase, m);
    return value;
}

// One value of a pitched oscillator at phase t; the noise never gets here.
template <Shape shape>
inline float pitchedValue (const OscillatorSetup& o, double t, double dt, double& fmPhase, float fmEnvelope,
                           float velocityScale)
{
    if constexpr (shape == Shape::sine)
        return sineOfPhase (t);
    else if constexpr (shape == Shape::fmSine)
        return fmSine (o, t, dt, fmPhase, fmEnvelope, velocityScale);
    else if constexpr (shape == Shape::saw)
        return osc::sawWave (t, dt);
    else if constexpr (shape == Shape::square)
        return osc::pulseWave (t, dt, o.pulseWidth);
    else if constexpr (shape == Shape::triangle)
        return blendTowardsSine (osc::triangleWave (t, dt), t, dt, 0.08);
    else if constexpr (shape == Shape::triSaw)
        return blendTowardsSine (osc::triSawWave (t, dt, o.pulseWidth), t, dt, 0.06);
    else
        return 0.0f;
}

// One sample of one pitched oscillator added into sum; the phase moves unless the
// oscillator is above the band limit.
template <Shape shape>
inline void addPitchedSample (const OscillatorSetup& o, double frequency, double& phase,
                              double& fmPhase, float fmEnvelope, float velocityScale, float& sum)
{
    const double dt = o.incrementPerHz * frequency;
    const double fade = bandLimitFade (dt);
    if (fade <= 0.0)
        return;
    const float value = pitchedValue<shape> (o, phase, dt, fmPhase, fmEnvelope, velocityScale);
    sum += value * o.level * (float) fade;
    osc::advancePhase (phase, dt);
}

} // namespace

// The general path, one sample of every oscillator. renderVoices uses the run
// loops below, which do the same per oscillator over a run of samples.
float renderBank (const OscillatorBank& bank, SynthVoice& voice, double frequency, juce::Random& random)
{
    const float velocityScale = voice.velocity * 0.5f + 0.5f;
    float sum = 0.0f;
    for (int n = 0; n < bank.numLive; ++n)
    {
        const auto& o = bank.osc[(size_t) n];
        const auto k = (size_t) o.slot;
        double& phase = voice.oscPhase[k];
        double& fmPhase = voice.fmPhase[k];
        const float env = voice.fmEnvelope[k];

        switch (o.shape)
        {
            case Shape::noise:
                // Noise has no pitch: no band-limit fade, no phase.
                sum += (2.0f * random.nextFloat() - 1.0f) * o.level;
                break;
            case Shape::sine:     addPitchedSample<Shape::sine> (o, frequency, phase, fmPhase, env, velocityScale, sum); break;
            case Shape::fmSine:   addPitchedSample<Shape::fmSine> (o, frequency, phase, fmPhase, env, velocityScale, sum); break;
            case Shape::saw:      addPitchedSample<Shape::saw> (o, frequency, phase, fmPhase, env, velocityScale, sum); break;
            case Shape::square:   addPitchedSample<Shape::square> (o, frequency, phase, fmPhase, env, velocityScale, sum); break;
            case Shape::triangle: addPitchedSample<Shape::triangle> (o, frequency, phase, fmPhase, env, velocityScale, sum); break;
            case Shape::triSaw:   addPitchedSample<Shape::triSaw> (o, frequency, phase, fmPhase, env, velocityScale, sum); break;
            case Shape::unknown:  addPitchedSample<Shape::unknown> (o, frequency, phase, fmPhase, env, velocityScale, sum); break;
        }
    }
    return sum;
}

namespace
{
// One pitched oscillator over a run; adds into x. Phases stay in registers.
template <Shape shape>
void addPitchedRun (const OscillatorSetup& o, SynthVoice& voice, const RunControl& c, int length, float velocityScale,
                    float* x)
{
    const auto k = (size_t) o.slot;
    double phase = voice.oscPhase[k];
    double fmPhase = voice.fmPhase[k];
    for (int i = 0; i < length; ++i)
        addPitchedSample<shape> (o, c.frequency[(size_t) i], phase, fmPhase, c.fmEnvelope[(size_t) i][k], velocityScale,
                                 x[i]);
    voice.oscPhase[k] = phase;
    voice.fmPhase[k] = fmPhase;
}

// A sine over a run: the phases first, one sample after the other, then the sines
// of the whole run, then the sum. Same steps as addPitchedSample<Shape::sine>.
void addSineRun (const OscillatorSetup& o, SynthVoice& voice, const RunControl& c, int length, float* x)
{
    const auto k = (size_t) o.slot;
    alignas (16) std::array<float, runLength> value, fade;
    double phase = voice.oscPhase[k];
    for (int i = 0; i < length; ++i)
    {
        const double dt = o.incrementPerHz * c.frequency[(size_t) i];
        const double f = bandLimitFade (dt);
        fade[(size_t) i] = f > 0.0 ? (float) f : 0.0f;
        value[(size_t) i] = f > 0.0 ? (float) (phase * twoPi) : 0.0f;
        if (f > 0.0)
            osc::advancePhase (phase, dt);
    }
    voice.oscPhase[k] = phase;

    sinesInPlace (value.data(), length);
    for (int i = 0; i < length; ++i)
        if (fade[(size_t) i] > 0.0f)
            x[i] += value[(size_t) i] * o.level * fade[(size_t) i];
}

// An FM sine over a run, in the same passes: phases, index and arguments sample by
// sample, then the modulator sines, then the carrier sines, then the sum. Same steps
// as fmSine.
void addFmSineRun (const OscillatorSetup& o, SynthVoice& voice, const RunControl& c, int length,
                   float velocityScale, float* x)
{
    const auto k = (size_t) o.slot;
    alignas (16) std::array<float, runLength> carrier, modulator, index, fade;
    double phase = voice.oscPhase[k];
    double fmPhase = voice.fmPhase[k];
    for (int i = 0; i < length; ++i)
    {
        const auto n = (size_t) i;
        const double dt = o.incrementPerHz * c.frequency[n];
        const double f = bandLimitFade (dt);
        if (f <= 0.0)
        {
            fade[n] = carrier[n] = modulator[n] = index[n] = 0.0f;
            continue; // above the band limit: silent, and neither phase moves
        }
        fade[n] = (float) f;

        const double m = o.fmRatio * dt;
        const double u = (0.45 - dt) / std::max (m, 1e-9) - 1.0;
        float I = 0.0f;
        if (u > 0.0)
        {
            I = o.fmIndex * c.fmEnvelope[n][k] * velocityScale;
            const double knee = 0.7 * u;
            if ((double) I > knee)
            {
                const double d = ((double) I - knee) / (0.3 * u);
                I = (float) (knee + 0.3 * u * d / (d + 1.0));
            }
        }
        index[n] = I;
        carrier[n] = (float) (phase * twoPi);
        modulator[n] = (float) (fmPhase * twoPi);
        osc::advancePhase (fmPhase, m);
        osc::advancePhase (phase, dt);
    }
    voice.oscPhase[k] = phase;
    voice.fmPhase[k] = fmPhase;

    sinesInPlace (modulator.data(), length);
    // Without modulation the argument is the carrier itself: carrier + 0 x sine.
    for (int i = 0; i < length; ++i)
        carrier[(size_t) i] += index[(size_t) i] * modulator[(size_t) i];
    sinesInPlace (carrier.data(), length);
    for (int i = 0; i < length; ++i)
        if (fade[(size_t) i] > 0.0f)
            x[i] += carrier[(size_t) i] * o.level * fade[(size_t) i];
}

void addOscillatorRun (const OscillatorSetup& o, SynthVoice& voice, const RunControl& c, int length,
                       float velocityScale, float* x)
{
    switch (o.shape)
    {
        case Shape::sine:     addSineRun (o, voice, c, length, x); break;
        case Shape::fmSine:   addFmSineRun (o, voice, c, length, velocityScale, x); break;
        case Shape::saw:      addPitchedRun<Shape::saw> (o, voice, c, length, velocityScale, x); break;
        case Shape::square:   addPitchedRun<Shape::square> (o, voice, c, length, velocityScale, x); break;
        case Shape::triangle: addPitchedRun<Shape::triangle> (o, voice, c, length, velocityScale, x); break;
        case Shape::triSaw:   addPitchedRun<Shape::triSaw> (o, voice, c, length, velocityScale, x); break;
        case Shape::unknown:  addPitchedRun<Shape::unknown> (o, voice, c, length, velocityScale, x); break;
        case Shape::noise:    break; // drawn by the caller, in draw order
    }
}

} // namespace

// The four oscillators of one voice over a run, summed in oscillator order as the
// per-sample path does.
void renderBankRun (const OscillatorBank& bank, SynthVoice& voice, const RunControl& c, int length,
                    juce::Random& random, float* x)
{
    std::fill (x, x + length, 0.0f);

    // The engine's random is drawn sample by sample across the noise oscillators,
    // exactly as one sample at a time would draw it.
    std::array<std::array<float, runLength>, vw::numOscillators> noise;
    if (bank.numNoise > 0)
        for (int i = 0; i < length; ++i)
            for (int j = 0; j < bank.numNoise; ++j)
                noise[(size_t) j][(size_t) i] = 2.0f * random.nextFloat() - 1.0f;

    const float velocityScale = voice.velocity * 0.5f + 0.5f;
    int noiseIndex = 0;
    for (int n = 0; n < bank.numLive; ++n)
    {
        const auto& o = bank.osc[(size_t) n];
        if (o.shape == Shape::noise)
        {
            const auto& values = noise[(size_t) noiseIndex++];
            for (int i = 0; i < length; ++i)
                x[i] += values[(size_t) i] * o.level;
        }
        else
        {
            addOscillatorRun (o, voice, c, length, velocityScale, x);
        }
    }
}
} // namespace voicerun

#include "SynthEngine.h"
#include "Oscillators.h"
#include "VectorSine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr int filterRefreshInterval = 32;
constexpr double middleCHz = 261.6;

// Voices are rendered in windows of up to this many samples, one stage at a time:
// control values first, then each oscillator in a loop of its own, then the filters
// of a few voices side by side with the output. The working buffers live on the stack.
constexpr int runLength = 64;

// Sines of a phase are taken in single precision; the phase itself stays double.
inline float sineOfPhase (double phase) { return std::sin ((float) (phase * twoPi)); }

inline double clamp01 (double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
inline float clamp01 (float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Full level up to 0.42 fs, silent from 0.48 fs. Well below the fade the clamp
// gives exactly 1, so the division is only done near it.
inline double bandLimitFade (double dt) { return dt < 0.4 ? 1.0 : clamp01 ((0.48 - dt) / 0.06); }

// The wave code of an oscillator resolved once per call; a sine with FM is its own kind.
enum class Shape
{
    sine,
    fmSine,
    saw,
    square,
    triangle,
    triSaw,
    noise,
    unknown
};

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

// What one oscillator of the sound does during a whole call.
struct OscillatorSetup
{
    Shape shape = Shape::unknown;
    int32_t slot = 0;            // index into the voice's phase and envelope arrays
    float level = 0.0f;
    double incrementPerHz = 0.0; // detune factor x ratio / fs: dt = incrementPerHz x frequency
    double fmRatio = 0.0;
    float fmIndex = 0.0f;        // peak index already raised by the color knob
    double pulseWidth = 0.5;
};

// The audible oscillators only: off and zero-level ones cost nothing and keep their phase.
struct OscillatorBank
{
    std::array<OscillatorSetup, vw::numOscillators> osc {};
    int numLive = 0;
    int numNoise = 0;
};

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

// Per-sample values of one run of a voice, filled by the control stage.
struct RunControl
{
    std::array<double, runLength> frequency;
    std::array<float, runLength> envelope;
    std::array<float, runLength> filterG;
    std::array<float, runLength> filterH; // SVF normalisation 1 / (1 + g (g + k))
    std::array<std::array<float, vw::numOscillators>, runLength> fmEnvelope;
};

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

// The parts of the filter cutoff that hold for a whole call.
struct FilterSetup
{
    double toneGain = 1.0; // 450^tone
    double modGain = 1.0;  // two octaves at full modulation
    float blip = 0.0f;
    float damping = 2.0f;
    double maxCutoff = 0.0;
};

FilterSetup makeFilterSetup (const BlockSettings& settings, float modAmount, double sampleRate)
{
    FilterSetup f;
    f.toneGain = std::pow (450.0, (double) clamp01 (settings.tone));
    f.modGain = std::pow (2.0, 2.0 * (double) modAmount);
    f.blip = settings.sound.blip;
    f.damping = 2.0f - 1.8f * clamp01 (settings.reso);
    f.maxCutoff = 0.45 * sampleRate;
    return f;
}

// The filter's g for a voice at this frequency and blip level.
float filterGain (double frequency, float blipEnvelope, const FilterSetup& f, double sampleRate)
{
    // Quarter-power key tracking: two octaves of pitch open the cutoff by half an octave.
    double base = std::pow (frequency / middleCHz, 0.25) * 40.0 * f.toneGain;
    if (f.blip > 0.0f)
        base *= 1.0f + 4.0f * f.blip * blipEnvelope;
    const double cutoff = std::max (30.0, std::min (base * f.modGain, f.maxCutoff));
    return (float) std::tan (pi * cutoff / sampleRate);
}

// The constants of one renderVoices call.
struct CallSetup
{
    float attackStep, decayMul, sustainLevel, decayThreshold, sustainStageMul, releaseStageMul;
    bool percussive;
    float blipMul;
    std::array<float, vw::numOscillators> fmMul;
    float bendTarget, bendSmoothing, vibratoDepth, modulationDepth;
    double sampleTime, vibratoStep, sampleRate;
    FilterSetup filter;
};

// Everything of a voice that moves sample by sample, held in locals for a run.
struct VoiceControl
{
    float envLevel;
    int32_t envStage;
    std::array<float, vw::numOscillators> fmEnvelope;
    float blipEnvelope;
    double currentHz, targetHz;
    float glideCoeff;
    double noteTime, vibratoPhase;
    float bend;
    float sustainMul; // this voice's sustain-stage multiplier
    int filterCountdown;
    float g, h;
};

// The control stage of a run: envelopes, glide, bend, vibrato, filter coefficients.
// Returns the samples the voice sounds in this run, fewer than length when it ends.
// In passes: the state that moves sample by sample first, then the vibrato sines
// of the whole run, then the frequencies and the filter refreshes.
int controlRun (const CallSetup& s, VoiceControl& v, SynthVoice& voice, int length, RunControl& c)
{
    alignas (16) std::array<float, runLength> vibrato, semitones, bend, blip;
    std::array<double, runLength> hz;
    std::array<bool, runLength> refresh;
    int sounding = length;
    for (int i = 0; i < length; ++i)
    {
        bool justPeaked = false;
        switch (v.envStage)
        {
            case envAttack:
                v.envLevel += s.attackStep;
                if (v.envLevel >= 1.0f)
                {
                    v.envLevel = 1.0f;
                    v.envStage = envDecay;
                    justPeaked = true;
                }
                break;
            case envDecay:
                v.envLevel = s.sustainLevel + (v.envLevel - s.sustainLevel) * s.decayMul;
                if (v.envLevel - s.sustainLevel < s.decayThreshold)
                    v.envStage = envSustain;
                break;
            case envSustain:
                v.envLevel = s.sustainLevel + (v.envLevel - s.sustainLevel) * v.sustainMul;
                break;
            default:
                v.envLevel *= s.releaseStageMul;
                break;
        }

        // Any stage number other than attack, decay and sustain counts as release,
        // so a voice can never be left sounding forever.
        if (! justPeaked && v.envLevel < 0.0001f)
        {
            const bool releasing = v.envStage != envAttack && v.envStage != envDecay && v.envStage != envSustain;
            if (releasing || (s.percussive && v.envStage != envAttack))
            {
                voice.active = false;
                sounding = i;
                break;
            }
        }

        for (size_t k = 0; k < vw::numOscillators; ++k)
            v.fmEnvelope[k] *= s.fmMul[k];
        v.blipEnvelope *= s.blipMul;

        v.currentHz += (v.targetHz - v.currentHz) * v.glideCoeff;
        v.noteTime += s.sampleTime;
        v.bend += (s.bendTarget - v.bend) * s.bendSmoothing;

        v.vibratoPhase += s.vibratoStep;
        if (v.vibratoPhase >= 1.0)
            v.vibratoPhase -= 1.0;
        const float fadeIn = (float) clamp01 ((v.noteTime - 0.35) * 2.0);

        const auto n = (size_t) i;
        semitones[n] = fadeIn * s.vibratoDepth + s.modulationDepth;
        vibrato[n] = (float) (v.vibratoPhase * twoPi);
        bend[n] = v.bend;
        hz[n] = v.currentHz;
        refresh[n] = v.filterCountdown <= 0;
        if (refresh[n])
            v.filterCountdown = filterRefreshInterval;
        --v.filterCountdown;
        blip[n] = v.blipEnvelope;
        c.envelope[n] = v.envLevel;
        c.fmEnvelope[n] = v.fmEnvelope;
    }

    sinesInPlace (vibrato.data(), sounding);

    for (int i = 0; i < sounding; ++i)
    {
        const auto n = (size_t) i;
        // With no vibrato the pitch factor is exactly 1: no exp2.
        float pitchFactor = 1.0f;
        if (semitones[n] != 0.0f)
            pitchFactor = std::exp2 (vibrato[n] * semitones[n] / 12.0f);
        const double frequency = (double) (pitchFactor * bend[n]) * hz[n];

        if (refresh[n])
        {
            v.g = filterGain (frequency, blip[n], s.filter, s.sampleRate);
            v.h = 1.0f / (1.0f + v.g * (v.g + s.filter.damping));
            voice.filterG = v.g;
            voice.filterK = s.filter.damping;
        }
        c.frequency[n] = frequency;
        c.filterG[n] = v.g;
        c.filterH[n] = v.h;
    }
    return sounding;
}

// A voice being rendered in this call, with its run buffers.
struct VoiceJob
{
    SynthVoice* voice = nullptr;
    VoiceControl v;
    float s1 = 0.0f, s2 = 0.0f; // filter state
    float gain = 0.0f, leftGain = 0.0f, rightGain = 0.0f;
    int next = 0;                  // call sample where its next run starts
    int runBegin = 0, runEnd = 0;  // call samples it sounds in the current window
    RunControl control;
    std::array<float, runLength> x; // oscillator sum of the current run
};

void startJob (VoiceJob& job, SynthVoice& voice, const CallSetup& s, float trim, float smoothedBend, int numSamples)
{
    job.voice = &voice;
    job.gain = (voice.velocity * 0.65f + 0.35f) * 0.36f * voice.chordGain * trim;
    const float theta = (voice.pan + 1.0f) * (float) pi / 4.0f;
    job.leftGain = std::cos (theta);
    job.rightGain = std::sin (theta);

    // The strum delay holds everything of the voice still; it only ever comes first.
    const int delayed = std::clamp (voice.startDelay, 0, numSamples);
    voice.startDelay -= delayed;
    job.next = delayed;

    auto& v = job.v;
    v.envLevel = voice.envLevel;
    v.envStage = voice.envStage;
    v.fmEnvelope = voice.fmEnvelope;
    v.blipEnvelope = voice.blipEnvelope;
    v.currentHz = voice.currentHz;
    v.targetHz = voice.targetHz;
    v.glideCoeff = voice.glideCoeff;
    v.noteTime = voice.noteTime;
    v.vibratoPhase = voice.vibratoPhase;
    v.bend = smoothedBend;
    v.sustainMul = s.percussive && voice.velocity < 0.5f ? s.decayMul : s.sustainStageMul;
    v.filterCountdown = 0;
    v.g = voice.filterG;
    v.h = 0.0f;
    job.s1 = voice.filterState[0];
    job.s2 = voice.filterState[1];
}

void finishJob (const VoiceJob& job)
{
    auto& voice = *job.voice;
    const auto& v = job.v;
    voice.envLevel = v.envLevel;
    voice.envStage = v.envStage;
    voice.fmEnvelope = v.fmEnvelope;
    voice.blipEnvelope = v.blipEnvelope;
    voice.currentHz = v.currentHz;
    voice.noteTime = v.noteTime;
    voice.vibratoPhase = v.vibratoPhase;
    voice.filterState = { job.s1, job.s2 };
}

// Topology-preserving state-variable low-pass, then gain and pan, for n voices
// that all sound in samples from .. to - 1. The voices' filters are independent
// chains, run side by side; each sample still receives the voices in voice order.
template <int n>
void filterAndMix (VoiceJob* const* jobs, int from, int to, float* left, float* right)
{
    std::array<float, (size_t) n> s1, s2;
    for (int j = 0; j < n; ++j)
    {
        s1[(size_t) j] = jobs[j]->s1;
        s2[(size_t) j] = jobs[j]->s2;
    }

    for (int i = from; i < to; ++i)
    {
        for (int j = 0; j < n; ++j)
        {
            const auto& job = *jobs[j];
            const auto r = (size_t) (i - job.runBegin);
            const float g = job.control.filterG[r];
            const float band = job.control.filterH[r] * (s1[(size_t) j] + g * (job.x[r] - s2[(size_t) j]));
            const float y = s2[(size_t) j] + g * band;
            s1[(size_t) j] = 2.0f * band - s1[(size_t) j];
            s2[(size_t) j] = 2.0f * y - s2[(size_t) j];

            const float out = job.gain * job.control.envelope[r] * y;
            left[i] += out * job.leftGain;
            right[i] += out * job.rightGain;
        }
    }

    for (int j = 0; j < n; ++j)
    {
        jobs[j]->s1 = s1[(size_t) j];
        jobs[j]->s2 = s2[(size_t) j];
    }
}

constexpr int maxGroup = 4;

// Filters and mixes one window of a group: split where voices start or stop
// sounding, so each piece has a fixed set of voices.
void mixWindow (VoiceJob* jobs, int numJobs, int windowBegin, int windowEnd, float* left, float* right)
{
    std::array<int, 2 * maxGroup + 2> cuts {};
    int numCuts = 0;
    cuts[(size_t) numCuts++] = windowBegin;
    cuts[(size_t) numCuts++] = windowEnd;
    for (int j = 0; j < numJobs; ++j)
    {
        cuts[(size_t) numCuts++] = jobs[j].runBegin;
        cuts[(size_t) numCuts++] = jobs[j].runEnd;
    }
    std::sort (cuts.begin(), cuts.begin() + numCuts);

    for (int c = 0; c + 1 < numCuts; ++c)
    {
        const int from = cuts[(size_t) c], to = cuts[(size_t) c + 1];
        if (from >= to)
            continue;

        std::array<VoiceJob*, maxGroup> sounding {};
        int n = 0;
        for (int j = 0; j < numJobs; ++j)
            if (jobs[j].runBegin <= from && to <= jobs[j].runEnd)
                sounding[(size_t) n++] = &jobs[j];

        switch (n)
        {
            case 1: filterAndMix<1> (sounding.data(), from, to, left, right); break;
            case 2: filterAndMix<2> (sounding.data(), from, to, left, right); break;
            case 3: filterAndMix<3> (sounding.data(), from, to, left, right); break;
            case 4: filterAndMix<4> (sounding.data(), from, to, left, right); break;
            default: break;
        }
    }
}
} // namespace

void SynthEngine::renderVoices (juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples < 1)
        return;
    jassert (start >= 0 && start + numSamples <= buffer.getNumSamples());

    const auto& settings = blockSettings;
    const auto& sound = settings.sound;
    const float fs = (float) sampleRate;

    CallSetup s;
    s.sampleRate = sampleRate;
    s.attackStep = 1.0f / (std::max (settings.attack, 0.0005f) * fs);
    s.decayMul = std::exp (-6.91f / (std::max (sound.decay, 0.01f) * fs));
    const float releaseMul = std::exp (-6.91f / (std::max (settings.release, 0.01f) * fs));

    // A percussive sound has no sustain: it rings out below a quarter of full level
    // on the slower multiplier while held and dies on the faster one once released.
    s.percussive = sound.sustain <= 0.0f;
    s.sustainLevel = sound.sustain;
    s.decayThreshold = s.percussive ? 0.25f : 0.0005f;
    s.sustainStageMul = s.percussive ? std::max (s.decayMul, releaseMul) : s.decayMul;
    s.releaseStageMul = s.percussive ? std::min (s.decayMul, releaseMul) : releaseMul;

    s.blipMul = sound.blipDecay > 0.0f ? std::exp (-1.0f / (sound.blipDecay * fs)) : 1.0f;
    for (size_t k = 0; k < s.fmMul.size(); ++k)
    {
        const float fmDecay = sound.osc[k].fmDecay;
        s.fmMul[k] = fmDecay > 0.0f ? std::exp (-1.0f / (fmDecay * fs)) : 1.0f;
    }

    s.bendTarget = bendRatio;
    s.bendSmoothing = 1.0f - std::exp (-1.0f / (fs * 0.005f));
    s.vibratoDepth = clamp01 (settings.vibrato) * 0.35f;
    s.modulationDepth = modAmount * 0.7f;
    s.sampleTime = 1.0 / sampleRate;
    s.vibratoStep = 5.1 / sampleRate;
    s.filter = makeFilterSetup (settings, modAmount, sampleRate);
    const float trim = juce::jlimit (0.05f, 6.0f, sound.trim);

    const auto bank = makeOscillatorBank (sound, settings.color, sampleRate);

    float* left = buffer.getWritePointer (0, start);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, start) : left;

    // Voices go in groups whose filters run side by side, window by window. Noise
    // must draw the engine's random one whole voice after the other, so with noise
    // in the sound a group is a single voice.
    const int groupSize = bank.numNoise > 0 ? 1 : maxGroup;
    std::array<VoiceJob, maxGroup> jobs;

    for (size_t nextVoice = 0; nextVoice < voices.size();)
    {
        int numJobs = 0;
        for (; nextVoice < voices.size() && numJobs < groupSize; ++nextVoice)
            if (voices[nextVoice].active)
                startJob (jobs[(size_t) numJobs++], voices[nextVoice], s, trim, smoothedBendRatio, numSamples);

        for (int windowBegin = 0; windowBegin < numSamples; windowBegin += runLength)
        {
            const int windowEnd = std::min (windowBegin + runLength, numSamples);
            bool anySounding = false;
            for (int j = 0; j < numJobs; ++j)
            {
                auto& job = jobs[(size_t) j];
                job.runBegin = job.runEnd = windowEnd;
                if (! job.voice->active || job.next >= windowEnd)
                    continue;

                const int length = controlRun (s, job.v, *job.voice, windowEnd - job.next, job.control);
                renderBankRun (bank, *job.voice, job.control, length, random, job.x.data());
                job.runBegin = job.next;
                job.runEnd = job.next + length;
                job.next = job.runEnd;
                anySounding = anySounding || length > 0;
            }

            if (anySounding)
                mixWindow (jobs.data(), numJobs, windowBegin, windowEnd, left, right);
            else if (std::none_of (jobs.begin(), jobs.begin() + numJobs,
                                   [] (const VoiceJob& job) { return job.voice->active; }))
                break;
        }

        for (int j = 0; j < numJobs; ++j)
            finishJob (jobs[(size_t) j]);
    }

    // One step for the whole stretch, equal to numSamples per-sample steps, so every
    // voice and the next call follow one bend curve.
    smoothedBendRatio += (1.0f - std::exp (-(float) numSamples / (fs * 0.005f))) * (bendRatio - smoothedBendRatio);
}

float SynthEngine::renderOscillators (SynthVoice& voice, const vw::Sound& sound, float color, double frequency)
{
    return renderBank (makeOscillatorBank (sound, color, sampleRate), voice, frequency, random);
}

void SynthEngine::updateVoiceFilter (SynthVoice& voice, double frequency)
{
    const auto f = makeFilterSetup (blockSettings, modAmount, sampleRate);
    voice.filterG = filterGain (frequency, voice.blipEnvelope, f, sampleRate);
    voice.filterK = f.damping;
}

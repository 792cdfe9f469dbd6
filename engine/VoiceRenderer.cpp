#include "SynthEngine.h"
#include "Oscillators.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr int filterRefreshInterval = 32;
constexpr double middleCHz = 261.6;

// Sines of a phase are taken in single precision; the phase itself stays double.
inline float sineOfPhase (double phase) { return std::sin ((float) (phase * twoPi)); }

inline double clamp01 (double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
inline float clamp01 (float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// What one oscillator of the sound does during a whole call.
struct OscillatorSetup
{
    int32_t wave = vw::OFF;
    int32_t slot = 0;            // index into the voice's phase and envelope arrays
    float level = 0.0f;
    double incrementScale = 0.0; // detune factor x ratio; dt = scale x frequency / fs
    double fmRatio = 0.0;
    float fmIndex = 0.0f;        // peak index already raised by the color knob
    double pulseWidth = 0.5;
};

// The audible oscillators only: off and zero-level ones cost nothing and keep their phase.
struct OscillatorBank
{
    std::array<OscillatorSetup, vw::numOscillators> osc {};
    int numLive = 0;
};

OscillatorBank makeOscillatorBank (const vw::Sound& sound, float color)
{
    OscillatorBank bank;
    for (int k = 0; k < vw::numOscillators; ++k)
    {
        const auto& o = sound.osc[(size_t) k];
        if (o.wave == vw::OFF || o.level <= 0.0f)
            continue;

        auto& s = bank.osc[(size_t) bank.numLive++];
        s.wave = o.wave;
        s.slot = k;
        s.level = o.level;
        const float cents = o.detune * (1.0f + color * sound.colorToDetune);
        s.incrementScale = std::exp2 ((double) cents / 1200.0) * (double) o.ratio;
        s.fmRatio = (double) o.fmRatio;
        s.fmIndex = (color * sound.colorToFm + 1.0f) * o.fmIndex;
        s.pulseWidth = (double) o.pulseWidth;
    }
    return bank;
}

// Towards a pure sine of amplitude 0.81 as the wave's upper partials would alias.
inline float blendTowardsSine (float value, double t, double dt, double blendStart)
{
    const float b = (float) clamp01 ((dt - blendStart) / 0.09);
    if (b > 0.0f)
        value += (0.81f * sineOfPhase (t) - value) * b;
    return value;
}

// FM sine with the index kept where Carson's rule puts the sidebands below 0.45 fs.
inline float fmSine (const OscillatorSetup& o, SynthVoice& voice, double t, double dt)
{
    const auto k = (size_t) o.slot;
    const double m = o.fmRatio * dt;
    const double u = (0.45 - dt) / std::max (m, 1e-9) - 1.0;

    float index = 0.0f;
    if (u > 0.0)
    {
        index = o.fmIndex * voice.fmEnvelope[k] * (voice.velocity * 0.5f + 0.5f);
        const double knee = 0.7 * u;
        if ((double) index > knee)
        {
            const double d = ((double) index - knee) / (0.3 * u);
            index = (float) (knee + 0.3 * u * d / (d + 1.0));
        }
    }

    const float carrier = (float) (t * twoPi);
    const float value = index != 0.0f ? std::sin (carrier + index * sineOfPhase (voice.fmPhase[k]))
                                      : std::sin (carrier);
    osc::advancePhase (voice.fmPhase[k], m);
    return value;
}

float renderBank (const OscillatorBank& bank, SynthVoice& voice, double frequency, double sampleRate,
                  juce::Random& random)
{
    float sum = 0.0f;
    for (int n = 0; n < bank.numLive; ++n)
    {
        const auto& o = bank.osc[(size_t) n];

        if (o.wave == vw::NOISE)
        {
            // Noise has no pitch: no band-limit fade, no phase.
            sum += (2.0f * random.nextFloat() - 1.0f) * o.level;
            continue;
        }

        double& phase = voice.oscPhase[(size_t) o.slot];
        const double t = phase;
        const double dt = o.incrementScale * frequency / sampleRate;
        const double fade = clamp01 ((0.48 - dt) / 0.06);
        if (fade <= 0.0)
            continue;

        float value = 0.0f;
        switch (o.wave)
        {
            case vw::SINE:
                value = o.fmRatio <= 0.0 ? sineOfPhase (t) : fmSine (o, voice, t, dt);
                break;
            case vw::SAW:
                value = osc::sawWave (t, dt);
                break;
            case vw::SQUARE:
                value = osc::pulseWave (t, dt, o.pulseWidth);
                break;
            case vw::TRI:
                value = blendTowardsSine (osc::triangleWave (t, dt), t, dt, 0.08);
                break;
            case vw::TRISAW:
                value = blendTowardsSine (osc::triSawWave (t, dt, o.pulseWidth), t, dt, 0.06);
                break;
            default:
                break;
        }

        sum += value * o.level * (float) fade;
        osc::advancePhase (phase, dt);
    }
    return sum;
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

void applyFilter (SynthVoice& voice, double frequency, const FilterSetup& f, double sampleRate)
{
    // Quarter-power key tracking: two octaves of pitch open the cutoff by half an octave.
    double base = std::pow (frequency / middleCHz, 0.25) * 40.0 * f.toneGain;
    if (f.blip > 0.0f)
        base *= 1.0f + 4.0f * f.blip * voice.blipEnvelope;
    const double cutoff = std::max (30.0, std::min (base * f.modGain, f.maxCutoff));
    voice.filterG = (float) std::tan (pi * cutoff / sampleRate);
    voice.filterK = f.damping;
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

    const float attackStep = 1.0f / (std::max (settings.attack, 0.0005f) * fs);
    const float decayMul = std::exp (-6.91f / (std::max (sound.decay, 0.01f) * fs));
    const float releaseMul = std::exp (-6.91f / (std::max (settings.release, 0.01f) * fs));

    // A percussive sound has no sustain: it rings out below a quarter of full level
    // on the slower multiplier while held and dies on the faster one once released.
    const bool percussive = sound.sustain <= 0.0f;
    const float sustainLevel = sound.sustain;
    const float decayThreshold = percussive ? 0.25f : 0.0005f;
    const float sustainStageMul = percussive ? std::max (decayMul, releaseMul) : decayMul;
    const float releaseStageMul = percussive ? std::min (decayMul, releaseMul) : releaseMul;

    const float blipMul = sound.blipDecay > 0.0f ? std::exp (-1.0f / (sound.blipDecay * fs)) : 1.0f;
    std::array<float, vw::numOscillators> fmMul {};
    for (size_t k = 0; k < fmMul.size(); ++k)
    {
        const float fmDecay = sound.osc[k].fmDecay;
        fmMul[k] = fmDecay > 0.0f ? std::exp (-1.0f / (fmDecay * fs)) : 1.0f;
    }

    const float bendSmoothing = 1.0f - std::exp (-1.0f / (fs * 0.005f));
    const float vibratoDepth = clamp01 (settings.vibrato) * 0.35f;
    const float modulationDepth = modAmount * 0.7f;
    const double sampleTime = 1.0 / sampleRate;
    const double vibratoStep = 5.1 / sampleRate;
    const float trim = juce::jlimit (0.05f, 6.0f, sound.trim);

    const auto bank = makeOscillatorBank (sound, settings.color);
    const auto filter = makeFilterSetup (settings, modAmount, sampleRate);

    float* left = buffer.getWritePointer (0, start);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, start) : left;

    for (auto& voice : voices)
    {
        if (! voice.active)
            continue;

        const float gain = (voice.velocity * 0.65f + 0.35f) * 0.36f * voice.chordGain * trim;
        const float voiceSustainMul = percussive && voice.velocity < 0.5f ? decayMul : sustainStageMul;
        const float theta = (voice.pan + 1.0f) * (float) pi / 4.0f;
        const float leftGain = std::cos (theta);
        const float rightGain = std::sin (theta);

        float bend = smoothedBendRatio;
        int filterCountdown = 0;
        float h = 0.0f; // SVF normalisation, follows filterG and filterK
        float s1 = voice.filterState[0], s2 = voice.filterState[1];
        float envLevel = voice.envLevel;
        int32_t envStage = voice.envStage;

        for (int i = 0; i < numSamples; ++i)
        {
            if (voice.startDelay > 0)
            {
                --voice.startDelay;
                continue;
            }

            bool justPeaked = false;
            switch (envStage)
            {
                case envAttack:
                    envLevel += attackStep;
                    if (envLevel >= 1.0f)
                    {
                        envLevel = 1.0f;
                        envStage = envDecay;
                        justPeaked = true;
                    }
                    break;
                case envDecay:
                    envLevel = sustainLevel + (envLevel - sustainLevel) * decayMul;
                    if (envLevel - sustainLevel < decayThreshold)
                        envStage = envSustain;
                    break;
                case envSustain:
                    envLevel = sustainLevel + (envLevel - sustainLevel) * voiceSustainMul;
                    break;
                default:
                    envLevel *= releaseStageMul;
                    break;
            }

            // Any stage number other than attack, decay and sustain counts as release,
            // so a voice can never be left sounding forever.
            if (! justPeaked && envLevel < 0.0001f)
            {
                const bool releasing = envStage != envAttack && envStage != envDecay && envStage != envSustain;
                if (releasing || (percussive && envStage != envAttack))
                {
                    voice.active = false;
                    break;
                }
            }

            for (size_t k = 0; k < fmMul.size(); ++k)
                voice.fmEnvelope[k] *= fmMul[k];
            voice.blipEnvelope *= blipMul;

            voice.currentHz += (voice.targetHz - voice.currentHz) * voice.glideCoeff;
            voice.noteTime += sampleTime;
            bend += (bendRatio - bend) * bendSmoothing;

            voice.vibratoPhase += vibratoStep;
            if (voice.vibratoPhase >= 1.0)
                voice.vibratoPhase -= 1.0;
            const float fadeIn = (float) clamp01 ((voice.noteTime - 0.35) * 2.0);
            const float vibratoSemitones = fadeIn * vibratoDepth + modulationDepth;
            // With no vibrato the pitch factor is exactly 1: skip the sine and exp2.
            float pitchFactor = 1.0f;
            if (vibratoSemitones != 0.0f)
                pitchFactor = std::exp2 (sineOfPhase (voice.vibratoPhase) * vibratoSemitones / 12.0f);
            const double frequency = (double) (pitchFactor * bend) * voice.currentHz;

            if (filterCountdown <= 0)
            {
                applyFilter (voice, frequency, filter, sampleRate);
                h = 1.0f / (1.0f + voice.filterG * (voice.filterG + voice.filterK));
                filterCountdown = filterRefreshInterval;
            }
            --filterCountdown;

            const float x = renderBank (bank, voice, frequency, sampleRate, random);

            // Topology-preserving state-variable low-pass.
            const float g = voice.filterG;
            const float band = h * (s1 + g * (x - s2));
            const float y = s2 + g * band;
            s1 = 2.0f * band - s1;
            s2 = 2.0f * y - s2;

            const float out = gain * envLevel * y;
            left[i] += out * leftGain;
            right[i] += out * rightGain;
        }

        voice.envLevel = envLevel;
        voice.envStage = envStage;
        voice.filterState = { s1, s2 };
    }

    // One step for the whole stretch, equal to numSamples per-sample steps, so every
    // voice and the next call follow one bend curve.
    smoothedBendRatio += (1.0f - std::exp (-(float) numSamples / (fs * 0.005f))) * (bendRatio - smoothedBendRatio);
}

float SynthEngine::renderOscillators (SynthVoice& voice, const vw::Sound& sound, float color, double frequency)
{
    return renderBank (makeOscillatorBank (sound, color), voice, frequency, sampleRate, random);
}

void SynthEngine::updateVoiceFilter (SynthVoice& voice, double frequency)
{
    applyFilter (voice, frequency, makeFilterSetup (blockSettings, modAmount, sampleRate), sampleRate);
}

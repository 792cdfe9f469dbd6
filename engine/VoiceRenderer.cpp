#include "SynthEngine.h"
#include "VoiceRun.h"
#include "VectorSine.h"

#include <algorithm>
#include <cmath>

using namespace voicerun;

namespace
{
constexpr int filterRefreshInterval = 32;
constexpr double middleCHz = 261.6;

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

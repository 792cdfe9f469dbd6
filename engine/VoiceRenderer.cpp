#include "SynthEngine.h"
#include "VoiceRun.h"
#include "VectorExp2.h"
#include "VectorMaths.h"

#include <xsimd/xsimd.hpp>
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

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
    // The fourth root as two square roots: both correctly rounded, where pow is a library call.
    double base = std::sqrt (std::sqrt (frequency / middleCHz)) * 40.0 * f.toneGain;
    if (f.blip > 0.0f)
        base *= 1.0f + 4.0f * f.blip * blipEnvelope;
    const double cutoff = std::max (30.0, std::min (base * f.modGain, f.maxCutoff));
    return (float) std::tan (pi * cutoff / sampleRate);
}

constexpr int maxGroup = 4;
static_assert (vw::numOscillators == 4, "the FM envelopes of a voice fill one vector");

using Floats = xsimd::batch<float, xsimd::sse2>;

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

// Everything of a voice that moves sample by sample, held in locals for a call.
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

// A group's voices side by side over one window, voice j in lane j, indexed from the
// window's first sample. Where its voice does not sound a lane holds g = 0, h = 1,
// gain 0 and x = 0: the filter then keeps its state exactly and adds nothing.
struct GroupLanes
{
    using Lanes = std::array<std::array<float, maxGroup>, runLength>;
    alignas (16) Lanes x;    // oscillator sum
    alignas (16) Lanes gain; // voice gain x envelope
    alignas (16) Lanes g, h; // filter coefficients
    Floats s1, s2;           // filter states
};

// A strided view of one lane: element n of a run that starts at window sample offset.
struct LaneColumn
{
    float* first;
    float& operator[] (int n) const { return first[n * maxGroup]; }
};

LaneColumn column (GroupLanes::Lanes& lanes, int lane, int offset)
{
    return { &lanes[(size_t) offset][(size_t) lane] };
}

void idleLane (GroupLanes& w, int lane, int from, int to)
{
    for (int i = from; i < to; ++i)
    {
        const auto n = (size_t) i, j = (size_t) lane;
        w.x[n][j] = w.gain[n][j] = w.g[n][j] = 0.0f;
        w.h[n][j] = 1.0f;
    }
}

// The amplitude envelope over a run, written as gain x level. Each stage runs in a
// loop of its own. Returns the samples the voice sounds, fewer than length when it
// ends; the level that fell below the floor is kept, as the voice left it.
// (The constants are copied to locals: the stores through out could otherwise alias them.)
// Without a sustain level (most percussive sounds) a step towards it is the very same
// value as a plain multiplication, a third of the serial chain: towardsZero says so.
template <bool towardsZero>
int envelopeRun (const CallSetup& s, VoiceControl& v, float gain, int length, LaneColumn out)
{
    const auto towardsSustain = [sustain = s.sustainLevel] (float level, float mul) {
        return towardsZero ? level * mul : sustain + (level - sustain) * mul;
    };
    const float sustain = s.sustainLevel, attackStep = s.attackStep, decayMul = s.decayMul,
                threshold = s.decayThreshold, sustainMul = v.sustainMul, releaseMul = s.releaseStageMul;
    constexpr float floor = 0.0001f;
    // Held, only a percussive sound ends below the floor.
    const float heldEnd = s.percussive ? floor : -std::numeric_limits<float>::infinity();
    float level = v.envLevel;
    int32_t stage = v.envStage;
    int i = 0, sounding = length;
    while (i < sounding)
    {
        if (stage == envAttack)
        {
            // The sample that reaches the top is already decay, and never ends the voice.
            for (; i < length; ++i)
            {
                level += attackStep;
                if (level >= 1.0f)
                {
                    out[i++] = gain;
                    level = 1.0f;
                    stage = envDecay;
                    break;
                }
                out[i] = gain * level;
            }
        }
        else if (stage == envDecay)
        {
            for (; i < length; ++i)
            {
                level = towardsSustain (level, decayMul);
                const bool settled = level - sustain < threshold;
                if (level < heldEnd)
                {
                    stage = settled ? envSustain : envDecay;
                    sounding = i;
                    break;
                }
                out[i] = gain * level;
                if (settled)
                {
                    stage = envSustain;
                    ++i;
                    break;
                }
            }
        }
        else if (stage == envSustain)
        {
            // Settled on the sustain level, the step gives the level itself again.
            if (level == sustain && level >= heldEnd)
                for (; i < length; ++i)
                    out[i] = gain * level;
            for (; i < length; ++i)
            {
                level = towardsSustain (level, sustainMul);
                if (level < heldEnd)
                {
                    sounding = i;
                    break;
                }
                out[i] = gain * level;
            }
        }
        else
        {
            // Any stage number other than attack, decay and sustain counts as release,
            // so a voice can never be left sounding forever.
            for (; i < length; ++i)
            {
                level *= releaseMul;
                if (level < floor)
                {
                    sounding = i;
                    break;
                }
                out[i] = gain * level;
            }
        }
    }
    v.envLevel = level;
    v.envStage = stage;
    return sounding;
}

// The four FM envelopes in one vector and the blip envelope: plain decays, one
// multiplication per sample each.
void decayRun (const CallSetup& s, VoiceControl& v, int length, RunControl& c, float* blip)
{
    Floats fm = Floats::load_unaligned (v.fmEnvelope.data());
    const Floats fmMul = Floats::load_unaligned (s.fmMul.data());
    const float blipMul = s.blipMul;
    float b = v.blipEnvelope;
    if (xsimd::all (fmMul == Floats (1.0f)) && blipMul == 1.0f)
    {
        // No decay in the sound: multiplying by 1 would give the same values.
        for (int i = 0; i < length; ++i)
        {
            fm.store_unaligned (c.fmEnvelope[(size_t) i].data());
            blip[i] = b;
        }
        return;
    }
    for (int i = 0; i < length; ++i)
    {
        fm *= fmMul;
        fm.store_unaligned (c.fmEnvelope[(size_t) i].data());
        b *= blipMul;
        blip[i] = b;
    }
    fm.store_unaligned (v.fmEnvelope.data());
    v.blipEnvelope = b;
}

void fill (double* values, int count, double value)
{
    const __m128d pair = _mm_set1_pd (value);
    int i = 0;
    for (; i + 2 <= count; i += 2)
        _mm_storeu_pd (values + i, pair);
    if (i < count)
        values[i] = value;
}

// 1, 2, 3, ...: the steps from a run's start to each of its samples, for closed forms.
struct StepCounts
{
    alignas (16) std::array<double, runLength> n;
    StepCounts()
    {
        for (size_t i = 0; i < n.size(); ++i)
            n[i] = (double) (i + 1);
    }
};
const StepCounts stepCounts;

// The vibrato's pitch factor of every sample of a run, and the note time and vibrato
// phase moved to its end. Sample i is the run's start plus i + 1 steps in closed form:
// no serial chain, and its drift against one addition after the other stays far below
// a float's resolution. Four samples at a time, whole vectors (a run buffer holds a
// multiple of four).
void vibratoRun (const CallSetup& s, VoiceControl& v, int length, float* factor)
{
    const __m128d t0 = _mm_set1_pd (v.noteTime), p0 = _mm_set1_pd (v.vibratoPhase);
    const __m128d sampleTime = _mm_set1_pd (s.sampleTime), step = _mm_set1_pd (s.vibratoStep);
    const __m128d one = _mm_set1_pd (1.0);
    const Floats vibratoDepth (s.vibratoDepth), modulationDepth (s.modulationDepth);
    // The knob's depth fades in from 0.35 s to 0.85 s of note time; past that (the note
    // time only grows) every sample of the run takes the whole depth.
    const bool fading = (v.noteTime + s.sampleTime - 0.35) * 2.0 < 1.0;
    const Floats fullDepth = Floats (1.0f) * vibratoDepth + modulationDepth;

    // The phase in fixed point (a whole cycle is 2^32), which wraps by itself, and its
    // sine without a range reduction.
    const __m128d shift = _mm_set1_pd (vmath::fixedPhaseShift);
    const auto cycleAt = [&] (__m128d n) { return _mm_add_pd (_mm_add_pd (p0, _mm_mul_pd (n, step)), shift); };
    const auto fadeAt = [&] (__m128d n) {
        const __m128d t = _mm_add_pd (t0, _mm_mul_pd (n, sampleTime));
        const __m128d x = _mm_mul_pd (_mm_sub_pd (t, _mm_set1_pd (0.35)), _mm_set1_pd (2.0));
        return _mm_cvtpd_ps (_mm_min_pd (one, _mm_max_pd (_mm_setzero_pd(), x)));
    };

    // Two passes, each of independent samples: the exponents, then their powers.
    for (int i = 0; i < length; i += 4)
    {
        const __m128d nLow = _mm_load_pd (stepCounts.n.data() + i), nHigh = _mm_load_pd (stepCounts.n.data() + i + 2);
        const Floats sine = vmath::sineOfCycle (vmath::fixedPhase (cycleAt (nLow), cycleAt (nHigh)));
        const Floats semitones =
            fading ? Floats (_mm_movelh_ps (fadeAt (nLow), fadeAt (nHigh))) * vibratoDepth + modulationDepth : fullDepth;
        (sine * semitones / Floats (12.0f)).store_aligned (factor + i);
    }
    exp2InPlace (factor, (length + 3) / 4 * 4); // the whole vectors the first pass wrote

    v.noteTime += (double) length * s.sampleTime;
    double phase = v.vibratoPhase + (double) length * s.vibratoStep;
    v.vibratoPhase = phase >= 1.0 ? phase - 1.0 : phase;
}

// Note time, vibrato, glide and bend over a run, to the frequency of every sample.
void pitchRun (const CallSetup& s, VoiceControl& v, int length, RunControl& c)
{
    // The vibrato knob's depth fades in from 0.35 s of note time on (the margin covers
    // the rounding of the time), the modulation wheel's acts at once.
    const bool vibrating = s.modulationDepth != 0.0f
                           || (s.vibratoDepth != 0.0f && v.noteTime + (double) length * s.sampleTime > 0.35 - 1e-9);
    alignas (16) std::array<float, runLength> factor;
    if (vibrating)
        vibratoRun (s, v, length, factor.data());
    else
    {
        // Without vibrato its phase and the note time still move on, a run in one
        // step (a run is far shorter than a vibrato cycle). With a depth of 0 the
        // factor is exactly 1 (2^0).
        v.noteTime += (double) length * s.sampleTime;
        const double phase = v.vibratoPhase + (double) length * s.vibratoStep;
        v.vibratoPhase = phase >= 1.0 ? phase - 1.0 : phase;
    }

    const double targetHz = v.targetHz;
    const float glideCoeff = v.glideCoeff, bendTarget = s.bendTarget, bendSmoothing = s.bendSmoothing;
    double hz = v.currentHz;
    float bend = v.bend;

    // Glide and bend come to rest where a step rounds to nothing (often a few steps short
    // of the target) and stay there for good. At rest they need no serial loop: the
    // frequency is the vibrato alone, or one value for the whole run.
    const bool atRest = (hz == targetHz || hz + (targetHz - hz) * glideCoeff == hz)
                        && (bend == bendTarget || bend + (bendTarget - bend) * bendSmoothing == bend);
    if (atRest && ! vibrating)
    {
        fill (c.frequency.data(), length, (double) bend * hz);
        return;
    }
    if (atRest)
    {
        const Floats bendV (bend);
        const __m128d hzV = _mm_set1_pd (hz);
        for (int i = 0; i < length; i += 4)
        {
            const __m128 f = Floats::load_aligned (factor.data() + i) * bendV;
            _mm_storeu_pd (c.frequency.data() + i, _mm_mul_pd (_mm_cvtps_pd (f), hzV));
            _mm_storeu_pd (c.frequency.data() + i + 2, _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (f, f)), hzV));
        }
        return;
    }
    for (int i = 0; i < length; ++i)
    {
        hz += (targetHz - hz) * glideCoeff;
        bend += (bendTarget - bend) * bendSmoothing;
        const float pitchFactor = vibrating ? factor[(size_t) i] : 1.0f;
        c.frequency[(size_t) i] = (double) (pitchFactor * bend) * hz;
    }
    v.currentHz = hz;
    v.bend = bend;
}

// The filter coefficients over a run: worked out every filterRefreshInterval rendered
// samples and on the first sample of every call, held in between.
void filterRun (const CallSetup& s, VoiceControl& v, SynthVoice& voice, int length, const RunControl& c,
                const float* blip, LaneColumn g, LaneColumn h)
{
    int next = std::max (v.filterCountdown, 0);
    float gNow = v.g, hNow = v.h;
    for (int i = 0; i < length;)
    {
        if (i == next)
        {
            gNow = filterGain (c.frequency[(size_t) i], blip[i], s.filter, s.sampleRate);
            hNow = 1.0f / (1.0f + gNow * (gNow + s.filter.damping));
            voice.filterG = gNow;
            voice.filterK = s.filter.damping;
            next += filterRefreshInterval;
        }
        for (const int end = std::min (next, length); i < end; ++i)
        {
            g[i] = gNow;
            h[i] = hNow;
        }
    }
    v.g = gNow;
    v.h = hNow;
    v.filterCountdown = next - length;
}

// A voice being rendered in this call, with its run buffers.
struct VoiceJob
{
    SynthVoice* voice = nullptr;
    VoiceControl v;
    float s1 = 0.0f, s2 = 0.0f; // filter state
    float gain = 0.0f, leftGain = 0.0f, rightGain = 0.0f;
    int next = 0;      // call sample where its next run starts
    bool idle = false; // its lane holds nothing but the idle values
    RunControl control;
    std::array<float, runLength> x; // oscillator sum of the current run
};

// The control stage of a run, everything of a voice but its oscillators: envelopes,
// glide, bend, vibrato, filter coefficients, into the voice's lane from window sample
// offset on. Returns the samples the voice sounds, fewer than length when it ends.
int controlRun (const CallSetup& s, VoiceJob& job, int length, GroupLanes& w, int lane, int offset)
{
    auto& v = job.v;
    const auto gainColumn = column (w.gain, lane, offset);
    const int sounding = s.sustainLevel == 0.0f ? envelopeRun<true> (s, v, job.gain, length, gainColumn)
                                                : envelopeRun<false> (s, v, job.gain, length, gainColumn);
    if (sounding < length)
        job.voice->active = false;

    alignas (16) std::array<float, runLength> blip;
    decayRun (s, v, sounding, job.control, blip.data());
    pitchRun (s, v, sounding, job.control);
    filterRun (s, v, *job.voice, sounding, job.control, blip.data(), column (w.g, lane, offset),
               column (w.h, lane, offset));
    return sounding;
}

void startJob (VoiceJob& job, SynthVoice& voice, const CallSetup& s, float trim, float smoothedBend, int numSamples)
{
    job.voice = &voice;
    job.gain = (voice.velocity * 0.65f + 0.35f) * 0.36f * voice.chordGain * trim;
    const float theta = (voice.pan + 1.0f) * (float) pi / 4.0f;
    job.leftGain = std::cos (theta);
    job.rightGain = std::sin (theta);
    job.idle = false;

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

// The lanes' values for one voice's run in a window: nothing before it, its run, nothing after.
void fillLane (GroupLanes& w, VoiceJob& job, int lane, int offset, int length, int windowLength)
{
    idleLane (w, lane, 0, offset);
    const auto x = column (w.x, lane, offset);
    for (int i = 0; i < length; ++i)
        x[i] = job.x[(size_t) i];
    idleLane (w, lane, offset + length, windowLength);
    job.idle = false;
}

// ---- A group's window in lanes. When the four voices of a group all run the whole
// window in one simple envelope state, their serial chains go side by side, a voice to
// a lane, and the rows are written a sample at a time instead of a lane at a time: the
// same float operations per lane as the one-voice stages, so the same values to the
// bit. Any other window goes the one-voice way.

template <typename Get>
Floats lanesOf (const VoiceJob* jobs, Get get)
{
    return _mm_setr_ps (get (jobs[0]), get (jobs[1]), get (jobs[2]), get (jobs[3]));
}

template <typename Set>
void toLanes (VoiceJob* jobs, Floats values, Set set)
{
    alignas (16) std::array<float, maxGroup> lane;
    values.store_aligned (lane.data());
    for (size_t j = 0; j < maxGroup; ++j)
        set (jobs[j], lane[j]);
}

// The group's envelopes over a window, one lane each. A step of any stage is
// a + (level - b) x m with the stage's own float operations: the attack a = step,
// b = 0, m = 1 (level x 1 + step is level + step), a decay or sustain a = b = the
// sustain level and its multiplier, a release a = b = 0; a level held on the sustain
// level is a = level, b = m = 0. Each stage moves its level one way only, so the
// window's last level tells whether any lane left its stage or ended in the window:
// then this returns false, leaving the voices as they were.
enum class StepForm
{
    add,    // level + a: every lane in its attack
    mulAdd, // a + level x m: every b = 0
    full
};

template <StepForm form>
Floats envelopeLanes (Floats level, Floats a, Floats b, Floats m, Floats gain, int length, GroupLanes& w)
{
    for (int i = 0; i < length; ++i)
    {
        if constexpr (form == StepForm::add)
            level += a;
        else if constexpr (form == StepForm::mulAdd)
            level = a + level * m;
        else
            level = a + (level - b) * m;
        (gain * level).store_aligned (w.gain[(size_t) i].data());
    }
    return level;
}

bool groupEnvelope (const CallSetup& s, VoiceJob* jobs, int length, GroupLanes& w)
{
    constexpr float floor = 0.0001f, never = std::numeric_limits<float>::infinity();
    const float sustain = s.sustainLevel, heldEnd = s.percussive ? floor : -never;
    alignas (16) std::array<float, maxGroup> a, b, m, top, settle, low, level;
    bool allHeld = true;
    for (size_t j = 0; j < maxGroup; ++j)
    {
        const auto& v = jobs[j].v;
        level[j] = v.envLevel;
        top[j] = never;
        settle[j] = low[j] = -never;
        b[j] = 0.0f;
        const bool held = v.envStage == envSustain && v.envLevel == sustain && v.envLevel >= heldEnd;
        allHeld = allHeld && held;
        if (v.envStage == envAttack)
        {
            a[j] = s.attackStep;
            m[j] = 1.0f;
            top[j] = 1.0f;
        }
        else if (held)
        {
            a[j] = v.envLevel;
            m[j] = 0.0f;
        }
        else if (v.envStage == envDecay || v.envStage == envSustain)
        {
            a[j] = b[j] = sustain;
            m[j] = v.envStage == envDecay ? s.decayMul : v.sustainMul;
            settle[j] = v.envStage == envDecay ? s.decayThreshold : -never;
            low[j] = heldEnd;
        }
        else
        {
            a[j] = 0.0f;
            m[j] = s.releaseStageMul;
            low[j] = floor;
        }
    }
    const Floats gain = lanesOf (jobs, [] (const VoiceJob& job) { return job.gain; });
    const Floats start = Floats::load_aligned (level.data());
    if (allHeld)
    {
        const Floats out = gain * start;
        for (int i = 0; i < length; ++i)
            out.store_aligned (w.gain[(size_t) i].data());
        return true;
    }
    const Floats aV = Floats::load_aligned (a.data()), bV = Floats::load_aligned (b.data()),
                 mV = Floats::load_aligned (m.data());
    const bool noB = xsimd::all (bV == Floats (0.0f));
    const Floats end = ! noB                                ? envelopeLanes<StepForm::full> (start, aV, bV, mV, gain, length, w)
                       : xsimd::all (mV == Floats (1.0f)) ? envelopeLanes<StepForm::add> (start, aV, bV, mV, gain, length, w)
                                                           : envelopeLanes<StepForm::mulAdd> (start, aV, bV, mV, gain, length, w);
    const auto left = (end >= Floats::load_aligned (top.data()))
                      | (end - Floats (sustain) < Floats::load_aligned (settle.data()))
                      | (end < Floats::load_aligned (low.data()));
    if (xsimd::any (left))
        return false;
    toLanes (jobs, end, [] (VoiceJob& job, float value) { job.v.envLevel = value; });
    return true;
}

// The group's FM and blip decays: independent chains side by side, where one voice
// after the other waits on every multiplication. The FM rows are stored only for a
// sound whose oscillators read them (an FM sine).
template <bool fmRows>
void groupDecays (const CallSetup& s, VoiceJob* jobs, int length, Floats* blip)
{
    const Floats fmMul = Floats::load_unaligned (s.fmMul.data()), blipMul (s.blipMul);
    Floats fm[maxGroup];
    for (size_t j = 0; j < maxGroup; ++j)
        fm[j] = Floats::load_unaligned (jobs[j].v.fmEnvelope.data());
    Floats b = lanesOf (jobs, [] (const VoiceJob& job) { return job.v.blipEnvelope; });
    float* rows[maxGroup];
    for (size_t j = 0; j < maxGroup; ++j)
        rows[j] = jobs[j].control.fmEnvelope[0].data();
    // Without decay in the sound, multiplying by 1 would give the same values.
    const bool decaying = ! (xsimd::all (fmMul == Floats (1.0f)) && s.blipMul == 1.0f);
    for (int i = 0; i < length; ++i)
    {
        if (decaying)
        {
            for (size_t j = 0; j < maxGroup; ++j)
                fm[j] *= fmMul;
            b *= blipMul;
        }
        if constexpr (fmRows)
            for (size_t j = 0; j < maxGroup; ++j)
                fm[j].store_unaligned (rows[j] + i * vw::numOscillators);
        blip[i] = b;
    }
    for (size_t j = 0; j < maxGroup; ++j)
        fm[j].store_unaligned (jobs[j].v.fmEnvelope.data());
    toLanes (jobs, b, [] (VoiceJob& job, float value) { job.v.blipEnvelope = value; });
}

// The group's filter coefficients: the voices refresh on the same samples, and
// between refreshes a row is the same four values.
void groupFilters (const CallSetup& s, VoiceJob* jobs, int length, const Floats* blip, GroupLanes& w)
{
    int next = std::max (jobs[0].v.filterCountdown, 0);
    Floats gNow = lanesOf (jobs, [] (const VoiceJob& job) { return job.v.g; });
    Floats hNow = lanesOf (jobs, [] (const VoiceJob& job) { return job.v.h; });
    for (int i = 0; i < length;)
    {
        if (i == next)
        {
            alignas (16) std::array<float, maxGroup> b, g, h;
            blip[i].store_aligned (b.data());
            for (size_t j = 0; j < maxGroup; ++j)
            {
                g[j] = filterGain (jobs[j].control.frequency[(size_t) i], b[j], s.filter, s.sampleRate);
                h[j] = 1.0f / (1.0f + g[j] * (g[j] + s.filter.damping));
                jobs[j].voice->filterG = g[j];
                jobs[j].voice->filterK = s.filter.damping;
            }
            gNow = Floats::load_aligned (g.data());
            hNow = Floats::load_aligned (h.data());
            next += filterRefreshInterval;
        }
        for (const int end = std::min (next, length); i < end; ++i)
        {
            gNow.store_aligned (w.g[(size_t) i].data());
            hNow.store_aligned (w.h[(size_t) i].data());
        }
    }
    toLanes (jobs, gNow, [] (VoiceJob& job, float value) { job.v.g = value; });
    toLanes (jobs, hNow, [] (VoiceJob& job, float value) { job.v.h = value; });
    for (size_t j = 0; j < maxGroup; ++j)
        jobs[j].v.filterCountdown = next - length;
}

// The four voices' oscillator sums turned into rows, four samples at a time.
void groupOscillatorRows (const VoiceJob* jobs, int length, GroupLanes& w)
{
    int i = 0;
    for (; i + 4 <= length; i += 4)
    {
        __m128 a = _mm_loadu_ps (jobs[0].x.data() + i), b = _mm_loadu_ps (jobs[1].x.data() + i);
        __m128 c = _mm_loadu_ps (jobs[2].x.data() + i), d = _mm_loadu_ps (jobs[3].x.data() + i);
        _MM_TRANSPOSE4_PS (a, b, c, d);
        _mm_store_ps (w.x[(size_t) i].data(), a);
        _mm_store_ps (w.x[(size_t) i + 1].data(), b);
        _mm_store_ps (w.x[(size_t) i + 2].data(), c);
        _mm_store_ps (w.x[(size_t) i + 3].data(), d);
    }
    for (; i < length; ++i)
        for (size_t j = 0; j < maxGroup; ++j)
            w.x[(size_t) i][j] = jobs[j].x[(size_t) i];
}

// The whole window of a full group in lanes, when its voices allow it: all sounding
// from the window's start, refreshing their filters together, in one simple envelope
// state. Returns false, with the voices untouched, where they go one at a time.
bool groupWindow (const CallSetup& s, const OscillatorBank& bank, bool fmRows, VoiceJob* jobs, int numJobs,
                  int windowBegin, int length, GroupLanes& w, juce::Random& random)
{
    if (numJobs != maxGroup)
        return false;
    for (size_t j = 0; j < maxGroup; ++j)
        if (! jobs[j].voice->active || jobs[j].next != windowBegin || jobs[j].v.filterCountdown != jobs[0].v.filterCountdown)
            return false;
    if (! groupEnvelope (s, jobs, length, w))
        return false;

    std::array<Floats, runLength> blip;
    if (fmRows)
        groupDecays<true> (s, jobs, length, blip.data());
    else
        groupDecays<false> (s, jobs, length, blip.data());
    for (size_t j = 0; j < maxGroup; ++j)
        pitchRun (s, jobs[j].v, length, jobs[j].control);
    groupFilters (s, jobs, length, blip.data(), w);
    for (size_t j = 0; j < maxGroup; ++j)
        renderBankRun (bank, *jobs[j].voice, jobs[j].control, length, random, jobs[j].x.data());
    groupOscillatorRows (jobs, length, w);
    for (size_t j = 0; j < maxGroup; ++j)
    {
        jobs[j].idle = false;
        jobs[j].next += length;
    }
    return true;
}

// One sample of the group's topology-preserving state-variable low-passes, voice
// gain and envelope included. What sets the pace is the chain from one sample's state
// to the next, so the filter is written as band = h s1 + h g (x - s2),
// s2' = s2 + 2 g band, s1' = 2 band - s1: the same filter (y = s2 + g band), five
// dependent steps from state to state where y first and 2 y - s2 after it took eight.
inline Floats filterSample (const GroupLanes& w, int i, Floats& s1, Floats& s2)
{
    const auto n = (size_t) i;
    const Floats g = Floats::load_aligned (w.g[n].data()), h = Floats::load_aligned (w.h[n].data());
    const Floats band = h * s1 + (h * g) * (Floats::load_aligned (w.x[n].data()) - s2);
    const Floats y = s2 + g * band;
    s1 = (band + band) - s1;
    s2 = s2 + (g + g) * band;
    return Floats::load_aligned (w.gain[n].data()) * y;
}

// Filters and pans the group's window into left and right. The voices' filters are
// independent chains and run side by side; each sample still receives the voices in
// voice order, as one voice after the other would add them.
void mixWindow (GroupLanes& w, int length, Floats leftGain, Floats rightGain, float* left, float* right)
{
    const bool mono = left == right;
    Floats s1 = w.s1, s2 = w.s2;
    int i = 0;
    // Four samples at a time, turned from voices in lanes to samples in lanes.
    for (; i + 4 <= length; i += 4)
    {
        std::array<__m128, 4> l, r;
        for (size_t k = 0; k < 4; ++k)
        {
            const Floats out = filterSample (w, i + (int) k, s1, s2);
            l[k] = out * leftGain;
            r[k] = out * rightGain;
        }
        _MM_TRANSPOSE4_PS (l[0], l[1], l[2], l[3]);
        _MM_TRANSPOSE4_PS (r[0], r[1], r[2], r[3]);
        Floats sumL = Floats::load_unaligned (left + i);
        if (mono)
        {
            for (size_t j = 0; j < 4; ++j)
                sumL = (sumL + Floats (l[j])) + Floats (r[j]);
        }
        else
        {
            Floats sumR = Floats::load_unaligned (right + i);
            for (size_t j = 0; j < 4; ++j)
            {
                sumL += Floats (l[j]);
                sumR += Floats (r[j]);
            }
            sumR.store_unaligned (right + i);
        }
        sumL.store_unaligned (left + i);
    }
    for (; i < length; ++i)
    {
        const Floats out = filterSample (w, i, s1, s2);
        alignas (16) std::array<float, maxGroup> l, r;
        (out * leftGain).store_aligned (l.data());
        (out * rightGain).store_aligned (r.data());
        for (size_t j = 0; j < maxGroup; ++j)
        {
            left[i] += l[j];
            right[i] += r[j];
        }
    }
    w.s1 = s1;
    w.s2 = s2;
}

// A group's lanes at its start: the filter states of its voices, and the lanes no
// voice takes idle (a voice writes its own lane in every window, idle or not).
void startLanes (GroupLanes& w, const VoiceJob* jobs, int numJobs)
{
    alignas (16) std::array<float, maxGroup> s1 {}, s2 {};
    for (int j = 0; j < maxGroup; ++j)
    {
        if (j < numJobs)
        {
            s1[(size_t) j] = jobs[j].s1;
            s2[(size_t) j] = jobs[j].s2;
        }
        else
            idleLane (w, j, 0, runLength);
    }
    w.s1 = Floats::load_aligned (s1.data());
    w.s2 = Floats::load_aligned (s2.data());
}

void finishLanes (const GroupLanes& w, VoiceJob* jobs, int numJobs)
{
    alignas (16) std::array<float, maxGroup> s1, s2;
    w.s1.store_aligned (s1.data());
    w.s2.store_aligned (s2.data());
    for (int j = 0; j < numJobs; ++j)
    {
        jobs[j].s1 = s1[(size_t) j];
        jobs[j].s2 = s2[(size_t) j];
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
    const bool fmRows = std::any_of (bank.osc.begin(), bank.osc.begin() + bank.numLive,
                                     [] (const OscillatorSetup& o) { return o.shape == Shape::fmSine; });

    float* left = buffer.getWritePointer (0, start);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, start) : left;

    // Voices go in groups of four lanes whose filters run side by side, window by
    // window. Noise must draw the engine's random one whole voice after the other, so
    // with noise in the sound a group is a single voice.
    const int groupSize = bank.numNoise > 0 ? 1 : maxGroup;
    std::array<VoiceJob, maxGroup> jobs;
    GroupLanes lanes;

    for (size_t nextVoice = 0; nextVoice < voices.size();)
    {
        int numJobs = 0;
        for (; nextVoice < voices.size() && numJobs < groupSize; ++nextVoice)
            if (voices[nextVoice].active)
                startJob (jobs[(size_t) numJobs++], voices[nextVoice], s, trim, smoothedBendRatio, numSamples);
        if (numJobs == 0)
            break;

        startLanes (lanes, jobs.data(), numJobs);
        alignas (16) std::array<float, maxGroup> leftGains {}, rightGains {};
        for (int j = 0; j < numJobs; ++j)
        {
            leftGains[(size_t) j] = jobs[(size_t) j].leftGain;
            rightGains[(size_t) j] = jobs[(size_t) j].rightGain;
        }
        const Floats leftGain = Floats::load_aligned (leftGains.data());
        const Floats rightGain = Floats::load_aligned (rightGains.data());

        for (int windowBegin = 0; windowBegin < numSamples; windowBegin += runLength)
        {
            const int windowEnd = std::min (windowBegin + runLength, numSamples);
            const int windowLength = windowEnd - windowBegin;
            bool anySounding = false, anyActive = false;
            if (groupWindow (s, bank, fmRows, jobs.data(), numJobs, windowBegin, windowLength, lanes, random))
                anySounding = anyActive = true;
            else
                for (int j = 0; j < numJobs; ++j)
                {
                    auto& job = jobs[(size_t) j];
                    if (! job.voice->active || job.next >= windowEnd)
                    {
                        if (! job.idle)
                            idleLane (lanes, j, 0, runLength);
                        job.idle = true;
                        anyActive = anyActive || job.voice->active;
                        continue;
                    }

                    const int offset = job.next - windowBegin;
                    const int length = controlRun (s, job, windowEnd - job.next, lanes, j, offset);
                    renderBankRun (bank, *job.voice, job.control, length, random, job.x.data());
                    fillLane (lanes, job, j, offset, length, windowLength);
                    job.next += length;
                    anySounding = anySounding || length > 0;
                    anyActive = anyActive || job.voice->active;
                }

            if (anySounding)
                mixWindow (lanes, windowLength, leftGain, rightGain, left + windowBegin, right + windowBegin);
            else if (! anyActive)
                break;
        }

        finishLanes (lanes, jobs.data(), numJobs);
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

#include "VoiceRun.h"
#include "Oscillators.h"
#include "VectorWaves.h"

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
using vmath::Doubles;
using vmath::Floats;
using vmath::Ints;
constexpr int lanes = vmath::lanes;

// ---- Serial forms: one sample after the other, the same steps as renderBank. They
// take the rare runs the vector forms below do not cover: an oscillator that reaches
// the band limit somewhere in the run (its phase stops there), a frequency that is not
// positive and finite, a phase outside 0..1.

template <Shape shape>
void addPitchedRunSerial (const OscillatorSetup& o, SynthVoice& voice, const RunControl& c, int length,
                          float velocityScale, float* x)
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

void addOscillatorRunSerial (const OscillatorSetup& o, SynthVoice& voice, const RunControl& c, int length,
                             float velocityScale, float* x)
{
    switch (o.shape)
    {
        case Shape::sine:     addPitchedRunSerial<Shape::sine> (o, voice, c, length, velocityScale, x); break;
        case Shape::fmSine:   addPitchedRunSerial<Shape::fmSine> (o, voice, c, length, velocityScale, x); break;
        case Shape::saw:      addPitchedRunSerial<Shape::saw> (o, voice, c, length, velocityScale, x); break;
        case Shape::square:   addPitchedRunSerial<Shape::square> (o, voice, c, length, velocityScale, x); break;
        case Shape::triangle: addPitchedRunSerial<Shape::triangle> (o, voice, c, length, velocityScale, x); break;
        case Shape::triSaw:   addPitchedRunSerial<Shape::triSaw> (o, voice, c, length, velocityScale, x); break;
        case Shape::unknown:  addPitchedRunSerial<Shape::unknown> (o, voice, c, length, velocityScale, x); break;
        case Shape::noise:    break; // drawn by the caller, in draw order
    }
}

// ---- Vector forms: four samples at a time, without branches.

// The pitch of one voice over a run, shared by its oscillators. An oscillator's phase
// at sample i is its phase at the start of the run plus incrementPerHz times the sum
// of the frequencies before i, so no oscillator runs a serial phase loop, and each
// run starts again from the phase the last one ended on.
struct RunPitch
{
    alignas (16) std::array<double, runLength + 1> hzBefore; // frequency[0] + ... + frequency[i - 1]
    alignas (16) std::array<float, runLength> hz, inverseHz;
    double lowest = 0.0, highest = 0.0; // over the run; lowest is 0 if any is not finite
    int length = 0;
    int padded = 0; // length in whole vectors; the lanes past length are never added to x
};

// The frequencies of a run from where the control stage left them; past the run the
// last one repeats, to whole vectors.
struct PaddedFrequencies
{
    const double* frequency;
    size_t whole; // samples in whole vectors
    alignas (16) std::array<double, lanes> tail;

    PaddedFrequencies (const RunControl& c, int length)
        : frequency (c.frequency.data()), whole ((size_t) length / lanes * lanes)
    {
        for (size_t j = 0; j < (size_t) lanes; ++j)
            tail[j] = frequency[std::min (whole + j, (size_t) length - 1)];
    }

    const double* from (size_t i) const { return i < whole ? frequency + i : tail.data(); }
};

void fillRunPitch (RunPitch& p, const RunControl& c, int length)
{
    p.length = length;
    p.padded = (length + lanes - 1) / lanes * lanes;
    const PaddedFrequencies frequencies (c, length);

    // The running sum in steps of four, so its dependent chain is a quarter as long.
    // hzBefore[i] takes only frequencies before i, so hzBefore[length] is exact even
    // where the padding follows.
    Doubles lowest (c.frequency[0]), highest (c.frequency[0]);
    double before = 0.0;
    for (size_t i = 0; i < (size_t) p.padded; i += 4)
    {
        const double* f = frequencies.from (i);
        const auto low = Doubles::load_unaligned (f), high = Doubles::load_unaligned (f + 2);
        lowest = xsimd::min (lowest, xsimd::min (low, high));
        highest = xsimd::max (highest, xsimd::max (low, high));

        const double firstTwo = f[0] + f[1];
        p.hzBefore[i] = before;
        p.hzBefore[i + 1] = before + f[0];
        p.hzBefore[i + 2] = before + firstTwo;
        p.hzBefore[i + 3] = (before + firstTwo) + f[2];
        before += firstTwo + (f[2] + f[3]);
    }
    p.hzBefore[(size_t) p.padded] = before;

    // A frequency that is not finite leaves a sum that is not: no vector run then.
    p.lowest = std::isfinite (p.hzBefore[(size_t) length]) ? std::min (lowest.get (0), lowest.get (1)) : 0.0;
    p.highest = std::max (highest.get (0), highest.get (1));
}

// The float frequencies and their reciprocals, for the runs whose shape or fade reads
// dt: not those of a plain sine or an FM sine that neither fades nor bends its index.
void fillRunRates (RunPitch& p, const RunControl& c)
{
    const PaddedFrequencies frequencies (c, p.length);
    for (size_t i = 0; i < (size_t) p.padded; i += lanes)
    {
        const double* f = frequencies.from (i);
        const Floats hz = vmath::narrow (Doubles::load_unaligned (f), Doubles::load_unaligned (f + 2));
        hz.store_aligned (&p.hz[i]);
        (Floats (1.0f) / hz).store_aligned (&p.inverseHz[i]);
    }
}

// How an FM run takes its index: the wanted index on every sample; bent where it nears
// Carson's limit, with the frequency (and so the limit) holding over the run; or bent
// with the limit worked out per sample.
enum class Indexing
{
    wanted,
    bentSteady,
    bent
};

// The FM envelopes of a run, one row per oscillator slot (the control stage keeps them
// by sample), the last value repeated to whole vectors.
struct EnvelopeRows
{
    alignas (16) std::array<std::array<float, runLength>, vw::numOscillators> slot;
    alignas (16) std::array<float, vw::numOscillators> largest; // largest magnitude over the run
    std::array<Indexing, vw::numOscillators> indexing;           // of the FM sines, from largest
};

void fillEnvelopeRows (EnvelopeRows& rows, const RunControl& c, int length, int padded)
{
    static_assert (vw::numOscillators == 4, "one vector holds the four slots of a sample");
    // (A value that is not a number may be dropped here: every form of the FM loop
    // turns it into not a number alike.)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 largest = _mm_setzero_ps();
    const auto take = [&] (__m128 e) { largest = _mm_max_ps (largest, _mm_and_ps (e, magnitude)); };
    size_t i = 0;
    for (; i + 4 <= (size_t) length; i += 4)
    {
        __m128 a = _mm_loadu_ps (c.fmEnvelope[i].data()), b = _mm_loadu_ps (c.fmEnvelope[i + 1].data());
        __m128 e = _mm_loadu_ps (c.fmEnvelope[i + 2].data()), d = _mm_loadu_ps (c.fmEnvelope[i + 3].data());
        take (a), take (b), take (e), take (d);
        _MM_TRANSPOSE4_PS (a, b, e, d);
        _mm_store_ps (&rows.slot[0][i], a);
        _mm_store_ps (&rows.slot[1][i], b);
        _mm_store_ps (&rows.slot[2][i], e);
        _mm_store_ps (&rows.slot[3][i], d);
    }
    for (; i < (size_t) length; ++i)
        take (_mm_loadu_ps (c.fmEnvelope[i].data()));
    _mm_store_ps (rows.largest.data(), largest);
    for (i = (size_t) length / 4 * 4; i < (size_t) padded; ++i)
        for (size_t k = 0; k < 4; ++k)
            rows.slot[k][i] = c.fmEnvelope[std::min (i, (size_t) length - 1)][k];
}

// Inside the band limit on every sample of the run, so the phase moves on each, and
// near enough to the run's start for the fixed-point phases below.
bool fitsVectorRun (const OscillatorSetup& o, const RunPitch& p, double phase)
{
    return o.incrementPerHz * p.lowest > 0.0 && o.incrementPerHz * p.highest < 0.48 && phase >= 0.0 && phase < 1.0;
}

// Cycles a phase may run within one run and still be carried in fixed point (see
// vmath::fixedPhaseShift).
constexpr double largestRunCycles = 262144.0;

// One phase of an oscillator over a run, from its phase at the start and its increment
// per Hz. The sum is in double; only then is it rounded to a fixed-point phase, once,
// so there is no error to build up within the run, and the next run starts again from
// the exact double phase (phaseAfter). Rounding the start to fixed point first would
// save an addition but make a sample's phase depend on where its run began.
struct PhaseRun
{
    Doubles start, perHz;

    PhaseRun (double phase = 0.0, double incrementPerHz = 0.0) : start (phase), perHz (incrementPerHz) {}

    // The four fixed-point phases of the samples whose frequency sums before them are
    // before (the first two) and after (the last two), plus offset (a multiple of the
    // fixed point's step: it moves the rounding grid by whole steps, so it rounds alike).
    Ints at (Doubles before, Doubles after, double offset = 0.0) const
    {
        const Doubles shift (vmath::fixedPhaseShift + offset);
        return vmath::fixedPhase ((start + perHz * before) + shift, (start + perHz * after) + shift);
    }

    // The phases half a cycle on: as int32 they read 2t - 1 in units of 2^-31.
    Ints rampAt (Doubles before, Doubles after) const { return at (before, after, 0.5); }

    // The four fixed-point phases from sample i on.
    Ints at (const RunPitch& p, size_t i) const
    {
        return at (Doubles::load_aligned (&p.hzBefore[i]), Doubles::load_aligned (&p.hzBefore[i + 2]));
    }
};

// A phase offset as a fixed-point distance (wrapped like a phase).
inline Ints fixedOffset (double cycles)
{
    return Ints ((int32_t) (uint32_t) (int64_t) std::llround (osc::wrapPhase (cycles) * 4294967296.0));
}

inline double phaseAfter (const RunPitch& p, double phase, double incrementPerHz)
{
    return osc::wrapPhase (phase + incrementPerHz * p.hzBefore[(size_t) p.length]);
}

// bandLimitFade: exactly 1 below 0.4, as the clamp leaves it.
inline Floats bandLimitFade (Floats dt) { return vmath::clamp01 ((Floats (0.48f) - dt) * Floats (1.0f / 0.06f)); }

// The oscillators without FM or noise, which read nothing but the pitch. Several of one
// shape go through one loop together: the pitch rows are loaded once per vector for all
// of them, and their values are added in oscillator order in a register, with one load
// and one store of the sum per vector instead of one per oscillator.
constexpr bool isPlainWave (Shape shape)
{
    return shape == Shape::sine || shape == Shape::saw || shape == Shape::square || shape == Shape::triangle
           || shape == Shape::triSaw;
}

// One plain oscillator of such a loop: its phase run and its constants over the run.
struct WaveRun
{
    PhaseRun run;
    Floats increment, inverseIncrement, level;
    Ints offset;             // distance to the square's falling edge or the tri-saw's upper corner
    float shapePoint = 0.0f; // square width, tri-saw slope point
    bool blend = false;      // the run reaches the sine blend

    template <Shape shape>
    static WaveRun of (const OscillatorSetup& o, double phase, const RunPitch& p)
    {
        WaveRun w;
        w.run = PhaseRun (phase, o.incrementPerHz);
        w.increment = Floats ((float) o.incrementPerHz);
        // The saw takes the increment's inverse in units of the fixed point.
        const double inverseScale = shape == Shape::saw ? 0x1p-32 : 1.0;
        w.inverseIncrement = Floats ((float) (inverseScale / o.incrementPerHz));
        w.level = Floats (o.level);
        const double highestDt = o.incrementPerHz * p.highest;
        if constexpr (shape == Shape::square)
        {
            // The falling edge is the phase less the width, wrapped as the phase is.
            w.offset = fixedOffset (o.pulseWidth);
            w.shapePoint = (float) o.pulseWidth;
        }
        if constexpr (shape == Shape::triangle)
            w.blend = highestDt > 0.08;
        if constexpr (shape == Shape::triSaw)
        {
            w.shapePoint = (float) std::clamp (o.pulseWidth, 0.06, 0.94);
            w.offset = fixedOffset (w.shapePoint);
            w.blend = highestDt > 0.06;
        }
        return w;
    }

    // The four values from the fixed-point phases t; dt and inverseHz as far as the shape reads them.
    template <Shape shape>
    Floats value (Ints t, Floats dt, Floats inverseHz) const
    {
        if constexpr (shape == Shape::sine)
            return vmath::sineOfCycle (t);
        else if constexpr (shape == Shape::saw)
            return vwave::sawOfFixed (t, inverseIncrement * inverseHz);
        else if constexpr (shape == Shape::square)
            return vwave::pulse (vmath::cyclesOf (t), vmath::cyclesOf (t - offset), shapePoint,
                                 inverseIncrement * inverseHz);
        else if constexpr (shape == Shape::triangle)
        {
            const Floats v = vwave::triangle (vmath::cyclesOf (t), dt, inverseIncrement * inverseHz);
            return blend ? vwave::blendTowardsSine (v, vmath::sineOfCycle (t), dt, 0.08f) : v;
        }
        else
        {
            const Floats v = vwave::triSaw (vmath::cyclesOf (t), vmath::cyclesOf (t - offset), shapePoint, dt,
                                            inverseIncrement * inverseHz);
            return blend ? vwave::blendTowardsSine (v, vmath::sineOfCycle (t), dt, 0.06f) : v;
        }
    }
};

// count plain oscillators of one shape over a run, added into sum in their order. Only a
// run that reaches 0.4 pays for the band-limit fade.
template <Shape shape, int count, bool fading>
void addWaveRuns (const std::array<WaveRun, (size_t) count>& waves, const RunPitch& p, float* sum)
{
    constexpr bool readsDt = fading || shape == Shape::triangle || shape == Shape::triSaw;
    constexpr bool readsInverse = shape != Shape::sine;
    for (size_t i = 0; i < (size_t) p.padded; i += lanes)
    {
        const Doubles before = Doubles::load_aligned (&p.hzBefore[i]), after = Doubles::load_aligned (&p.hzBefore[i + 2]);
        const Floats hz = readsDt ? Floats::load_aligned (&p.hz[i]) : Floats (0.0f);
        const Floats inverseHz = readsInverse ? Floats::load_aligned (&p.inverseHz[i]) : Floats (0.0f);
        Floats total = Floats::load_aligned (sum + i);
#pragma GCC unroll 4
        for (const auto& w : waves)
        {
            const Floats dt = readsDt ? w.increment * hz : Floats (0.0f);
            const Floats value = w.template value<shape> (w.run.at (before, after), dt, inverseHz);
            total = total + value * (fading ? w.level * bandLimitFade (dt) : w.level);
        }
        total.store_aligned (sum + i);
    }
}

// The FM index of fmSine for four samples: Carson's rule says how far it may go (u);
// above 0.7 u it bends softly towards u, knee + over x soft / (over + soft) being
// fmSine's knee + soft d / (d + 1).
inline Floats bentIndex (Floats wanted, Floats u)
{
    const Floats zero (0.0f);
    const Floats knee = Floats (0.7f) * u, soft = Floats (0.3f) * u, over = wanted - knee;
    const Floats bent = xsimd::select (wanted > knee, knee + over * soft / (over + soft), wanted);
    return xsimd::select (u > zero, bent, zero);
}

// Carson's u as fmSine takes it, for one increment dt.
inline double carsonLimit (const OscillatorSetup& o, double dt)
{
    return (0.45 - dt) / std::max (o.fmRatio * dt, 1e-9) - 1.0;
}

// Its carrier's sine is of any argument or, when bounded, of one known to be in the
// polynomial's range.
template <bool fading, Indexing indexing, bool bounded>
void addFmSineRun (const OscillatorSetup& o, SynthVoice& voice, const EnvelopeRows& envelopes, const RunPitch& p,
                   float velocityScale, float* sum)
{
    const auto k = (size_t) o.slot;
    const PhaseRun carrier (voice.oscPhase[k], o.incrementPerHz);
    const PhaseRun modulator (voice.fmPhase[k], o.fmRatio * o.incrementPerHz);
    const auto& envelope = envelopes.slot[k];

    const Floats increment ((float) o.incrementPerHz), inverseIncrement ((float) (1.0 / o.incrementPerHz));
    const Floats inverseRatio ((float) (1.0 / o.fmRatio)), largestInverseM (1e9f);
    const Floats steadyLimit ((float) carsonLimit (o, o.incrementPerHz * p.highest));
    const Floats peakIndex (o.fmIndex * velocityScale), level (o.level);
    for (size_t i = 0; i < (size_t) p.padded; i += lanes)
    {
        const Floats wanted = peakIndex * Floats::load_aligned (&envelope[i]);
        Floats dt (0.0f);
        if constexpr (fading || indexing == Indexing::bent)
            dt = increment * Floats::load_aligned (&p.hz[i]);
        Floats index = wanted;
        if constexpr (indexing == Indexing::bentSteady)
            index = bentIndex (wanted, steadyLimit);
        if constexpr (indexing == Indexing::bent)
        {
            // 1 / max (fmRatio x dt, 1e-9)
            const Floats inverseM = xsimd::min (inverseIncrement * inverseRatio * Floats::load_aligned (&p.inverseHz[i]),
                                                largestInverseM);
            index = bentIndex (wanted, (Floats (0.45f) - dt) * inverseM - Floats (1.0f));
        }
        // Without modulation the argument is the carrier itself: carrier + 0 x sine.
        const Floats argument = vmath::cyclesOf (carrier.at (p, i), (float) twoPi)
                                + index * vmath::sineOfCycle (modulator.at (p, i));
        const Floats value = bounded ? vmath::sine (argument) : vmath::sineOfAny (argument);
        const Floats gain = fading ? level * bandLimitFade (dt) : level;
        (Floats::load_aligned (sum + i) + value * gain).store_aligned (sum + i);
    }
    voice.fmPhase[k] = phaseAfter (p, voice.fmPhase[k], o.fmRatio * o.incrementPerHz);
}

// The index is never above the wanted one, and u is lowest where dt is highest: a run
// whose largest wanted index stays clear of the knee there never bends (the margin
// covers the float arithmetic of bentIndex).
Indexing indexingOf (const OscillatorSetup& o, const RunPitch& p, const EnvelopeRows& envelopes, float velocityScale)
{
    const double lowestU = carsonLimit (o, o.incrementPerHz * p.highest);
    const double largestWanted = std::abs ((double) o.fmIndex * velocityScale) * envelopes.largest[(size_t) o.slot];
    if (lowestU > 0.0 && largestWanted < 0.7 * lowestU * 0.999)
        return Indexing::wanted;
    return p.lowest == p.highest ? Indexing::bentSteady : Indexing::bent;
}

template <bool fading, Indexing indexing>
void addFmSineRun (const OscillatorSetup& o, SynthVoice& voice, const EnvelopeRows& envelopes, const RunPitch& p,
                   float velocityScale, float* sum)
{
    // The carrier's argument is within pi + the index of 0.
    const double largestWanted = std::abs ((double) o.fmIndex * velocityScale) * envelopes.largest[(size_t) o.slot];
    if (largestWanted < (double) vmath::largestSineArgument - 4.0)
        addFmSineRun<fading, indexing, true> (o, voice, envelopes, p, velocityScale, sum);
    else
        addFmSineRun<fading, indexing, false> (o, voice, envelopes, p, velocityScale, sum);
}

template <bool fading>
void addFmSineRun (const OscillatorSetup& o, SynthVoice& voice, const EnvelopeRows& envelopes, const RunPitch& p,
                   float velocityScale, float* sum)
{
    switch (envelopes.indexing[(size_t) o.slot])
    {
        case Indexing::wanted:     addFmSineRun<fading, Indexing::wanted> (o, voice, envelopes, p, velocityScale, sum); break;
        case Indexing::bentSteady: addFmSineRun<fading, Indexing::bentSteady> (o, voice, envelopes, p, velocityScale, sum); break;
        case Indexing::bent:       addFmSineRun<fading, Indexing::bent> (o, voice, envelopes, p, velocityScale, sum); break;
    }
}

// ---- Saws. A saw is the ramp 2t - 1 plus its edge's correction, (1 - |s|/dt)^2 with the
// sign of s, which is 0 but within one increment of the edge: a sample or two a cycle.
// So a group of saws adds its ramps on every sample, three operations after the phase,
// and each saw's corrections only in the vectors that reach an edge, found beforehand
// from the phases' double sums. Where the correction is 0 it adds nothing (x + 0 = x), so
// a sample's value does not depend on which vectors were taken, nor on where its run began.

// The vectors of a run (bit v for the samples from 4v on) where a saw's phase comes within
// one increment of a whole cycle (the margin covers the float arithmetic of the
// correction). Sample i's frequency sum lies between i x lowest and i x highest, which
// bounds the samples near each edge without a search; a sample either side covers the
// rounding of the sums.
uint32_t vectorsNearEdges (const RunPitch& p, double phase, double incrementPerHz)
{
    static_assert (runLength / lanes <= 32, "one bit a vector");
    const double margin = incrementPerHz * p.highest * 1.0001 + 0x1p-30;
    const double last = phase + incrementPerHz * p.hzBefore[(size_t) p.length - 1];
    const double fromScale = 1.0 / (incrementPerHz * p.highest), toScale = 1.0 / (incrementPerHz * p.lowest);
    uint32_t vectors = 0;
    for (double edge = phase < margin ? 0.0 : 1.0; edge <= last + margin; edge += 1.0)
    {
        // (Clamped to the run before the conversion: a frequency near 0 makes toScale huge.)
        const double runEnd = (double) p.length;
        const int first = std::max ((int) std::min ((edge - margin - phase) * fromScale, runEnd) - 1, 0);
        const int final = std::min ((int) std::min ((edge + margin - phase) * toScale, runEnd) + 1, p.length - 1);
        if (first <= final)
            vectors |= (uint32_t) ((2ull << (final / lanes)) - (1ull << (first / lanes)));
    }
    return vectors;
}

template <int count>
void addSawGroup (const OscillatorSetup* first, SynthVoice& voice, const RunPitch& p, const RunControl& c,
                  float* sum)
{
    std::array<PhaseRun, (size_t) count> runs;
    std::array<Floats, (size_t) count> rampScale;
    for (size_t k = 0; k < (size_t) count; ++k)
    {
        runs[k] = PhaseRun (voice.oscPhase[(size_t) first[k].slot], first[k].incrementPerHz);
        rampScale[k] = Floats (0x1p-31f * first[k].level); // exact: a power of two
    }
    for (size_t i = 0; i < (size_t) p.padded; i += lanes)
    {
        const Doubles before = Doubles::load_aligned (&p.hzBefore[i]), after = Doubles::load_aligned (&p.hzBefore[i + 2]);
        Floats total = Floats::load_aligned (sum + i);
#pragma GCC unroll 4
        for (size_t k = 0; k < (size_t) count; ++k)
            total = total + Floats (_mm_cvtepi32_ps (runs[k].rampAt (before, after))) * rampScale[k];
        total.store_aligned (sum + i);
    }

    const PaddedFrequencies frequencies (c, p.length);
    for (size_t k = 0; k < (size_t) count; ++k)
    {
        const auto& o = first[k];
        const Floats inverseIncrement ((float) (0x1p-32 / o.incrementPerHz)), level (o.level);
        for (uint32_t near = vectorsNearEdges (p, voice.oscPhase[(size_t) o.slot], o.incrementPerHz); near != 0;
             near &= near - 1)
        {
            const size_t i = (size_t) __builtin_ctz (near) * lanes;
            const double* f = frequencies.from (i);
            const Floats hz = vmath::narrow (Doubles::load_unaligned (f), Doubles::load_unaligned (f + 2));
            const Ints phase = runs[k].rampAt (Doubles::load_aligned (&p.hzBefore[i]), Doubles::load_aligned (&p.hzBefore[i + 2]))
                               ^ Ints (INT32_MIN);
            const Floats correction = vwave::sawEdgeOfFixed (phase, inverseIncrement * (Floats (1.0f) / hz));
            (Floats::load_aligned (sum + i) + correction * level).store_aligned (sum + i);
        }
        double& phase = voice.oscPhase[(size_t) o.slot];
        phase = phaseAfter (p, phase, o.incrementPerHz);
    }
}

void addSawGroup (const OscillatorSetup* first, int count, SynthVoice& voice, const RunPitch& p, const RunControl& c,
                  float* sum)
{
    switch (count)
    {
        case 1:  addSawGroup<1> (first, voice, p, c, sum); break;
        case 2:  addSawGroup<2> (first, voice, p, c, sum); break;
        case 3:  addSawGroup<3> (first, voice, p, c, sum); break;
        default: addSawGroup<4> (first, voice, p, c, sum); break;
    }
}

// Whether an oscillator's run can go four samples at a time (else it goes serially).
[[gnu::always_inline]] inline bool takesVectorRun (const OscillatorSetup& o, const SynthVoice& voice, const RunPitch& p)
{
    const auto k = (size_t) o.slot;
    const double fmPhase = voice.fmPhase[k];
    return fitsVectorRun (o, p, voice.oscPhase[k])
           && (o.shape != Shape::fmSine
               || (fmPhase >= 0.0 && fmPhase < 1.0
                   && o.fmRatio * o.incrementPerHz * p.hzBefore[(size_t) p.length] < largestRunCycles));
}

inline bool fades (const OscillatorSetup& o, const RunPitch& p) { return o.incrementPerHz * p.highest >= 0.4; }

// count plain oscillators of one shape from first on, each of which takes a vector run;
// a fading one comes alone.
template <Shape shape, int count>
void addWaveGroup (const OscillatorSetup* first, SynthVoice& voice, const RunPitch& p, float* sum)
{
    std::array<WaveRun, (size_t) count> waves;
    for (size_t k = 0; k < (size_t) count; ++k)
        waves[k] = WaveRun::of<shape> (first[k], voice.oscPhase[(size_t) first[k].slot], p);
    if (count == 1 && fades (*first, p))
        addWaveRuns<shape, count, true> (waves, p, sum);
    else
        addWaveRuns<shape, count, false> (waves, p, sum);
    for (size_t k = 0; k < (size_t) count; ++k)
    {
        double& phase = voice.oscPhase[(size_t) first[k].slot];
        phase = phaseAfter (p, phase, first[k].incrementPerHz);
    }
}

template <Shape shape>
void addWaveGroup (const OscillatorSetup* first, int count, SynthVoice& voice, const RunPitch& p, float* sum)
{
    static_assert (vw::numOscillators == 4, "groups of one to four");
    switch (count)
    {
        case 1:  addWaveGroup<shape, 1> (first, voice, p, sum); break;
        case 2:  addWaveGroup<shape, 2> (first, voice, p, sum); break;
        case 3:  addWaveGroup<shape, 3> (first, voice, p, sum); break;
        default: addWaveGroup<shape, 4> (first, voice, p, sum); break;
    }
}

void addWaveGroup (const OscillatorSetup* first, int count, SynthVoice& voice, const RunPitch& p, const RunControl& c,
                   float* sum)
{
    switch (first->shape)
    {
        case Shape::sine:     addWaveGroup<Shape::sine> (first, count, voice, p, sum); break;
        case Shape::saw:
            if (fades (*first, p))
                addWaveGroup<Shape::saw> (first, count, voice, p, sum);
            else
                addSawGroup (first, count, voice, p, c, sum);
            break;
        case Shape::square:   addWaveGroup<Shape::square> (first, count, voice, p, sum); break;
        case Shape::triangle: addWaveGroup<Shape::triangle> (first, count, voice, p, sum); break;
        case Shape::triSaw:   addWaveGroup<Shape::triSaw> (first, count, voice, p, sum); break;
        case Shape::fmSine:
        case Shape::noise:
        case Shape::unknown:  break; // not plain
    }
}

// How many plain oscillators of first's shape from first on can share one loop: each
// takes a vector run and none fades.
int plainGroupSize (const OscillatorSetup* first, const OscillatorSetup* end, const SynthVoice& voice,
                    const RunPitch& p)
{
    if (! isPlainWave (first->shape) || ! takesVectorRun (*first, voice, p))
        return 0;
    if (fades (*first, p))
        return 1;
    int count = 1;
    for (auto o = first + 1; o != end && o->shape == first->shape && takesVectorRun (*o, voice, p) && ! fades (*o, p); ++o)
        ++count;
    return count;
}

// An oscillator outside the plain groups: an FM sine, a silent unknown shape, or one whose
// run goes serially.
void addOscillatorRun (const OscillatorSetup& o, SynthVoice& voice, const RunControl& c, const RunPitch& p,
                       const EnvelopeRows& envelopes, float velocityScale, float* sum)
{
    if (! takesVectorRun (o, voice, p))
    {
        addOscillatorRunSerial (o, voice, c, p.length, velocityScale, sum);
        return;
    }
    if (o.shape == Shape::fmSine)
    {
        if (fades (o, p))
            addFmSineRun<true> (o, voice, envelopes, p, velocityScale, sum);
        else
            addFmSineRun<false> (o, voice, envelopes, p, velocityScale, sum);
    }
    // Silent or not, a pitched oscillator's phase moves.
    double& phase = voice.oscPhase[(size_t) o.slot];
    phase = phaseAfter (p, phase, o.incrementPerHz);
}
} // namespace

// The oscillators of one voice over a run, summed in oscillator order as the
// per-sample path does. Called once a run, it stays out of line so that its size does
// not change how the optimiser treats the renderer's own loops around it.
[[gnu::noinline]] void renderBankRun (const OscillatorBank& bank, SynthVoice& voice, const RunControl& c, int length,
                    juce::Random& random, float* x)
{
    if (length <= 0)
        return;
    // Zeroed and copied out in whole vectors only as far as the run goes.
    alignas (16) std::array<float, runLength> sum;
    const int padded = (length + lanes - 1) / lanes * lanes;
    for (int i = 0; i < padded; i += lanes)
        Floats (0.0f).store_aligned (sum.data() + i);

    // The engine's random is drawn sample by sample across the noise oscillators,
    // exactly as one sample at a time would draw it.
    std::array<std::array<float, runLength>, vw::numOscillators> noise;
    if (bank.numNoise > 0)
        for (int i = 0; i < length; ++i)
            for (int j = 0; j < bank.numNoise; ++j)
                noise[(size_t) j][(size_t) i] = 2.0f * random.nextFloat() - 1.0f;

    RunPitch pitch;
    EnvelopeRows envelopes;
    const auto live = bank.osc.begin(), liveEnd = bank.osc.begin() + bank.numLive;
    if (bank.numLive > bank.numNoise)
        fillRunPitch (pitch, c, length);
    if (std::any_of (live, liveEnd, [] (const OscillatorSetup& o) { return o.shape == Shape::fmSine; }))
        fillEnvelopeRows (envelopes, c, length, pitch.padded);

    const float velocityScale = voice.velocity * 0.5f + 0.5f;
    for (auto o = live; o != liveEnd; ++o)
        if (o->shape == Shape::fmSine)
            envelopes.indexing[(size_t) o->slot] = indexingOf (*o, pitch, envelopes, velocityScale);
    const auto readsRates = [&] (const OscillatorSetup& o) {
        const bool fading = o.incrementPerHz * pitch.highest >= 0.4;
        switch (o.shape)
        {
            case Shape::sine:    return fading;
            case Shape::fmSine:  return fading || envelopes.indexing[(size_t) o.slot] == Indexing::bent;
            case Shape::noise:
            case Shape::unknown: return false;
            case Shape::saw:     return fading; // a steady saw takes its few rates itself
            case Shape::square:
            case Shape::triangle:
            case Shape::triSaw:  return true;
        }
        return true;
    };
    if (std::any_of (live, liveEnd, readsRates))
        fillRunRates (pitch, c);

    int noiseIndex = 0;
    for (auto o = live; o != liveEnd;)
    {
        if (o->shape == Shape::noise)
        {
            const auto& values = noise[(size_t) noiseIndex++];
            for (int i = 0; i < length; ++i)
                sum[(size_t) i] += values[(size_t) i] * o->level;
            ++o;
        }
        else if (const int count = plainGroupSize (o, liveEnd, voice, pitch); count > 0)
        {
            addWaveGroup (o, count, voice, pitch, c, sum.data());
            o += count;
        }
        else
        {
            addOscillatorRun (*o, voice, c, pitch, envelopes, velocityScale, sum.data());
            ++o;
        }
    }
    std::copy (sum.begin(), sum.begin() + length, x);
}
} // namespace voicerun

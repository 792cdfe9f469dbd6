#include "engine/Oscillators.h"
#include "engine/SynthEngine.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

TEST (OscillatorMaths, NoteFrequenciesAndPhaseWrap)
{
    EXPECT_DOUBLE_EQ (osc::midiNoteToHz (69.0), 440.0);
    EXPECT_DOUBLE_EQ (osc::midiNoteToHz (81.0), 880.0);
    EXPECT_NEAR (osc::midiNoteToHz (60.0), 261.6256, 1e-4);

    struct Case { double phase, increment, expected; };
    for (const auto& c : { Case { 0.2, 0.3, 0.5 }, Case { 0.9, 0.3, 0.2 }, Case { 0.5, 0.5, 0.0 },
                           Case { 0.5, 1.75, 0.25 }, Case { 0.0, 0.0, 0.0 } })
    {
        double p = c.phase;
        osc::advancePhase (p, c.increment);
        EXPECT_NEAR (p, c.expected, 1e-12) << c.phase << " + " << c.increment;
    }
}

// The polynomial corrections remove the jumps of the naive shapes and leave
// everything farther than one increment from an edge untouched.
TEST (OscillatorMaths, EdgeCorrectionsCloseTheJumpsAndStayLocal)
{
    constexpr double eps = 1e-9;
    for (const double dt : { 0.005, 0.05, 0.2 })
    {
        SCOPED_TRACE (dt);
        EXPECT_NEAR (osc::sawWave (1.0 - eps, dt), osc::sawWave (eps, dt), 1e-6);
        for (const double width : { 0.5, 0.3 })
        {
            EXPECT_NEAR (osc::pulseWave (1.0 - eps, dt, width), osc::pulseWave (eps, dt, width), 1e-6);
            EXPECT_NEAR (osc::pulseWave (width - eps, dt, width), osc::pulseWave (width + eps, dt, width), 1e-6);
        }
        // The corner corrections stay continuous (no new jumps) at the corners.
        EXPECT_NEAR (osc::triangleWave (1.0 - eps, dt), osc::triangleWave (eps, dt), 1e-6);
        EXPECT_NEAR (osc::triSawWave (1.0 - eps, dt, 0.3), osc::triSawWave (eps, dt, 0.3), 1e-6);
        EXPECT_NEAR (osc::triSawWave (0.3 - eps, dt, 0.3), osc::triSawWave (0.3 + eps, dt, 0.3), 1e-6);
    }

    // Away from the edges the shapes are the naive ones.
    const double dt = 0.01;
    EXPECT_FLOAT_EQ (osc::sawWave (0.75, dt), 0.5f);
    EXPECT_FLOAT_EQ (osc::pulseWave (0.2, dt, 0.5), 1.0f);
    EXPECT_FLOAT_EQ (osc::pulseWave (0.7, dt, 0.5), -1.0f);
    EXPECT_FLOAT_EQ (osc::triangleWave (0.25, dt), 0.0f);
    EXPECT_FLOAT_EQ (osc::triangleWave (0.75, dt), 0.0f);
    EXPECT_NEAR (osc::triSawWave (0.15, dt, 0.3), 0.0f, 1e-6);
    EXPECT_NEAR (osc::triSawWave (0.65, dt, 0.3), 0.0f, 1e-6);
    // The slope point is limited to 0.06..0.94.
    EXPECT_FLOAT_EQ (osc::triSawWave (0.5, dt, 0.99), osc::triSawWave (0.5, dt, 0.94));
}

// One oscillator of a sound played straight through renderOscillators.
struct OscillatorRender : ::testing::Test
{
    static constexpr double fs = 44100.0;
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    vw::Sound sound;
    SynthVoice voice;

    void SetUp() override
    {
        engine->prepare (fs, 512);
        voice.velocity = 1.0f;
        voice.fmEnvelope = { 1.0f, 1.0f, 1.0f, 1.0f };
    }

    vw::Oscillator& useWave (int wave)
    {
        sound = vw::Sound {};
        auto& o = sound.osc[0];
        o.wave = wave;
        o.level = 1.0f;
        return o;
    }

    float next (double dt, float color = 0.0f) { return engine->renderOscillators (voice, sound, color, dt * fs); }

    // n samples, each paired with the phase it was taken at.
    struct Run
    {
        std::vector<float> values;
        std::vector<double> phases;
    };

    Run run (double dt, int n)
    {
        Run r;
        for (int i = 0; i < n; ++i)
        {
            r.phases.push_back (voice.oscPhase[0]);
            r.values.push_back (next (dt));
        }
        return r;
    }

    static float maxDeviationFromSine (const Run& r, float amplitude)
    {
        float worst = 0.0f;
        for (size_t i = 0; i < r.values.size(); ++i)
            worst = std::max (worst, std::abs (r.values[i] - amplitude * (float) std::sin (r.phases[i] * twoPi)));
        return worst;
    }
};

TEST_F (OscillatorRender, BandLimitFadesOutBetween042And048)
{
    struct Case { double dt; float gain; };
    for (const auto& c : { Case { 0.3, 1.0f }, Case { 0.42 - 1e-9, 1.0f }, Case { 0.45, 0.5f },
                           Case { 0.47, 1.0f / 6.0f } })
    {
        SCOPED_TRACE (c.dt);
        useWave (vw::SINE);
        voice.oscPhase[0] = 0.1;
        EXPECT_LT (maxDeviationFromSine (run (c.dt, 200), c.gain), 1e-5f);
    }

    // From 0.48 on nothing sounds and no phase moves, whatever the wave; noise has no pitch and plays on.
    for (const int wave : { (int) vw::SINE, (int) vw::SAW, (int) vw::SQUARE, (int) vw::TRI, (int) vw::TRISAW })
    {
        SCOPED_TRACE (wave);
        useWave (wave).fmRatio = wave == vw::SINE ? 0.01f : 0.0f;
        voice.oscPhase[0] = 0.37;
        voice.fmPhase[0] = 0.61;
        for (const double dt : { 0.48 + 1e-9, 0.6, 2.0 })
            EXPECT_EQ (next (dt), 0.0f);
        EXPECT_EQ (voice.oscPhase[0], 0.37);
        EXPECT_EQ (voice.fmPhase[0], 0.61);
    }

    useWave (vw::NOISE);
    float loudest = 0.0f;
    for (int i = 0; i < 100; ++i)
        loudest = std::max (loudest, std::abs (next (0.6)));
    EXPECT_GT (loudest, 0.5f);
}

// Off, silent and unknown oscillators: off and silent ones keep their phase, an
// unknown wave is silent but still runs.
TEST_F (OscillatorRender, OffSilentAndUnknownWaves)
{
    struct Case { int wave; float level; bool phaseMoves; };
    for (const auto& c : { Case { vw::OFF, 1.0f, false }, Case { vw::SAW, 0.0f, false }, Case { vw::SAW, -0.5f, false },
                           Case { 9, 1.0f, true } })
    {
        SCOPED_TRACE (c.wave);
        useWave (c.wave).level = c.level;
        voice.oscPhase[0] = 0.25;
        EXPECT_EQ (next (0.1), 0.0f);
        EXPECT_EQ (voice.oscPhase[0] != 0.25, c.phaseMoves);
    }
}

TEST_F (OscillatorRender, DetuneAndRatioSetTheIncrement)
{
    auto& o = useWave (vw::SAW);
    o.ratio = 2.0f;
    o.detune = 30.0f;
    sound.colorToDetune = 1.0f; // color 0.5 widens 30 cents to 45
    voice.oscPhase[0] = 0.0;
    next (0.01, 0.5f);
    EXPECT_NEAR (voice.oscPhase[0], 0.02 * std::exp2 (45.0 / 1200.0), 1e-12);
}

// Near the top of the spectrum the triangle shapes give way to a plain sine of amplitude 0.81.
TEST_F (OscillatorRender, TriangleShapesTurnIntoSineHighUp)
{
    struct Case { int wave; double dt; bool isSine; };
    for (const auto& c : { Case { vw::TRI, 0.17 + 1e-9, true }, Case { vw::TRI, 0.3, true }, Case { vw::TRI, 0.1, false },
                           Case { vw::TRISAW, 0.15 + 1e-9, true }, Case { vw::TRISAW, 0.25, true },
                           Case { vw::TRISAW, 0.1, false } })
    {
        SCOPED_TRACE (testing::Message() << c.wave << " dt " << c.dt);
        useWave (c.wave).pulseWidth = 0.3f;
        voice.oscPhase[0] = 0.05;
        const float deviation = maxDeviationFromSine (run (c.dt, 300), 0.81f);
        if (c.isSine)
            EXPECT_LT (deviation, 1e-5f);
        else
            EXPECT_GT (deviation, 0.02f);
    }
}

TEST_F (OscillatorRender, FmFallsBackToPlainSineBeyondCarsonLimit)
{
    auto& o = useWave (vw::SINE);
    o.fmIndex = 5.0f;

    // Modulator at 4 x 0.1: its sidebands cannot fit below 0.45 fs at any index.
    o.fmRatio = 4.0f;
    voice.oscPhase[0] = 0.2;
    voice.fmPhase[0] = 0.3;
    for (int i = 0; i < 50; ++i)
    {
        const double t = voice.oscPhase[0];
        const double expectedFm = std::fmod (0.3 + 0.4 * (i + 1), 1.0);
        EXPECT_NEAR (next (0.1), std::sin (t * twoPi), 1e-5);
        EXPECT_NEAR (voice.fmPhase[0], expectedFm, 1e-9); // the modulator still runs
    }

    // With room below the limit the same settings modulate.
    o.fmRatio = 1.0f;
    voice.oscPhase[0] = 0.2;
    float deviation = 0.0f;
    for (int i = 0; i < 50; ++i)
    {
        const double t = voice.oscPhase[0];
        deviation = std::max (deviation, std::abs (next (0.1) - (float) std::sin (t * twoPi)));
    }
    EXPECT_GT (deviation, 0.3f);
}

// The index an FM sine actually uses, read back from two samples taken with the
// modulator at its peak: sin (I) with the carrier at 0, cos (I) with it at a quarter.
TEST_F (OscillatorRender, FmIndexIsSoftlyLimitedBelowCarsonBound)
{
    auto& o = useWave (vw::SINE);
    o.fmRatio = 1.0f;
    sound.colorToFm = 3.0f;

    // dt 0.08 with the modulator at the same rate: bound u = (0.45 - 0.08) / 0.08 - 1 = 3.625.
    constexpr double dt = 0.08, bound = 3.625;
    auto usedIndex = [&] (float color)
    {
        auto probe = [&] (double carrierPhase)
        {
            voice.oscPhase[0] = carrierPhase;
            voice.fmPhase[0] = 0.25;
            return (double) next (dt, color);
        };
        const double s = probe (0.0), c = probe (0.25);
        const double index = std::atan2 (s, c);
        return index < 0.0 ? index + twoPi : index;
    };

    struct Case { float fmIndex, color; double rawIndex; };
    double previous = 0.0;
    for (const auto& c : { Case { 1.0f, 0.0f, 1.0 }, Case { 2.5f, 0.0f, 2.5 }, Case { 8.0f, 0.0f, 8.0 },
                           Case { 8.0f, 1.0f, 32.0 } })
    {
        SCOPED_TRACE (c.rawIndex);
        o.fmIndex = c.fmIndex;
        const double index = usedIndex (c.color);
        if (c.rawIndex <= 0.7 * bound)
            EXPECT_NEAR (index, c.rawIndex, 1e-4); // below the knee: untouched
        else
        {
            EXPECT_LT (index, bound);
            EXPECT_GT (index, 0.7 * bound);
        }
        EXPECT_GT (index, previous); // a larger index still sounds stronger
        previous = index;
    }
}

// A harder key strikes a brighter FM tone: the index scales with (velocity x 0.5 + 0.5).
TEST_F (OscillatorRender, FmIndexFollowsVelocity)
{
    auto& o = useWave (vw::SINE);
    o.fmRatio = 1.0f;
    o.fmIndex = 2.0f; // below the soft limit's knee at dt 0.08

    struct Case
    {
        float velocity;
        double index;
    };
    for (const auto c : { Case { 1.0f, 2.0 }, Case { 0.2f, 1.2 }, Case { 0.0f, 1.0 } })
    {
        voice.velocity = c.velocity;
        const auto probe = [&] (double carrierPhase)
        {
            voice.oscPhase[0] = carrierPhase;
            voice.fmPhase[0] = 0.25; // modulator at its peak
            return (double) next (0.08);
        };
        EXPECT_NEAR (std::atan2 (probe (0.0), probe (0.25)), c.index, 1e-4) << c.velocity;
    }
}

TEST_F (OscillatorRender, NoiseDrawsFromTheEngineRandom)
{
    useWave (vw::NOISE).level = 0.5f;
    voice.oscPhase[0] = 0.4;
    juce::Random mirror (engine->random.getSeed());
    for (int i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ (next (0.01), (2.0f * mirror.nextFloat() - 1.0f) * 0.5f);
    EXPECT_EQ (voice.oscPhase[0], 0.4);
}

// A high note on each pitched shape with edges: with the edge corrections, the partials that fold
// back from above Nyquist lie far below the fundamental, most of all in the lower
// half of the band where they would be heard. The fundamental sits exactly on a bin,
// so every wanted partial and every alias falls on a bin of its own.
struct AliasCase
{
    int wave;
    const char* name;
    float strongest, strongestBelow; // dB below the fundamental the aliases must stay
    float gain, gainBelow;           // dB the corrections must gain, anywhere and below 10 kHz
};

// The shapes without their edge corrections (tri-saw with its slope point at 0.3).
double naiveShape (int wave, double t)
{
    switch (wave)
    {
        case vw::SAW:    return 2.0 * t - 1.0;
        case vw::SQUARE: return t < 0.5 ? 1.0 : -1.0;
        case vw::TRI:    return std::abs (2.0 * t - 1.0) * 2.0 - 1.0;
        default:         return t < 0.3 ? 2.0 * t / 0.3 - 1.0 : 1.0 - 2.0 * (t - 0.3) / 0.7;
    }
}

struct OscillatorAliasing : OscillatorRender, ::testing::WithParamInterface<AliasCase>
{
};

struct AliasLevels
{
    float strongest;      // dB below the fundamental, anywhere
    float strongestBelow; // the same below 10 kHz
};

TEST_P (OscillatorAliasing, AliasesLieFarBelowTheFundamental)
{
    constexpr int order = 14, n = 1 << order;
    constexpr int fundamentalBin = 979; // 2635 Hz at 44.1 kHz, about MIDI note 100
    constexpr int lowBandBins = (int) (10000.0 / fs * n);
    const double dt = (double) fundamentalBin / n;
    const int wave = GetParam().wave;

    useWave (wave).pulseWidth = wave == vw::SQUARE ? 0.5f : 0.3f;
    voice.oscPhase[0] = 0.0;
    std::vector<float> data (2 * n, 0.0f), naive (2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const double t = voice.oscPhase[0];
        data[(size_t) i] = next (dt);
        naive[(size_t) i] = (float) naiveShape (wave, t);
    }

    auto aliasLevels = [&] (std::vector<float>& x)
    {
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (x.data());
        const float fundamental = x[(size_t) fundamentalBin];
        float all = 0.0f, low = 0.0f;
        for (int bin = 1; bin < n / 2; ++bin)
        {
            if (bin % fundamentalBin == 0)
                continue;
            all = std::max (all, x[(size_t) bin]);
            if (bin < lowBandBins)
                low = std::max (low, x[(size_t) bin]);
        }
        return AliasLevels { 20.0f * std::log10 (all / fundamental), 20.0f * std::log10 (low / fundamental) };
    };

    const auto corrected = aliasLevels (data);
    const auto uncorrected = aliasLevels (naive);
    const auto& c = GetParam();
    EXPECT_LT (corrected.strongest, c.strongest);
    EXPECT_LT (corrected.strongestBelow, c.strongestBelow);
    EXPECT_LT (corrected.strongest, uncorrected.strongest - c.gain);
    EXPECT_LT (corrected.strongestBelow, uncorrected.strongestBelow - c.gainBelow);
}

// Measured: SAW and SQUARE, strongest alias -28.2 dB (near 20.4 kHz), strongest below
// 10 kHz -45.3 dB, where the naive shapes give -19.1 dB and -22.3 dB. The triangle
// shapes' partials fall with the square of their number, so their aliases start low
// and the corrections gain at the top: TRI -45.4 dB against -38.2 dB, TRISAW -43.9 dB
// against -38.2 dB; below 10 kHz both stay near -45 dB either way.
INSTANTIATE_TEST_SUITE_P (HighNote, OscillatorAliasing,
                          ::testing::Values (AliasCase { vw::SAW, "Saw", -27.0f, -44.0f, 8.0f, 20.0f },
                                             AliasCase { vw::SQUARE, "Square", -27.0f, -44.0f, 8.0f, 20.0f },
                                             AliasCase { vw::TRI, "Triangle", -44.5f, -45.0f, 6.0f, 0.5f },
                                             AliasCase { vw::TRISAW, "TriSaw", -43.0f, -44.5f, 4.5f, -1.0f }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace

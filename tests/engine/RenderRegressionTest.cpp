// Guards for the block renderer's structure: it renders voices in windows, runs each
// oscillator in a loop of its own and filters several voices side by side. None of
// that may change what a voice sounds like, so these tests compare it with simpler
// ways of rendering the same voices.

#include "support/EngineHarness.h"
#include "engine/VectorExp2.h"
#include "engine/VectorSine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

vw::Oscillator oscillator (int wave, float level, float ratio = 1.0f, float detune = 0.0f)
{
    vw::Oscillator o;
    o.wave = wave;
    o.level = level;
    o.ratio = ratio;
    o.detune = detune;
    o.fmDecay = 0.0f;
    return o;
}

vw::Oscillator fm (float level, float ratio, float fmRatio, float fmIndex, float fmDecay)
{
    auto o = oscillator (vw::SINE, level, ratio);
    o.fmRatio = fmRatio;
    o.fmIndex = fmIndex;
    o.fmDecay = fmDecay;
    return o;
}

vw::Oscillator shaped (int wave, float level, float width)
{
    auto o = oscillator (wave, level);
    o.pulseWidth = width;
    return o;
}

// A held note whose level and pitch stay put: no glide, bend or vibrato, full
// sustain, so every sample of the voice is one sample of its oscillators through
// the filter, times the voice gain.
struct SteadyVoices : ::testing::Test
{
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();

    void SetUp() override { prepare (*engine); }

    static void prepare (SynthEngine& e)
    {
        e.prepare (fs, 512);
        auto settings = test::drySettings();
        settings.sound = vw::Sound {};
        settings.sound.sustain = 1.0f;
        settings.sound.colorToFm = 0.5f;
        settings.sound.colorToDetune = 0.8f;
        settings.color = 0.6f;
        settings.tone = 0.7f;
        settings.reso = 0.5f;
        settings.vibrato = 0.0f;
        e.blockSettings = settings;
        e.modAmount = 0.0f;
        e.bendRatio = e.smoothedBendRatio = 1.0f;
        e.random.setSeed (1234);
    }

    static SynthVoice& hold (SynthEngine& e, int index, double hz)
    {
        auto& v = e.voices[(size_t) index];
        v = SynthVoice {};
        v.active = v.keyHeld = true;
        v.velocity = 0.8f;
        v.currentHz = v.targetHz = hz;
        v.glideCoeff = 1.0f;
        v.envStage = envSustain;
        v.envLevel = 1.0f;
        v.fmEnvelope = { 1.0f, 1.0f, 1.0f, 1.0f };
        v.oscPhase = { 0.1, 0.37, 0.62, 0.9 };
        return v;
    }
};

struct OscillatorCase
{
    const char* name;
    std::array<vw::Oscillator, vw::numOscillators> osc;
    double hz;
    double glideTo = 0.0; // 0: the pitch holds; else it glides there from hz
};

const OscillatorCase oscillatorCases[] = {
    { "Sine", { oscillator (vw::SINE, 0.8f), {}, {}, {} }, 440.0 },
    { "FmWithDecay", { fm (0.6f, 1.0f, 3.0f, 2.5f, 0.01f), {}, fm (0.3f, 2.0f, 1.0f, 8.0f, 0.05f), {} }, 330.0 },
    { "FmAboveCarsonLimit", { fm (0.7f, 1.0f, 14.0f, 3.0f, 0.0f), {}, {}, {} }, 3000.0 },
    { "FmIndexBentBelowCarsonLimit", { fm (0.6f, 1.0f, 4.0f, 8.0f, 0.0f), {}, {}, {} }, 1500.0 },
    { "SawFadingOut", { oscillator (vw::SAW, 0.5f), oscillator (vw::SAW, 0.5f, 1.0f, 20.0f), {}, {} }, 21000.0 },
    { "SquareAndTriangle", { shaped (vw::SQUARE, 0.5f, 0.3f), {}, oscillator (vw::TRI, 0.5f, 2.0f), {} }, 2900.0 },
    { "TriSawIntoSine", { shaped (vw::TRISAW, 0.7f, 0.2f), shaped (vw::TRISAW, 0.3f, 0.97f), {}, {} }, 5500.0 },
    { "NoiseBetweenPitched", { oscillator (vw::NOISE, 0.3f), oscillator (vw::SAW, 0.4f, 0.5f, -7.0f),
                               oscillator (vw::NOISE, 0.2f), oscillator (9, 1.0f) }, 150.0 },
    { "SilentSlotsKeepOrder", { oscillator (vw::SAW, 0.0f), oscillator (vw::OFF, 1.0f), {},
                                oscillator (vw::SINE, 0.9f, 3.0f, 5.0f) }, 700.0 },
    // Saws of one loop, their edges found ahead of it, while the pitch moves under them.
    { "DetunedSawsGliding", { oscillator (vw::SAW, 0.3f, 1.0f, -18.0f), oscillator (vw::SAW, 0.3f, 1.0f, 18.0f),
                              oscillator (vw::SAW, 0.2f, 2.0f, -6.0f), oscillator (vw::SAW, 0.2f, 0.5f, 6.0f) },
      900.0, 1700.0 },
    // A moving pitch: the knee's limit moves from sample to sample.
    { "FmIndexBentWhileGliding", { fm (0.6f, 1.0f, 4.0f, 8.0f, 0.0f), oscillator (vw::SAW, 0.3f), {}, {} }, 1200.0,
      1900.0 },
};

// The renderer's vector sines stand in for std::sin: over the carriers' 0..2 pi, the
// FM arguments beyond it, the values that go back to std::sin (huge, not a number)
// and runs that end inside a vector.
TEST (VectorSine, StaysWithinTwoTenMillionthsOfTheLibrarySine)
{
    struct Range
    {
        float from, to;
        int count;
    };
    const Range ranges[] = { { 0.0f, 6.2831853f, 100003 }, { -60.0f, 200.0f, 100001 }, { -1.0e4f, 1.0e6f, 1001 },
                             { 1.0f, 2.0f, 3 } };
    for (const auto& r : ranges)
    {
        std::vector<float> x ((size_t) r.count);
        for (int i = 0; i < r.count; ++i)
            x[(size_t) i] = r.from + (r.to - r.from) * (float) i / (float) std::max (1, r.count - 1);
        auto y = x;
        sinesInPlace (y.data(), r.count);
        for (int i = 0; i < r.count; ++i)
            ASSERT_NEAR (y[(size_t) i], std::sin (x[(size_t) i]), 2.0e-7f) << "sin " << x[(size_t) i];
    }
    float odd[] = { 0.5f, std::numeric_limits<float>::quiet_NaN(), 3.0f, 1.0e9f, 2.0f };
    sinesInPlace (odd, 5);
    EXPECT_NEAR (odd[0], std::sin (0.5f), 2.0e-7f);
    EXPECT_TRUE (std::isnan (odd[1]));
    EXPECT_EQ (odd[3], std::sin (1.0e9f));
    EXPECT_NEAR (odd[4], std::sin (2.0f), 2.0e-7f);
}

// The vibrato's 2^x stands in for std::exp2: the same float over the vibrato's range
// but for rare roundings, never a unit in the last place off (a pitch error would build
// up in the phases), and the library's value beyond the range and for not-a-number.
TEST (VectorExp2, GivesTheLibraryValueOverTheVibratoRange)
{
    constexpr int count = 100003; // ends inside a vector
    std::vector<float> x ((size_t) count);
    for (int i = 0; i < count; ++i)
        x[(size_t) i] = -0.125f + 0.25f * (float) i / (float) (count - 1);
    auto y = x;
    exp2InPlace (y.data(), count);
    int equal = 0;
    for (int i = 0; i < count; ++i)
    {
        const float expected = std::exp2 (x[(size_t) i]);
        ASSERT_LE (std::abs (y[(size_t) i] - expected), std::nextafter (expected, 2.0f) - expected) << x[(size_t) i];
        equal += y[(size_t) i] == expected ? 1 : 0;
    }
    EXPECT_GT (equal, count - count / 1000);

    float odd[] = { 0.01f, 0.5f, std::numeric_limits<float>::quiet_NaN(), -3.0f, -0.02f };
    exp2InPlace (odd, 5);
    EXPECT_EQ (odd[0], std::exp2 (0.01f));
    EXPECT_EQ (odd[1], std::exp2 (0.5f));
    EXPECT_TRUE (std::isnan (odd[2]));
    EXPECT_EQ (odd[3], 0.125f);
    EXPECT_EQ (odd[4], std::exp2 (-0.02f));
}

// renderVoices against the one-sample path: renderOscillators and updateVoiceFilter
// every 32 samples, the state-variable low-pass and the gain, one sample at a time.
TEST_F (SteadyVoices, RunLoopsMatchTheOneSamplePath)
{
    constexpr int n = 700; // more than one window, not a whole number of them
    for (const auto& c : oscillatorCases)
    {
        SCOPED_TRACE (c.name);
        prepare (*engine);
        engine->blockSettings.sound.osc = c.osc;
        const auto glide = [&c] (SynthVoice& v) {
            if (c.glideTo > 0.0)
            {
                v.targetHz = c.glideTo;
                v.glideCoeff = 0.002f;
            }
            return v;
        };
        glide (hold (*engine, 0, c.hz));

        juce::AudioBuffer<float> rendered (2, n);
        rendered.clear();
        engine->renderVoices (rendered, 0, n);

        auto reference = std::make_unique<SynthEngine>();
        prepare (*reference);
        reference->blockSettings.sound.osc = c.osc;
        auto voice = glide (hold (*reference, 0, c.hz));
        double hz = c.hz;
        const auto& sound = reference->blockSettings.sound;
        std::array<float, vw::numOscillators> fmMul {};
        for (size_t k = 0; k < fmMul.size(); ++k)
            fmMul[k] = sound.osc[k].fmDecay > 0.0f ? std::exp (-1.0f / (sound.osc[k].fmDecay * (float) fs)) : 1.0f;

        const float gain = (0.8f * 0.65f + 0.35f) * 0.36f * std::cos ((float) (3.14159265358979 / 4.0));
        float s1 = 0.0f, s2 = 0.0f, peak = 0.0f, worst = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            for (size_t k = 0; k < fmMul.size(); ++k)
                voice.fmEnvelope[k] *= fmMul[k];
            hz += (voice.targetHz - hz) * voice.glideCoeff; // as the control stage glides
            if (i % 32 == 0)
                reference->updateVoiceFilter (voice, hz);
            const float x = reference->renderOscillators (voice, sound, reference->blockSettings.color, hz);
            const float g = voice.filterG, h = 1.0f / (1.0f + g * (g + voice.filterK));
            const float band = h * (s1 + g * (x - s2));
            const float y = s2 + g * band;
            s1 = 2.0f * band - s1;
            s2 = 2.0f * y - s2;

            const float expected = gain * y;
            peak = std::max (peak, std::abs (expected));
            worst = std::max (worst, std::abs (rendered.getSample (0, i) - expected));
        }
        EXPECT_GT (peak, 0.01f);
        EXPECT_LT (worst, 1e-5f * std::max (peak, 1.0f));
        // Both paths moved the phases alike.
        for (size_t k = 0; k < vw::numOscillators; ++k)
        {
            EXPECT_NEAR (engine->voices[0].oscPhase[k], voice.oscPhase[k], 1e-9);
            EXPECT_NEAR (engine->voices[0].fmPhase[k], voice.fmPhase[k], 1e-9);
        }
    }
}

// Voices that start (strum) and stop (release) at different samples, some inside a
// window and some on its edges, and more of them than are filtered side by side.
struct VoicePlan
{
    double hz;
    int startDelay;
    int32_t stage;
    float level;
};

const VoicePlan voicePlans[] = {
    { 220.0, 0, envSustain, 1.0f },   { 277.0, 3, envSustain, 0.9f },    { 330.0, 64, envAttack, 0.2f },
    { 415.0, 0, envRelease, 0.0003f }, { 523.0, 130, envDecay, 1.0f },   { 659.0, 0, envRelease, 0.01f },
    { 110.0, 700, envSustain, 1.0f },  { 880.0, 191, envRelease, 0.002f }, { 987.0, 1, envSustain, 0.7f },
};

// Voices in step, each four of them starting together, so that their windows go side
// by side in lanes: stages mixed (attack, held, decay, release), all in their attack
// (one reaching the top in its first window), all released (one ending inside a window).
const VoicePlan voicesInStep[] = {
    { 220.0, 0, envAttack, 0.2f },   { 277.0, 0, envSustain, 0.5f },  { 330.0, 0, envDecay, 1.0f },    { 415.0, 0, envRelease, 0.01f },
    { 523.0, 64, envAttack, 0.1f },  { 659.0, 64, envAttack, 0.5f },  { 110.0, 64, envAttack, 0.97f }, { 880.0, 64, envAttack, 0.0f },
    { 987.0, 0, envRelease, 0.3f },  { 196.0, 0, envRelease, 0.5f },  { 247.0, 0, envRelease, 0.001f }, { 294.0, 0, envRelease, 0.2f },
};

void startPlan (SynthEngine& e, int index, const VoicePlan* plans = voicePlans)
{
    const auto& p = plans[index];
    auto& v = SteadyVoices::hold (e, index, p.hz);
    v.startDelay = p.startDelay;
    v.envStage = p.stage;
    v.envLevel = p.level;
    v.pan = -0.8f + 0.2f * (float) index;
    v.chordGain = 0.6f + 0.05f * (float) index;
}

void useBusySound (SynthEngine& e)
{
    auto& s = e.blockSettings.sound;
    s.osc = { oscillator (vw::SAW, 0.4f), fm (0.5f, 2.0f, 3.0f, 1.5f, 0.2f), shaped (vw::TRI, 0.3f, 0.5f), {} };
    s.sustain = 0.5f;
    s.decay = 0.05f;
    e.blockSettings.release = 0.02f;
}

// Each output sample is the voices' contributions added in voice order, so the
// engine with all voices matches the sum of the voices rendered one by one, to the bit;
// into one channel too, where each voice adds both its parts; and where four voices go
// in step and run their windows side by side in lanes.
TEST_F (SteadyVoices, VoicesTogetherSumLikeVoicesAlone)
{
    constexpr int n = 900;
    struct Plans
    {
        const char* name;
        const VoicePlan* plans;
        int count;
    };
    const Plans tables[] = { { "staggered", voicePlans, (int) std::size (voicePlans) },
                             { "in step", voicesInStep, (int) std::size (voicesInStep) } };
    for (const auto& table : tables)
        for (const int channels : { 2, 1 })
        {
            SCOPED_TRACE (table.name);
            SCOPED_TRACE (channels);
            engine = std::make_unique<SynthEngine>();
            prepare (*engine);
            useBusySound (*engine);
            for (int i = 0; i < table.count; ++i)
                startPlan (*engine, i, table.plans);
            juce::AudioBuffer<float> together (channels, n);
            together.clear();
            engine->renderVoices (together, 0, n);

            juce::AudioBuffer<float> alone (channels, n);
            alone.clear();
            for (int i = 0; i < table.count; ++i)
            {
                auto single = std::make_unique<SynthEngine>();
                prepare (*single);
                useBusySound (*single);
                startPlan (*single, i, table.plans);
                single->renderVoices (alone, 0, n);
                EXPECT_EQ (single->voices[(size_t) i].active, engine->voices[(size_t) i].active) << "voice " << i;
                EXPECT_EQ (single->voices[(size_t) i].envLevel, engine->voices[(size_t) i].envLevel) << "voice " << i;
            }

            // Some voices ended inside the call and one never started: the plan is doing its job.
            if (table.plans == voicePlans)
            {
                EXPECT_FALSE (engine->voices[3].active);
                EXPECT_TRUE (engine->voices[6].active);
                EXPECT_EQ (engine->voices[6].startDelay, 0);
            }
            else
                EXPECT_FALSE (engine->voices[10].active);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (together.getSample (ch, i), alone.getSample (ch, i)) << "channel " << ch << " sample " << i;
        }
}

// Where the stretches between MIDI events fall does not matter while nothing moves
// the filter between its refreshes: the output is the same to the bit.
TEST_F (SteadyVoices, StretchBoundariesChangeNothing)
{
    constexpr int n = 1000;
    constexpr int numPlans = (int) std::size (voicePlans);
    useBusySound (*engine);
    // A steady filter: the FM envelope may decay, nothing else moves.
    engine->blockSettings.sound.sustain = 1.0f;
    for (int i = 0; i < numPlans; ++i)
        startPlan (*engine, i);

    auto split = std::make_unique<SynthEngine>();
    prepare (*split);
    useBusySound (*split);
    split->blockSettings.sound.sustain = 1.0f;
    for (int i = 0; i < numPlans; ++i)
        startPlan (*split, i);

    juce::AudioBuffer<float> whole (2, n), pieces (2, n);
    whole.clear();
    pieces.clear();
    engine->renderVoices (whole, 0, n);
    int start = 0;
    for (const int length : { 1, 7, 64, 65, 100, 63, 128, 3, 300, 269 })
    {
        split->renderVoices (pieces, start, length);
        start += length;
    }
    ASSERT_EQ (start, n);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (whole.getSample (ch, i), pieces.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

// Noise draws the engine's random one whole voice after the other, as the voices
// are listed, so two noisy voices together sound like the first alone followed
// by the second alone from where the random left off.
TEST_F (SteadyVoices, NoiseDrawsVoiceAfterVoice)
{
    constexpr int n = 300;
    auto& sound = engine->blockSettings.sound;
    sound.osc = { oscillator (vw::NOISE, 0.5f), oscillator (vw::SAW, 0.3f), oscillator (vw::NOISE, 0.4f), {} };
    hold (*engine, 2, 300.0);
    hold (*engine, 5, 450.0).startDelay = 40;
    juce::AudioBuffer<float> together (2, n);
    together.clear();
    engine->renderVoices (together, 0, n);

    auto oneByOne = std::make_unique<SynthEngine>();
    prepare (*oneByOne);
    oneByOne->blockSettings.sound.osc = sound.osc;
    juce::AudioBuffer<float> alone (2, n);
    alone.clear();
    hold (*oneByOne, 2, 300.0);
    oneByOne->renderVoices (alone, 0, n);
    oneByOne->voices[2].active = false;
    hold (*oneByOne, 5, 450.0).startDelay = 40;
    oneByOne->smoothedBendRatio = 1.0f;
    oneByOne->renderVoices (alone, 0, n);

    EXPECT_EQ (engine->random.getSeed(), oneByOne->random.getSeed());
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (together.getSample (0, i), alone.getSample (0, i)) << "sample " << i;
}
} // namespace

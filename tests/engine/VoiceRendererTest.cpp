#include "engine/Oscillators.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double voiceTestRate = 44100.0;
constexpr double pi = 3.14159265358979323846;
// Output of a voice at velocity 1, chord gain 1, trim 1 and centre pan, per unit of envelope.
constexpr float unitGain = 0.36f * 0.70710678f;

// Voices are set up by hand and rendered with renderVoices alone, so nothing here
// depends on the allocator or the effects.
struct VoiceRenderer : ::testing::Test
{
    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    juce::AudioBuffer<float> buffer { 2, 1 };

    void SetUp() override
    {
        engine->prepare (voiceTestRate, 512);
        auto settings = test::drySettings();
        settings.sound = constantSound();
        settings.color = 0.0f;
        settings.tone = 1.0f;
        settings.reso = 0.0f;
        settings.attack = 0.01f;
        settings.release = 0.2f;
        engine->blockSettings = settings;
        engine->modAmount = 0.0f;
    }

    vw::Sound& sound() { return engine->blockSettings.sound; }

    // A pulse of full width is a constant +1, and the low-pass passes it unchanged:
    // the output is then the envelope times the gains.
    static vw::Sound constantSound()
    {
        vw::Sound s;
        s.osc[0].wave = vw::SQUARE;
        s.osc[0].level = 1.0f;
        s.osc[0].pulseWidth = 1.0f;
        s.decay = 0.5f;
        s.sustain = 0.4f;
        return s;
    }

    static vw::Sound sineSound()
    {
        vw::Sound s;
        s.osc[0].wave = vw::SINE;
        s.osc[0].level = 1.0f;
        s.sustain = 1.0f;
        return s;
    }

    // A sounding voice as the allocator would leave it, without strum or glide.
    SynthVoice& startVoice (int index = 0, double hz = 440.0, float velocity = 1.0f)
    {
        auto& v = engine->voices[(size_t) index];
        v = SynthVoice {};
        v.active = v.keyHeld = true;
        v.note = 69;
        v.velocity = velocity;
        v.currentHz = v.targetHz = hz;
        v.glideCoeff = 1.0f;
        v.chordGain = 1.0f;
        v.fmEnvelope = { 1.0f, 1.0f, 1.0f, 1.0f };
        return v;
    }

    // A voice that already sits at a level in a stage.
    SynthVoice& voiceAt (int stage, float level, float velocity = 1.0f)
    {
        auto& v = startVoice (0, 440.0, velocity);
        v.envStage = stage;
        v.envLevel = level;
        return v;
    }

    const juce::AudioBuffer<float>& render (int n)
    {
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        engine->renderVoices (buffer, 0, n);
        return buffer;
    }

    std::vector<float> envelopeOf (int n)
    {
        render (n);
        std::vector<float> env ((size_t) n);
        for (int i = 0; i < n; ++i)
            env[(size_t) i] = buffer.getSample (0, i) / unitGain;
        return env;
    }

    // Samples the voice sounded for: the last non-zero output sample plus one.
    int soundingLength (int n)
    {
        render (n);
        for (int i = n; --i >= 0;)
            if (buffer.getSample (0, i) != 0.0f)
                return i + 1;
        return 0;
    }

    // Pitch of voice 0 in each sample, from the advance of its first oscillator's phase.
    std::vector<double> pitchTrack (int n)
    {
        std::vector<double> hz;
        juce::AudioBuffer<float> one (2, 1);
        auto& v = engine->voices[0];
        for (int i = 0; i < n; ++i)
        {
            const double before = v.oscPhase[0];
            engine->renderVoices (one, 0, 1);
            double step = v.oscPhase[0] - before;
            if (step < 0.0)
                step += 1.0;
            hz.push_back (step * voiceTestRate);
        }
        return hz;
    }
};

TEST_F (VoiceRenderer, AttackIsLinearAndTakesTheAttackTime)
{
    sound().sustain = 1.0f;
    for (const float attack : { 0.0f, 0.01f, 0.05f })
    {
        SCOPED_TRACE (attack);
        engine->blockSettings.attack = attack;
        const double expectedSamples = std::max (attack, 0.0005f) * voiceTestRate;
        startVoice();
        const auto env = envelopeOf ((int) expectedSamples + 200);

        int firstFull = 0;
        while (env[(size_t) firstFull] < 0.9999f)
            ++firstFull;
        EXPECT_NEAR (firstFull + 1, expectedSamples, 2.0);
        const int half = (int) (expectedSamples / 2);
        EXPECT_NEAR (env[(size_t) half], (half + 1) / expectedSamples, 0.01);
        EXPECT_NEAR (env.back(), 1.0f, 1e-4f);
    }
}

// The decay's distance to the sustain level falls by 60 dB in the decay time, and
// the level then holds for as long as the key is down.
TEST_F (VoiceRenderer, DecayReachesSustainAndHolds)
{
    auto& v = voiceAt (envDecay, 1.0f);
    const auto env = envelopeOf ((int) (0.5 * voiceTestRate));
    EXPECT_NEAR (std::log10 ((env.back() - 0.4f) / 0.6f) * 20.0f, -60.0f, 1.5f);

    render ((int) (0.1 * voiceTestRate));
    EXPECT_EQ (v.envStage, envSustain);
    for (int block = 0; block < 20; ++block)
        render (8192);
    EXPECT_TRUE (v.active);
    EXPECT_NEAR (buffer.getSample (0, 8191) / unitGain, 0.4f, 1e-4f);
}

// How long a voice sounds, from a start at full level: sustaining sounds only end
// after their release; percussive ones (sustain 0) die by themselves, held or not.
TEST_F (VoiceRenderer, EnvelopeEndsAfterReleaseOrByItselfWhenPercussive)
{
    struct Case
    {
        const char* name;
        float sustain, velocity, decay, release;
        int stage;
        double expectedSeconds; // < 0: still sounding after four seconds
    };
    const double ln = std::log (10000.0) / 6.91; // 60 dB time constants down to 0.0001
    const Case cases[] = {
        { "held sustaining sound", 0.4f, 1.0f, 0.5f, 0.2f, envDecay, -1.0 },
        { "released sustaining sound", 0.4f, 1.0f, 0.5f, 0.2f, envRelease, 0.2 * ln },
        { "held percussive, slow release knob", 0.0f, 0.8f, 0.3f, 1.0f, envDecay,
          0.3 * std::log (4.0) / 6.91 + 1.0 * std::log (2500.0) / 6.91 },
        { "held percussive, fast release knob", 0.0f, 0.8f, 0.3f, 0.1f, envDecay, 0.3 * ln },
        { "held percussive, soft note keeps its decay", 0.0f, 0.3f, 0.3f, 1.0f, envDecay, 0.3 * ln },
        { "released percussive takes the faster", 0.0f, 0.8f, 0.3f, 1.0f, envRelease, 0.3 * ln },
        // A stage number outside attack, decay and sustain counts as release, so the
        // voice still ends.
        { "unknown stage ends like a release", 0.4f, 1.0f, 0.5f, 0.2f, 7, 0.2 * ln },
        { "negative stage ends like a release", 0.4f, 1.0f, 0.5f, 0.2f, -1, 0.2 * ln },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        sound().sustain = c.sustain;
        sound().decay = c.decay;
        engine->blockSettings.release = c.release;
        auto& v = voiceAt (c.stage, 1.0f, c.velocity);
        v.keyHeld = c.stage >= envAttack && c.stage < envRelease;

        const int n = (int) (4.0 * voiceTestRate);
        const int length = soundingLength (n);
        if (c.expectedSeconds < 0.0)
        {
            EXPECT_EQ (length, n);
            EXPECT_TRUE (v.active);
        }
        else
        {
            EXPECT_NEAR (length, c.expectedSeconds * voiceTestRate, c.expectedSeconds * voiceTestRate * 0.005 + 2.0);
            EXPECT_FALSE (v.active);
        }
    }
}

TEST_F (VoiceRenderer, FmAndBlipEnvelopesDecayWithTheirTimes)
{
    sound().osc[0].fmDecay = 0.1f;
    sound().osc[1].fmDecay = 0.0f; // no decay time: the index stays
    sound().osc[2].fmDecay = 0.5f;
    sound().blipDecay = 0.05f;
    auto& v = startVoice();
    render ((int) (0.1 * voiceTestRate));
    EXPECT_NEAR (v.fmEnvelope[0], std::exp (-1.0f), 1e-3f);
    EXPECT_EQ (v.fmEnvelope[1], 1.0f);
    EXPECT_NEAR (v.fmEnvelope[2], std::exp (-0.2f), 1e-3f);
    EXPECT_NEAR (v.blipEnvelope, std::exp (-2.0f), 1e-3f);
}

TEST_F (VoiceRenderer, GainFollowsVelocityChordAndTrimAndPansAtConstantPower)
{
    struct Case { float velocity, chordGain, trim, pan, left, right; };
    const Case cases[] = {
        { 1.0f, 1.0f, 1.0f, 0.0f, 0.36f * 0.7071f, 0.36f * 0.7071f },
        { 0.0f, 1.0f, 1.0f, 0.0f, 0.126f * 0.7071f, 0.126f * 0.7071f },
        { 1.0f, 0.5f, 2.0f, -0.6f, 0.36f * 0.951f, 0.36f * 0.309f },
        { 1.0f, 1.0f, 10.0f, 0.6f, 2.16f * 0.309f, 2.16f * 0.951f }, // trim limited to 6
        { 1.0f, 1.0f, 0.0f, 0.0f, 0.018f * 0.7071f, 0.018f * 0.7071f }, // and to 0.05
    };
    sound().sustain = 1.0f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.velocity << " " << c.trim << " " << c.pan);
        sound().trim = c.trim;
        auto& v = voiceAt (envSustain, 1.0f, c.velocity);
        v.chordGain = c.chordGain;
        v.pan = c.pan;
        render (64);
        EXPECT_NEAR (buffer.getSample (0, 63), c.left, 1e-3f);
        EXPECT_NEAR (buffer.getSample (1, 63), c.right, 1e-3f);
    }
}

TEST_F (VoiceRenderer, FilterCutoffFollowsToneKeyModulationAndBlip)
{
    struct Case { double note; float tone, modAmount, blip, blipEnvelope; double cutoff; };
    const Case cases[] = {
        { 60, 0.0f, 0.0f, 0.0f, 1.0f, 40.0 },
        { 60, 1.0f, 0.0f, 0.0f, 1.0f, 18000.0 },
        { 60, 0.5f, 0.0f, 0.0f, 1.0f, 848.53 },
        { 84, 0.5f, 0.0f, 0.0f, 1.0f, 1200.0 },   // two octaves up: half an octave
        { 60, 0.5f, 1.0f, 0.0f, 1.0f, 3394.1 },   // modulation: two octaves
        { 60, 0.5f, 0.0f, 0.5f, 1.0f, 2545.6 },   // blip at its start: x 3
        { 60, 0.5f, 0.0f, 0.5f, 0.5f, 1697.1 },   // half decayed: x 2
        { 0, 0.0f, 0.0f, 0.0f, 1.0f, 30.0 },      // lower limit
        { 127, 1.0f, 1.0f, 0.0f, 1.0f, 19845.0 }, // upper limit 0.45 of the sample rate
        { 60, 1.5f, 0.0f, 0.0f, 1.0f, 18000.0 },  // tone limited to 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.note << " tone " << c.tone);
        engine->blockSettings.tone = c.tone;
        engine->modAmount = c.modAmount;
        sound().blip = c.blip;
        SynthVoice v;
        v.blipEnvelope = c.blipEnvelope;
        engine->updateVoiceFilter (v, osc::midiNoteToHz (c.note));
        EXPECT_NEAR (std::atan ((double) v.filterG) * voiceTestRate / pi, c.cutoff, c.cutoff * 1e-3);
    }

    struct Damping { float reso, k; };
    for (const auto& d : { Damping { 0.0f, 2.0f }, Damping { 0.5f, 1.1f }, Damping { 1.0f, 0.2f },
                           Damping { -1.0f, 2.0f }, Damping { 2.0f, 0.2f } })
    {
        engine->blockSettings.reso = d.reso;
        SynthVoice v;
        engine->updateVoiceFilter (v, 261.6);
        EXPECT_NEAR (v.filterK, d.k, 1e-6f) << d.reso;
    }
}

// The voice filter as heard: a 1 kHz sine through the low-pass matches the analogue
// two-pole prototype 1 / (1 - W^2 + j k W), W the prewarped frequency ratio.
TEST_F (VoiceRenderer, FilterResponseMatchesTwoPoleLowPass)
{
    constexpr double hz = 1000.0;
    engine->blockSettings.sound = sineSound();
    struct Case { double cutoff; float reso; };
    for (const auto& c : { Case { 1000.0, 0.0f }, Case { 1000.0, 0.5f }, Case { 1000.0, 1.0f },
                           Case { 250.0, 0.0f }, Case { 4000.0, 0.3f } })
    {
        SCOPED_TRACE (testing::Message() << c.cutoff << " reso " << c.reso);
        // Tone setting that puts the cutoff where wanted for this pitch.
        const double keyBase = std::pow (hz / 261.6, 0.25) * 40.0;
        engine->blockSettings.tone = (float) (std::log (c.cutoff / keyBase) / std::log (450.0));
        engine->blockSettings.reso = c.reso;
        auto& v = voiceAt (envSustain, 1.0f);
        v.currentHz = v.targetHz = hz;

        render ((int) (0.3 * voiceTestRate));
        const float level = buffer.getMagnitude (0, (int) (0.2 * voiceTestRate), (int) (0.1 * voiceTestRate)) / unitGain;

        const double w = std::tan (pi * hz / voiceTestRate) / std::tan (pi * c.cutoff / voiceTestRate);
        const double k = 2.0 - 1.8 * c.reso;
        const double expected = 1.0 / std::hypot (1.0 - w * w, k * w);
        EXPECT_NEAR (level, expected, expected * 0.01);
    }
}

// The coefficients follow the fast-closing blip only on the first rendered sample of
// a stretch and then every 32 rendered samples; samples spent waiting do not count.
TEST_F (VoiceRenderer, FilterRefreshesEvery32RenderedSamples)
{
    sound().blip = 1.0f;
    sound().blipDecay = 0.002f;
    engine->blockSettings.tone = 0.3f;
    auto filterAfter = [&] (int samples, int startDelay)
    {
        auto& v = startVoice();
        v.startDelay = startDelay;
        render (samples);
        return v;
    };

    const float first = filterAfter (1, 0).filterG;
    EXPECT_EQ (filterAfter (32, 0).filterG, first);
    EXPECT_EQ (filterAfter (42, 10).filterG, first);

    const SynthVoice refreshed = filterAfter (33, 0);
    EXPECT_LT (refreshed.filterG, first);
    SynthVoice probe = refreshed; // same blip state as at the 33rd sample
    engine->updateVoiceFilter (probe, 440.0);
    EXPECT_EQ (refreshed.filterG, probe.filterG);
}

TEST_F (VoiceRenderer, PitchBendCovers63PercentIn5Milliseconds)
{
    engine->blockSettings.sound = sineSound();
    const float target = std::exp2 (2.0f / 12.0f);
    const int fiveMs = (int) std::lround (0.005 * voiceTestRate);

    // The engine's bend, rendered in one stretch or in pieces, follows one curve.
    float smoothedInPieces = 0.0f;
    for (const bool inPieces : { false, true })
    {
        engine->smoothedBendRatio = 1.0f;
        engine->bendRatio = target;
        startVoice();
        if (inPieces)
        {
            for (const int n : { 1, 37, 100, fiveMs - 138 })
                render (n);
            smoothedInPieces = engine->smoothedBendRatio;
        }
        else
            render (fiveMs);
    }
    const float covered = (smoothedInPieces - 1.0f) / (target - 1.0f);
    EXPECT_NEAR (covered, 1.0f - std::exp (-1.0f), 0.005f);

    // Inside a stretch each voice follows the same curve sample by sample: the phase
    // a 100 Hz sine covers is the sum of the exponential approach.
    engine->smoothedBendRatio = 1.0f;
    auto& v = startVoice (0, 100.0);
    v.oscPhase[0] = 0.0;
    render (fiveMs);
    double expected = 0.0;
    for (int i = 1; i <= fiveMs; ++i)
        expected += (target - (target - 1.0) * std::exp (-i / (0.005 * voiceTestRate))) * 100.0 / voiceTestRate;
    EXPECT_NEAR (v.oscPhase[0], expected, 1e-5);
}

// Pitch range in semitones over a window of a held note.
TEST_F (VoiceRenderer, VibratoKnobFadesInLateModulationActsAtOnce)
{
    engine->blockSettings.sound = sineSound();
    struct Case { float vibrato, modAmount; double from, to, semitones; };
    const Case cases[] = {
        { 1.0f, 0.0f, 0.0, 0.35, 0.0 },   // the knob waits 0.35 s
        { 1.0f, 0.0f, 0.85, 1.1, 0.35 },  // and is complete at 0.85 s
        { 0.0f, 1.0f, 0.0, 0.2, 0.7 },    // the wheel acts from the start
        { 1.0f, 1.0f, 0.0, 0.2, 0.7 },
        { 1.0f, 1.0f, 0.9, 1.1, 1.05 },   // both together
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.vibrato << " " << c.modAmount << " from " << c.from);
        engine->blockSettings.vibrato = c.vibrato;
        engine->modAmount = c.modAmount;
        startVoice();
        const auto hz = pitchTrack ((int) (c.to * voiceTestRate));
        double highest = 0.0;
        for (size_t i = (size_t) (c.from * voiceTestRate); i < hz.size(); ++i)
            highest = std::max (highest, std::abs (12.0 * std::log2 (hz[i] / 440.0)));
        EXPECT_NEAR (highest, c.semitones, c.semitones == 0.0 ? 1e-6 : 0.01);
    }
}

TEST_F (VoiceRenderer, StrumDelayRunsOnIntoTheNextStretch)
{
    auto& v = startVoice();
    v.startDelay = 300;
    v.oscPhase[0] = 0.3;

    buffer.setSize (2, 600);
    buffer.clear();
    engine->renderVoices (buffer, 0, 200);
    EXPECT_EQ (test::peak (buffer), 0.0f);
    EXPECT_EQ (v.startDelay, 100);
    // Waiting moves nothing of the voice.
    EXPECT_EQ (v.envLevel, 0.0f);
    EXPECT_EQ (v.noteTime, 0.0);
    EXPECT_EQ (v.oscPhase[0], 0.3);
    EXPECT_EQ (v.fmEnvelope[0], 1.0f);

    engine->renderVoices (buffer, 200, 400);
    EXPECT_EQ (test::peak (buffer, 0, 300), 0.0f);
    EXPECT_GT (buffer.getSample (0, 300), 0.0f);
    EXPECT_EQ (v.startDelay, 0);
    EXPECT_NEAR (v.noteTime, 300.0 / voiceTestRate, 1e-9);
}

TEST_F (VoiceRenderer, EmptyOrNegativeStretchChangesNothing)
{
    auto& v = voiceAt (envDecay, 0.8f);
    v.startDelay = 5;
    engine->bendRatio = 1.1f;
    engine->smoothedBendRatio = 1.0f;
    const SynthVoice before = v;
    const auto seed = engine->random.getSeed();

    buffer.setSize (2, 16);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (ch, i, 0.25f);

    for (const int n : { 0, -1, -64 })
        engine->renderVoices (buffer, 4, n);

    EXPECT_EQ (v.startDelay, before.startDelay);
    EXPECT_EQ (v.envLevel, before.envLevel);
    EXPECT_EQ (v.envStage, before.envStage);
    EXPECT_EQ (v.oscPhase, before.oscPhase);
    EXPECT_EQ (v.noteTime, before.noteTime);
    EXPECT_EQ (v.filterState, before.filterState);
    EXPECT_EQ (engine->smoothedBendRatio, 1.0f);
    EXPECT_EQ (engine->random.getSeed(), seed);
    EXPECT_EQ (buffer.findMinMax (0, 0, 16), juce::Range<float> (0.25f, 0.25f));
    EXPECT_EQ (buffer.findMinMax (1, 0, 16), juce::Range<float> (0.25f, 0.25f));
}

// Rendering adds to what the buffer holds, only over the stretch asked for.
TEST_F (VoiceRenderer, AddsIntoItsStretchOnly)
{
    sound().sustain = 1.0f;
    voiceAt (envSustain, 1.0f);
    buffer.setSize (2, 100);
    buffer.clear();
    for (int i = 0; i < 100; ++i)
        buffer.setSample (0, i, 1.0f);
    engine->renderVoices (buffer, 40, 20);
    EXPECT_EQ (buffer.findMinMax (0, 0, 40), juce::Range<float> (1.0f, 1.0f));
    EXPECT_EQ (buffer.findMinMax (0, 60, 40), juce::Range<float> (1.0f, 1.0f));
    EXPECT_NEAR (buffer.getSample (0, 59), 1.0f + unitGain, 1e-3f);
    EXPECT_NEAR (buffer.getSample (1, 59), unitGain, 1e-3f);
}
} // namespace

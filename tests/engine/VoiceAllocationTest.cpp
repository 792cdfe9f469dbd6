/*
 * Tests how the engine turns key presses into voices. It checks chord expansion into intervals,
 * gains, pans and pitches, the order of random draws, strum delays, which voice is stolen when the
 * pool is full, glide setup, and how key release, the sustain pedal and release-all act on whole
 * chords. The fixture wraps an engine at 48 kHz and clears glide, strum and chord before each
 * test. Its helpers list active voices and fill every voice with a busy sustaining note. The
 * allocation methods are called directly, and only voice fields are read.
 */
#include "engine/Oscillators.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{
// Chord setting 5, which the chord table below expects to yield five voices at intervals 0, 4, 7,
// 11 and 14.
constexpr int maj9 = 5;

// The allocator is called directly; voices are inspected, never rendered.
struct VoiceAllocation : ::testing::Test
{
    test::EngineHarness h { 48000.0 };
    // Bound after h is built, because members initialise in declaration order; moving this above h
    // would dereference an unbuilt harness.
    SynthEngine& engine = *h;

    // With glide, strum and chord off, a key press gives one voice that sounds at once at its own
    // pitch, unless a test sets these itself.
    void SetUp() override
    {
        engine.blockSettings.glide = 0.0f;
        engine.blockSettings.strum = 0.0f;
        engine.blockSettings.chord = 0;
    }

    // Returns ascending indices of active voices; its size is how many voices an allocation took.
    std::vector<int> activeVoices() const
    {
        std::vector<int> result;
        for (int i = 0; i < SynthEngine::numVoices; ++i)
            if (engine.voices[(size_t) i].active)
                result.push_back (i);
        return result;
    }

    // Every voice busy: sounding at the given level unless overridden afterwards.
    void fillPool (float level)
    {
        for (auto& v : engine.voices)
        {
            // Assigning a default voice first clears anything earlier steps left. The non-zero
            // filter state and note time let the stealing test see that a stolen voice is rebuilt
            // whole.
            v = SynthVoice {};
            v.active = true;
            v.keyHeld = true;
            v.note = 30;
            v.envStage = envSustain;
            v.envLevel = level;
            v.filterState = { 0.3f, -0.2f };
            v.noteTime = 2.0;
        }
    }

    // One-pole coefficient for a time constant of glide*0.33 + 0.02 seconds. At glide 0.6 that is
    // 0.218 s, or 10464 samples at 48 kHz, giving a coefficient of about 9.6e-5.
    static float expectedGlideCoeff (float glide, float fs) { return 1.0f - std::exp (-1.0f / ((glide * 0.33f + 0.02f) * fs)); }
};

// Expected result of one chord setting: intervals in voice order and the gain each voice gets. The
// listed gains equal the note count to the power -0.7, so two notes give 2^-0.7 ≈ 0.6156.
struct ChordCase
{
    int chord;
    std::vector<int> intervals;
    float gain;
};
} // namespace

TEST_F (VoiceAllocation, ChordSizesGainsAndPans)
{
    const std::vector<ChordCase> cases {
        { 0, { 0 }, 1.0f },
        { 1, { 0, 12 }, 0.6156f },
        { 2, { 0, 7, 12 }, 0.4635f },
        { 3, { 0, 4, 7, 11 }, 0.3789f },
        { 4, { 0, 3, 7, 10 }, 0.3789f },
        { 5, { 0, 4, 7, 11, 14 }, 0.3241f },
        { 6, { 0, 3, 7, 10, 14 }, 0.3241f },
        { 7, { 0, 4, 7, 9, 14 }, 0.3241f },
    };
    for (const auto& c : cases)
    {
        // Each case starts from an empty pool, so the chord lands on voices 0 to n-1.
        engine.resetState();
        engine.blockSettings.chord = c.chord;
        engine.startChordNote (62, 0.8f);

        const int n = (int) c.intervals.size();
        ASSERT_EQ (activeVoices().size(), (size_t) n) << "chord " << c.chord;
        for (int i = 0; i < n; ++i)
        {
            const auto& v = engine.voices[(size_t) i];
            SCOPED_TRACE (testing::Message() << "chord " << c.chord << " note " << i);
            EXPECT_TRUE (v.keyHeld);
            EXPECT_FALSE (v.sustained);
            EXPECT_EQ (v.note, 62);
            EXPECT_EQ (v.chordIndex, i);
            EXPECT_EQ (v.interval, c.intervals[(size_t) i]);
            EXPECT_NEAR (v.chordGain, c.gain, 5e-5f);
            EXPECT_EQ (v.velocity, 0.8f);
            EXPECT_EQ (v.startDelay, 0);
            EXPECT_EQ (v.envStage, envAttack);
            // Each chord note sits at the root times 2^(interval/12). With glide off, it starts on
            // that pitch with a coefficient of 1.
            EXPECT_DOUBLE_EQ (v.targetHz, osc::midiNoteToHz (62) * std::exp2 (c.intervals[(size_t) i] / 12.0));
            EXPECT_DOUBLE_EQ (v.currentHz, v.targetHz);
            EXPECT_EQ (v.glideCoeff, 1.0f);
            // Pans are spread 0.14 apart around zero, so five notes centre on -0.28, -0.14, 0,
            // 0.14 and 0.28. Random jitter may move each by up to 0.12.
            const float centre = ((float) i - (float) (n - 1) * 0.5f) * 0.14f;
            EXPECT_LE (std::abs (v.pan - centre), 0.12f + 1e-6f);
        }
        // The engine remembers the root's pitch, not that of any upper chord note.
        EXPECT_DOUBLE_EQ (engine.lastNoteHz, osc::midiNoteToHz (62));
    }
}

TEST_F (VoiceAllocation, RandomDrawsPanJitterFirstThenPhasesInPairs)
{
    engine.random.setSeed (987654321);
    // A generator seeded the same way replays exactly the sequence the engine should have drawn.
    juce::Random reference (987654321);
    engine.blockSettings.chord = maj9;
    engine.startChordNote (60, 1.0f);

    for (int i = 0; i < 5; ++i)
    {
        const auto& v = engine.voices[(size_t) i];
        // Per voice, the first draw sets the pan jitter. Then osc and fm phases alternate for each
        // of the four slots, making nine draws per voice.
        const float r = reference.nextFloat();
        // Voice 4 gives 0.28 + (r - 0.5)*0.24, at most 0.40, so the ±0.6 limit only matters if the
        // spread or jitter grows.
        const float expectedPan = juce::jlimit (-0.6f, 0.6f, ((float) i - 2.0f) * 0.14f + (r - 0.5f) * 0.24f);
        EXPECT_FLOAT_EQ (v.pan, expectedPan) << i;
        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ (v.oscPhase[k], (double) reference.nextFloat()) << i << " osc " << k;
            EXPECT_EQ (v.fmPhase[k], (double) reference.nextFloat()) << i << " fm " << k;
            EXPECT_EQ (v.fmEnvelope[k], 1.0f);
        }
    }
    // Nothing else was drawn.
    EXPECT_EQ (engine.random.nextInt(), reference.nextInt());
}

TEST_F (VoiceAllocation, StrumDelaysInSamples)
{
    struct Case
    {
        double rate;
        float strum;
        std::vector<int> delays;
    };
    // Delay is i*strum*0.12 s in samples, truncated. At 44.1 kHz and strum 0.3, note 1 gets
    // 1587.6, which becomes 1587.
    const std::vector<Case> cases {
        { 48000.0, 1.0f, { 0, 5760, 11520, 17280, 23040 } }, // 120 ms apart, fifth note at 480 ms
        { 48000.0, 0.0f, { 0, 0, 0, 0, 0 } },
        { 44100.0, 0.3f, { 0, 1587, 3175, 4762, 6350 } }, // truncated, not rounded
        // Beyond the knob's range: read as its ends, never a negative delay.
        { 48000.0, -0.5f, { 0, 0, 0, 0, 0 } },
        { 48000.0, 3.0f, { 0, 5760, 11520, 17280, 23040 } },
    };
    for (const auto& c : cases)
    {
        engine.resetState();
        // Sample rate is set after resetState so each case's rate is the one the delays are
        // computed from.
        engine.sampleRate = c.rate;
        engine.blockSettings.chord = maj9;
        engine.blockSettings.strum = c.strum;
        engine.startChordNote (60, 1.0f);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (engine.voices[i].startDelay, c.delays[i]) << "strum " << c.strum << " note " << i;
    }
}

TEST_F (VoiceAllocation, StealingOrder)
{
    // A free voice wins even over a silent releasing one.
    fillPool (0.5f);
    // A releasing voice at zero level, which would otherwise be the cheapest steal.
    engine.voices[9].envStage = envRelease;
    engine.voices[9].envLevel = 0.0f;
    engine.voices[13].active = false;
    engine.allocateVoice (70, 0, 0, 1, 1.0f);
    EXPECT_EQ (engine.voices[13].note, 70);

    // Releasing before sounding, however loud the release and quiet the sound.
    fillPool (0.5f);
    // Voice 7 is the quietest of the sounding voices, but voice 20 below is releasing and must
    // still be taken first.
    engine.voices[7].envLevel = 0.01f;
    engine.voices[20].envStage = envRelease;
    engine.voices[20].envLevel = 0.9f;
    engine.allocateVoice (70, 0, 0, 1, 1.0f);
    EXPECT_EQ (engine.voices[20].note, 70);
    const auto& stolen = engine.voices[20];
    EXPECT_EQ (stolen.envStage, envAttack); // overwritten whole, no fade
    EXPECT_EQ (stolen.envLevel, 0.0f);
    EXPECT_EQ (stolen.filterState[0], 0.0f);
    EXPECT_EQ (stolen.noteTime, 0.0);

    // With none releasing, the quietest sounding voice.
    engine.voices[20].envStage = envSustain;
    engine.voices[20].envLevel = 0.5f;
    engine.allocateVoice (71, 0, 0, 1, 1.0f);
    EXPECT_EQ (engine.voices[7].note, 71);

    // Equal scores: the lowest index, and a chord never takes one voice twice, even
    // though its own fresh voices (level 0) score below every sounding one.
    fillPool (0.5f);
    engine.voices[25].envStage = envRelease;
    engine.voices[25].envLevel = 0.2f;
    engine.blockSettings.chord = maj9;
    // The releasing voice 25 goes to the chord's first note. The other four take the equal-level
    // voices 0 to 3 in index order.
    engine.startChordNote (72, 1.0f);
    std::set<int> taken;
    for (int i = 0; i < SynthEngine::numVoices; ++i)
        if (engine.voices[(size_t) i].note == 72)
            taken.insert (i);
    EXPECT_EQ (taken, (std::set<int> { 0, 1, 2, 3, 25 }));
    EXPECT_EQ (engine.voices[25].chordIndex, 0);
}

TEST_F (VoiceAllocation, GlideThresholdAndFirstGlideFrom220Hz)
{
    struct Case
    {
        float glide;
        bool glides;
    };
    // Glide up to 0.001 counts as off; 0.0011 is the smallest case that glides.
    for (const Case c : { Case { 0.0f, false }, Case { 0.001f, false }, Case { 0.0011f, true }, Case { 1.0f, true } })
    {
        engine.resetState();
        engine.lastNoteHz = 220.0; // as constructed: the first key glides from here
        engine.blockSettings.glide = c.glide;
        engine.blockSettings.chord = 2; // FIFTH
        engine.startChordNote (69, 1.0f);
        for (size_t i = 0; i < 3; ++i)
        {
            const auto& v = engine.voices[i];
            const double ratio = std::exp2 (v.interval / 12.0);
            SCOPED_TRACE (testing::Message() << "glide " << c.glide << " note " << i);
            EXPECT_DOUBLE_EQ (v.targetHz, 440.0 * ratio);
            // When gliding, every chord note starts from the previous pitch times its own interval
            // ratio, so the chord slides in parallel.
            EXPECT_DOUBLE_EQ (v.currentHz, c.glides ? 220.0 * ratio : 440.0 * ratio);
            EXPECT_EQ (v.glideCoeff, c.glides ? expectedGlideCoeff (c.glide, 48000.0f) : 1.0f);
        }
        EXPECT_DOUBLE_EQ (engine.lastNoteHz, 440.0);
    }
    // Full glide: a time constant of 350 ms.
    EXPECT_NEAR (expectedGlideCoeff (1.0f, 48000.0f) * 0.35 * 48000.0, 1.0, 1e-3);
}

TEST_F (VoiceAllocation, PolyChordGlidesFromPreviousKey)
{
    SynthEngine& e = engine;
    e.blockSettings.glide = 0.3f;
    e.blockSettings.chord = 3; // MAJ7
    // The first chord stays held on voices 0 to 3, so the second takes voices 4 to 7 and glides
    // from note 57's pitch.
    e.startChordNote (57, 1.0f);
    e.startChordNote (64, 1.0f);
    for (size_t i = 4; i < 8; ++i)
    {
        const auto& v = e.voices[i];
        const double ratio = std::exp2 (v.interval / 12.0);
        EXPECT_EQ (v.note, 64);
        EXPECT_DOUBLE_EQ (v.currentHz, osc::midiNoteToHz (57) * ratio) << i;
        EXPECT_DOUBLE_EQ (v.targetHz, osc::midiNoteToHz (64) * ratio) << i;
    }
    EXPECT_DOUBLE_EQ (e.lastNoteHz, osc::midiNoteToHz (64));
}

TEST_F (VoiceAllocation, GlideHeldVoicesTouchesOnlyHeldVoices)
{
    engine.blockSettings.chord = 1; // OCTAVE
    engine.startChordNote (48, 0.5f);
    engine.startChordNote (50, 0.5f);
    // Releases voices 2 and 3; voices 0 and 1 of note 48 stay held.
    engine.releaseNote (50);
    // A distinctive envelope state, used to check that retargeting a glide leaves the envelope
    // alone.
    engine.voices[0].envLevel = 0.7f;
    engine.voices[0].envStage = envDecay;

    engine.blockSettings.glide = 0.6f;
    engine.glideHeldVoicesTo (55);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& v = engine.voices[i];
        EXPECT_EQ (v.note, 55);
        EXPECT_DOUBLE_EQ (v.targetHz, osc::midiNoteToHz (55) * std::exp2 (v.interval / 12.0));
        // The current pitch stays at the old key's, so the glide starts from where the voice was.
        EXPECT_DOUBLE_EQ (v.currentHz, osc::midiNoteToHz (48) * std::exp2 (v.interval / 12.0));
        EXPECT_EQ (v.glideCoeff, expectedGlideCoeff (0.6f, 48000.0f));
    }
    EXPECT_EQ (engine.voices[0].envStage, envDecay);
    EXPECT_EQ (engine.voices[0].envLevel, 0.7f);
    EXPECT_EQ (engine.voices[2].note, 50); // released voices stay on their key
    EXPECT_DOUBLE_EQ (engine.voices[2].targetHz, osc::midiNoteToHz (50));

    // lastNoteHz follows even with nothing held.
    engine.releaseAllVoices();
    // Nothing is held now, so no voice changes; only the remembered pitch moves to note 40.
    engine.glideHeldVoicesTo (40);
    EXPECT_DOUBLE_EQ (engine.lastNoteHz, osc::midiNoteToHz (40));
    EXPECT_EQ (engine.voices[0].note, 55);
}

TEST_F (VoiceAllocation, ReleasedKeyReleasesItsWholeChord)
{
    engine.blockSettings.chord = 3; // MAJ7
    engine.startChordNote (60, 1.0f); // voices 0..3
    engine.startChordNote (65, 1.0f); // voices 4..7

    // With the pedal down, releasing the key hands the voices to sustain. Their envelope keeps its
    // stage.
    engine.sustainPedalDown = true;
    engine.releaseNote (60);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (engine.voices[i].keyHeld);
        EXPECT_TRUE (engine.voices[i].sustained);
        EXPECT_EQ (engine.voices[i].envStage, envAttack);
    }
    // Already released: a second release does not turn sustain into release.
    engine.sustainPedalDown = false;
    // These voices are no longer key-held, so releasing note 60 again passes over them.
    engine.releaseNote (60);
    EXPECT_TRUE (engine.voices[0].sustained);
    EXPECT_EQ (engine.voices[0].envStage, envAttack);

    // With the pedal up, release starts the envelope's release stage. The voices stay active while
    // the tail sounds.
    engine.releaseNote (65);
    for (size_t i = 4; i < 8; ++i)
    {
        EXPECT_FALSE (engine.voices[i].keyHeld);
        EXPECT_FALSE (engine.voices[i].sustained);
        EXPECT_EQ (engine.voices[i].envStage, envRelease);
        EXPECT_TRUE (engine.voices[i].active);
    }

    engine.sustainPedalDown = true;
    engine.releaseAllVoices(); // whatever the pedal
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_FALSE (engine.voices[i].sustained);
        EXPECT_EQ (engine.voices[i].envStage, envRelease);
    }
    // Release never frees a voice by itself; all eight remain active until their envelopes end.
    EXPECT_EQ (activeVoices().size(), 8u);
}

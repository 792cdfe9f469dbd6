/*
 * Each test sets engine fields or queues MIDI, renders one block through the harness, then reads
 * the fields back. Results therefore depend on what the block loop does before and between
 * samples: pending reset and release requests, the held-key list built from the block's note
 * events, when wheel values take effect, and where sound begins. Later blocks in a test rely on
 * state left by earlier ones.
 */
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using test::controller;
using test::makeMidi;
using test::noteOff;
using test::noteOn;

namespace
{
struct EngineLoop : ::testing::Test
{
    // h is declared before engine, so the harness is built before engine binds to the SynthEngine
    // its dereference yields.
    test::EngineHarness h;
    SynthEngine& engine = *h;

    std::vector<int> heldKeys() const
    {
        // Copies only the first numHeldNotes slots, so slots past the count never enter a
        // comparison.
        return { engine.heldNotes.begin(), engine.heldNotes.begin() + engine.numHeldNotes };
    }

    // Index of the first non-zero sample on the left channel, or -1.
    static int firstSound (const juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (b.getSample (0, i) != 0.0f)
                return i;
        return -1;
    }
};
} // namespace

TEST_F (EngineLoop, ResetThenReleaseRequestsInOneBlock)
{
    engine.voices[3].active = true;
    engine.scopeWriteIndex = 17;
    engine.latchWasOn = true;
    engine.arpWasOn = true;
    engine.blockSettings.arpOn = true; // so the arpeggiator's exit does not clear arpWasOn
    engine.midiPressure = 0.5f;
    engine.midiPitchWheel = 0.25f;
    engine.sustainPedalDown = true;
    // Both requests wait for one zero-sample block, which must consume each of them even though no
    // sample is rendered.
    engine.resetRequested = true;
    engine.releaseRequested = true;

    h.render (0);

    EXPECT_FALSE (engine.resetRequested);
    EXPECT_FALSE (engine.releaseRequested);
    EXPECT_FALSE (engine.voices[3].active); // reset returned every voice to default
    EXPECT_EQ (engine.scopeWriteIndex.load(), 0);
    // What reset keeps, the release that follows clears: latch memory, pressure, pedal.
    EXPECT_FALSE (engine.latchWasOn);
    EXPECT_EQ (engine.midiPressure, 0.0f);
    EXPECT_FALSE (engine.sustainPedalDown);
    EXPECT_TRUE (engine.arpWasOn);
    EXPECT_EQ (engine.midiPitchWheel, 0.25f);
}

TEST_F (EngineLoop, ReleaseRequestReleasesVoicesAndForgetsKeys)
{
    auto& v = engine.voices[5];
    v.active = v.keyHeld = v.sustained = true;
    v.envStage = envSustain;
    v.envLevel = 0.5f;
    engine.numHeldNotes = 3;
    engine.monoStackSize = 2;
    engine.numArpNotes = engine.numArpKeysDown = engine.arpSequenceLength = 4;
    engine.arpSoundingNote = 60;
    engine.arpGateCountdown = 100;
    engine.arpRestart = false;
    // Voice 5 sits in sustain and every key and arpeggiator count is non-zero, so each one
    // returning to empty can be seen.
    engine.releaseRequested = true;

    h.render (0);

    EXPECT_TRUE (v.active); // released, not cut
    EXPECT_FALSE (v.keyHeld);
    EXPECT_FALSE (v.sustained);
    EXPECT_EQ (v.envStage, envRelease);
    EXPECT_EQ (engine.numHeldNotes, 0);
    EXPECT_EQ (engine.monoStackSize, 0);
    EXPECT_EQ (engine.numArpNotes + engine.numArpKeysDown + engine.arpSequenceLength, 0);
    EXPECT_EQ (engine.arpSoundingNote, -1);
    EXPECT_EQ (engine.arpGateCountdown, 0);
    EXPECT_TRUE (engine.arpRestart);
}

TEST_F (EngineLoop, HeldKeyListFollowsKeysWhateverTheirPosition)
{
    // Positions outside the block still count: the list is what the player holds,
    // in the time order of the block's events.
    h.render (64, makeMidi ({ { 0, noteOn (60, 127) }, { -5, noteOn (62, 64) }, { 64, noteOn (64) }, { 10, noteOn (60, 32) } }));
    // Sorted by position the events are 62 at -5, 60 at 0, 60 again at 10 with velocity 32, then
    // 64 at 64. The restrike keeps 60 in second place and only replaces its velocity with 32/127.
    EXPECT_EQ (heldKeys(), (std::vector<int> { 62, 60, 64 }));
    EXPECT_FLOAT_EQ (engine.heldVelocities[1], 32.0f / 127.0f);

    h.render (64, makeMidi ({ { 3, noteOff (62) }, { 4, noteOff (99) }, { 5, juce::MidiMessage::noteOn (3, 60, (juce::uint8) 0) } }));
    // Releasing 62, releasing 99 (which was never held) and a velocity-0 note-on for 60 leave 64
    // alone in slot 0, with its press velocity of 100/127.
    EXPECT_EQ (heldKeys(), (std::vector<int> { 64 }));
    EXPECT_FLOAT_EQ (engine.heldVelocities[0], 100.0f / 127.0f);
}

TEST_F (EngineLoop, HeldKeyListHoldsSixteenKeys)
{
    juce::MidiBuffer midi;
    // Seventeen presses, keys 40 to 56: the list keeps 40 to 55 and ignores 56 rather than
    // dropping the oldest.
    for (int k = 0; k < 17; ++k)
        midi.addEvent (noteOn (40 + k), k);
    h.render (64, midi);
    ASSERT_EQ (engine.numHeldNotes, 16);
    EXPECT_EQ (engine.heldNotes[15], 55);

    h.render (64, makeMidi ({ { 0, noteOff (56) } })); // the unlisted 17th key
    EXPECT_EQ (engine.numHeldNotes, 16);
}

TEST_F (EngineLoop, AllNotesAndAllSoundOffEmptyTheList)
{
    for (int cc : { 120, 123 })
    {
        h.render (64, makeMidi ({ { 0, noteOn (60) }, { 1, noteOn (61) } }));
        ASSERT_EQ (engine.numHeldNotes, 2);
        h.render (64, makeMidi ({ { 2, controller (cc, 0, 9) } }));
        EXPECT_EQ (engine.numHeldNotes, 0) << cc;
    }
}

TEST_F (EngineLoop, PlainPassDropsEventsOutsideTheBlock)
{
    const auto bend = [] (int value) { return juce::MidiMessage::pitchWheel (1, value); };
    // Both bends lie outside the 64-sample block, at -1 and at 64, so unlike note events they are
    // dropped and the wheel stays 0. A bend of 0 at sample 63 does apply and maps to -1.
    h.render (64, makeMidi ({ { -1, bend (0) }, { 64, bend (16383) } }));
    EXPECT_EQ (engine.midiPitchWheel, 0.0f);
    h.render (64, makeMidi ({ { 63, bend (0) } }));
    EXPECT_EQ (engine.midiPitchWheel, -1.0f);
}

TEST_F (EngineLoop, WheelsActFromTheNextBlock)
{
    engine.blockSettings.guiPitchWheel = 0.5f;
    h.render (32, makeMidi ({ { 0, juce::MidiMessage::pitchWheel (1, 16383) }, { 0, controller (1, 102) },
                              { 0, juce::MidiMessage::channelPressureChange (1, 64) } }));
    // 16383 minus the centre 8192 is 8191, divided by 8192. The value is stored at once, though
    // the bend ratio does not use it yet.
    EXPECT_FLOAT_EQ (engine.midiPitchWheel, 8191.0f / 8192.0f);
    EXPECT_FLOAT_EQ (engine.bendRatio, std::exp2 (1.0f / 12.0f)); // gui wheel alone so far
    EXPECT_FLOAT_EQ (engine.displayPitchWheel.load(), 0.5f);
    EXPECT_EQ (engine.modAmount, 0.0f);

    // Next block: gui 0.5 plus MIDI 8191/8192 is about 1.5, limited to 1. Since 0.5 alone gave one
    // semitone, the full wheel gives two, exp2(2/12) = exp2(1/6).
    h.render (32);
    EXPECT_FLOAT_EQ (engine.bendRatio, std::exp2 (1.0f / 6.0f)); // limited to one full wheel
    EXPECT_FLOAT_EQ (engine.displayModWheel.load(), 102.0f / 127.0f);
    EXPECT_FLOAT_EQ (engine.modAmount, 1.0f); // 0.8 wheel + 0.5 pressure, limited
}

TEST_F (EngineLoop, OnScreenWheelsThatAreNotNumbersRest)
{
    engine.blockSettings = test::drySettings (19);
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        // NaN and both infinities on the on-screen wheels count as zero, giving ratio 1 and
        // displays at 0, while the held note still renders finite, non-silent samples.
        engine.blockSettings.guiPitchWheel = bad;
        engine.blockSettings.guiModWheel = bad;
        const auto& out = h.render (512, makeMidi ({ { 0, noteOn (60) } }));
        EXPECT_EQ (engine.bendRatio, 1.0f) << bad;
        EXPECT_EQ (engine.displayPitchWheel.load(), 0.0f) << bad;
        EXPECT_EQ (engine.displayModWheel.load(), 0.0f) << bad;
        EXPECT_EQ (engine.modAmount, 0.0f) << bad;
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (0, i))) << bad << " at " << i;
        EXPECT_GT (test::peak (out), 0.0f);
    }
}

TEST_F (EngineLoop, RendersExactlyFromTheEventPosition)
{
    engine.blockSettings = test::drySettings (19); // saws, sustained
    auto& out = h.render (256, makeMidi ({ { 100, noteOn (60) } }));
    // With the note-on at sample 100 of 256, the first non-zero left sample is exactly 100, so
    // nothing of the note appears before its event.
    EXPECT_EQ (firstSound (out), 100);

    // An event at position 0 acts before the first sample.
    engine.resetState();
    EXPECT_EQ (firstSound (h.render (256, makeMidi ({ { 0, noteOn (60) } }))), 0);
}

TEST_F (EngineLoop, EventsAtOnePositionApplyInOrder)
{
    engine.blockSettings = test::drySettings (19);
    engine.blockSettings.chord = 0;
    // Note-on then note-off at the same sample: the voice starts and is released
    // with nothing rendered in between, so it ends silently at its first sample.
    auto& out = h.render (64, makeMidi ({ { 10, noteOn (60) }, { 10, noteOff (60) } }));
    EXPECT_EQ (engine.voices[0].note, 60);
    EXPECT_FALSE (engine.voices[0].active);
    EXPECT_EQ (test::peak (out), 0.0f);
}

// The next glide starts from the last key played, even across a reset.
TEST_F (EngineLoop, LastNoteFrequencyOutlivesAReset)
{
    engine.blockSettings.chord = 0;
    h.render (64, makeMidi ({ { 0, noteOn (69) } }));
    EXPECT_DOUBLE_EQ (engine.lastNoteHz, 440.0);

    // The reset waits for the next block, which also turns glide on and plays key 57 at 220 Hz.
    engine.resetRequested = true;
    engine.blockSettings.glide = 0.5f;
    h.render (1, makeMidi ({ { 0, noteOn (57) } }));
    EXPECT_DOUBLE_EQ (engine.lastNoteHz, 220.0);
    const auto& v = engine.voices[0];
    ASSERT_TRUE (v.active);
    EXPECT_DOUBLE_EQ (v.targetHz, 220.0);
    // One sample of glide from the key before the reset.
    EXPECT_NEAR (v.currentHz, 440.0 - 220.0 * v.glideCoeff, 1.0e-9);
}

TEST_F (EngineLoop, ZeroSampleBlockStillTakesKeysAndRequests)
{
    engine.releaseRequested = true;
    // Release empties the held list, so the request must be handled before the block's events for
    // key 60 to remain listed.
    h.render (0, makeMidi ({ { 0, noteOn (60) } }));
    EXPECT_FALSE (engine.releaseRequested);
    EXPECT_EQ (heldKeys(), (std::vector<int> { 60 }));
}

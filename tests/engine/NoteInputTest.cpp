/*
 * Checks, one MIDI message at a time, how notes, pedal, wheels and pressure change voices and key
 * bookkeeping in poly, mono and legato play. SetUp turns chords and glide off and selects poly, so
 * each key owns one voice unless a test changes blockSettings; heldVoices, onlyHeldVoice and stack
 * read the state back. With no block rendered, each envelope stage seen is the one the handler
 * set. Attack therefore marks a retrigger, and an unchanged stage marks a glide or no change.
 */
#include "engine/Oscillators.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <vector>

using test::controller;
using test::noteOff;
using test::noteOn;

namespace
{
constexpr int poly = 0, mono = 1, legato = 2;
constexpr int C = 60, E = 64, G = 67;

// Events go straight to handleMidiEvent, so nothing here waits for the renderer.
struct NoteInput : ::testing::Test
{
    test::EngineHarness h;
    SynthEngine& engine = *h;

    void SetUp() override
    {
        engine.blockSettings.chord = 0; // one voice per key keeps the bookkeeping readable
        engine.blockSettings.glide = 0.0f;
        engine.blockSettings.voiceMode = poly;
    }

    void send (const juce::MidiMessage& m) { engine.handleMidiEvent (m); }
    void press (int note, juce::uint8 velocity = 100) { send (noteOn (note, velocity)); }
    void lift (int note) { send (noteOff (note)); }

    // Indices of voices that are active with their key still down; released and pedal-sustained
    // voices are left out.
    std::vector<int> heldVoices() const
    {
        std::vector<int> result;
        for (int i = 0; i < SynthEngine::numVoices; ++i)
            if (engine.voices[(size_t) i].active && engine.voices[(size_t) i].keyHeld)
                result.push_back (i);
        return result;
    }

    // The single held voice, failing the test when there is not exactly one.
    const SynthVoice& onlyHeldVoice() const
    {
        const auto held = heldVoices();
        EXPECT_EQ (held.size(), 1u);
        // Falls back to voice 0 when none is held, so the returned reference stays valid after the
        // failed expectation.
        return engine.voices[(size_t) (held.empty() ? 0 : held.front())];
    }

    // Copies the first monoStackSize entries, oldest key first and the newest on top.
    std::vector<int> stack() const { return { engine.monoStack.begin(), engine.monoStack.begin() + engine.monoStackSize }; }
};

// One voice "sounds" in a stable stage so that a glide can be told from a restart.
void settle (SynthVoice& v)
{
    v.envStage = envSustain;
    v.envLevel = 0.5f;
    // Finding envLevel and noteTime still at these values later shows the voice was not restarted.
    v.noteTime = 0.25;
}
} // namespace

TEST_F (NoteInput, MonoFallsBackToHeldKeysAndRetriggersWithTheirVelocity)
{
    engine.blockSettings.voiceMode = mono;
    // Each key goes on the stack with its own velocity, and the single mono voice follows the
    // newest key.
    press (C, 40);
    press (E, 80);
    press (G, 120);
    EXPECT_EQ (stack(), (std::vector<int> { C, E, G }));
    const auto gVoice = heldVoices();
    ASSERT_EQ (gVoice.size(), 1u);
    EXPECT_EQ (engine.voices[(size_t) gVoice[0]].note, G);
    settle (engine.voices[(size_t) gVoice[0]]);

    lift (E); // not on top: only leaves the stack
    EXPECT_EQ (stack(), (std::vector<int> { C, G }));
    EXPECT_EQ (heldVoices(), gVoice);
    EXPECT_EQ (engine.voices[(size_t) gVoice[0]].envStage, envSustain);

    // Releasing the top key G falls back to C, the newest key still down. It restarts a voice from
    // zero in attack with C's stored velocity 40/127, while G's voice goes to release.
    lift (G);
    const auto& c = onlyHeldVoice();
    EXPECT_EQ (c.note, C);
    EXPECT_FLOAT_EQ (c.velocity, 40.0f / 127.0f);
    EXPECT_EQ (c.envStage, envAttack);
    EXPECT_EQ (c.envLevel, 0.0f);
    EXPECT_EQ (engine.voices[(size_t) gVoice[0]].envStage, envRelease);

    lift (C);
    EXPECT_TRUE (heldVoices().empty());
    EXPECT_EQ (engine.monoStackSize, 0);
    EXPECT_EQ (c.envStage, envRelease);
    EXPECT_TRUE (c.active);
}

TEST_F (NoteInput, LegatoGlidesBackWithoutNewAttack)
{
    engine.blockSettings.voiceMode = legato;
    engine.blockSettings.glide = 0.5f;
    press (C, 40);
    const auto first = heldVoices();
    ASSERT_EQ (first.size(), 1u);
    auto& v = engine.voices[(size_t) first[0]];

    // E and G move the one voice to the newest key instead of starting another.
    press (E, 80);
    press (G, 120);
    EXPECT_EQ (heldVoices(), first); // one voice all along
    EXPECT_EQ (v.note, G);
    EXPECT_DOUBLE_EQ (v.targetHz, osc::midiNoteToHz (G));
    EXPECT_FLOAT_EQ (v.velocity, 40.0f / 127.0f); // new velocities only go into the stack

    settle (v);
    // currentHz is placed on G as if the earlier glide had finished, so the return to C can be
    // seen starting there.
    v.currentHz = osc::midiNoteToHz (G);
    lift (E);
    lift (G);
    EXPECT_EQ (heldVoices(), first);
    EXPECT_EQ (v.note, C);
    EXPECT_DOUBLE_EQ (v.targetHz, osc::midiNoteToHz (C));
    EXPECT_DOUBLE_EQ (v.currentHz, osc::midiNoteToHz (G)); // glides from where it is
    // A glideCoeff below 1 means each sample covers only part of the distance, unlike the jump
    // seen with glide off.
    EXPECT_LT (v.glideCoeff, 1.0f);
    EXPECT_EQ (v.envStage, envSustain);
    EXPECT_EQ (v.envLevel, 0.5f);
    EXPECT_EQ (v.noteTime, 0.25);
    EXPECT_DOUBLE_EQ (engine.lastNoteHz, osc::midiNoteToHz (C));

    lift (C);
    EXPECT_TRUE (heldVoices().empty());
    EXPECT_EQ (v.envStage, envRelease);
}

TEST_F (NoteInput, LegatoChordKeepsItsIntervalsAndGlideOffJumps)
{
    engine.blockSettings.voiceMode = legato;
    engine.blockSettings.chord = 2; // FIFTH {0, 7, 12}
    engine.blockSettings.glide = 0.001f; // counts as off
    press (C);
    press (E);
    const auto held = heldVoices();
    ASSERT_EQ (held.size(), 3u);
    for (int i : held)
    {
        const auto& v = engine.voices[(size_t) i];
        // Each chord voice targets E shifted by its interval in semitones. For example, interval 7
        // multiplies E's frequency by 2^(7/12), about 1.498.
        const double want = osc::midiNoteToHz (E) * std::exp2 (v.interval / 12.0);
        EXPECT_EQ (v.note, E);
        EXPECT_DOUBLE_EQ (v.targetHz, want);
        EXPECT_DOUBLE_EQ (v.currentHz, want);
        // glideCoeff 1 covers the whole distance in one step, so currentHz already equals the
        // target.
        EXPECT_EQ (v.glideCoeff, 1.0f);
    }
}

TEST_F (NoteInput, MonoWithPedalKeepsOldVoicesSustainedUntilPedalLifts)
{
    engine.blockSettings.voiceMode = mono;
    send (controller (64, 127));
    press (C);
    const int c = heldVoices().at (0);
    press (E);
    // A new key cuts the held voice into release even with the pedal down.
    EXPECT_EQ (engine.voices[(size_t) c].envStage, envRelease);
    EXPECT_FALSE (engine.voices[(size_t) c].sustained);

    const int e = heldVoices().at (0);
    // E and G are settled so that E's retrigger shows as attack and G's voice can be seen kept in
    // sustain.
    settle (engine.voices[(size_t) e]);
    press (G);
    const int g = heldVoices().at (0);
    settle (engine.voices[(size_t) g]);
    lift (G); // E retriggers; G's voice is only sustained
    EXPECT_EQ (onlyHeldVoice().note, E);
    EXPECT_EQ (onlyHeldVoice().envStage, envAttack);
    EXPECT_TRUE (engine.voices[(size_t) g].sustained);
    EXPECT_EQ (engine.voices[(size_t) g].envStage, envSustain);

    // Pedal up moves G's sustained voice into release.
    send (controller (64, 0));
    EXPECT_FALSE (engine.sustainPedalDown);
    EXPECT_FALSE (engine.voices[(size_t) g].sustained);
    EXPECT_EQ (engine.voices[(size_t) g].envStage, envRelease);
    EXPECT_EQ (onlyHeldVoice().note, E); // the held key is not touched by the pedal
}

TEST_F (NoteInput, PedalThresholdAndPolySustain)
{
    struct Case
    {
        int value;
        bool down;
    };
    // Values of 64 and up count as down and 63 or below as up, judged afresh on each message.
    for (const Case c : { Case { 64, true }, Case { 63, false }, Case { 127, true }, Case { 0, false } })
    {
        send (juce::MidiMessage::controllerEvent (7, 64, c.value)); // any channel
        EXPECT_EQ (engine.sustainPedalDown, c.down) << "value " << c.value;
    }

    // With the pedal down, lifting a key only clears keyHeld and marks the voice sustained.
    send (controller (64, 100));
    press (C);
    lift (C);
    const auto& v = engine.voices[0];
    EXPECT_TRUE (v.sustained);
    EXPECT_FALSE (v.keyHeld);
    EXPECT_EQ (v.envStage, envAttack); // envelope runs on
    // 63 is below the threshold, so this is pedal up and the sustained voice goes to release.
    send (controller (64, 63));
    EXPECT_FALSE (v.sustained);
    EXPECT_EQ (v.envStage, envRelease);
}

TEST_F (NoteInput, SeventeenthKeyDropsTheOldest)
{
    engine.blockSettings.voiceMode = mono;
    // Keys 40 to 56 with velocities 10 to 26: the 17th press drops key 40, leaving 41 to 56 with
    // 41's velocity 11/127 at the bottom.
    for (int k = 0; k < 17; ++k)
        press (40 + k, (juce::uint8) (10 + k));
    EXPECT_EQ (engine.monoStackSize, SynthEngine::maxHeldKeys);
    EXPECT_EQ (engine.monoStack[0], 41);
    EXPECT_EQ (engine.monoStack[15], 56);
    EXPECT_FLOAT_EQ (engine.monoVelocities[0], 11.0f / 127.0f);

    lift (40); // dropped: changes nothing
    EXPECT_EQ (engine.monoStackSize, 16);
    EXPECT_EQ (onlyHeldVoice().note, 56);

    // Pressing a stacked key again moves it to the top, once, and drops nobody.
    press (45, 99);
    // 45 sat at index 4. Removing it shifts 46 to 56 down one place and puts 45 at index 15, so
    // the size stays 16.
    EXPECT_EQ (engine.monoStackSize, 16);
    EXPECT_EQ (engine.monoStack[0], 41);
    EXPECT_EQ (engine.monoStack[15], 45);
    EXPECT_EQ (engine.monoStack[4], 46);
    EXPECT_EQ (onlyHeldVoice().note, 45);
}

TEST_F (NoteInput, VelocityZeroNoteOnAndNoteOffWithVelocityRelease)
{
    for (const int mode : { poly, mono, legato })
    {
        engine.resetState();
        engine.blockSettings.voiceMode = mode;
        press (C);
        // A note-on with velocity 0 counts as a release.
        send (juce::MidiMessage::noteOn (3, C, (juce::uint8) 0));
        EXPECT_TRUE (heldVoices().empty()) << "mode " << mode;
        EXPECT_EQ (engine.voices[0].envStage, envRelease) << "mode " << mode;

        press (E);
        // A note-off carrying a release velocity of 90 releases just the same, and in mono also
        // empties the stack.
        send (juce::MidiMessage::noteOff (9, E, (juce::uint8) 90));
        EXPECT_TRUE (heldVoices().empty()) << "mode " << mode;
        EXPECT_EQ (engine.monoStackSize, 0) << "mode " << mode;
    }
}

TEST_F (NoteInput, PolyRestrikeAddsVoicesBesideTheOldOnes)
{
    press (C);
    settle (engine.voices[0]);
    // Striking C again while voice 0 still holds it takes voice 1 and leaves voice 0's envelope in
    // sustain.
    press (C);
    EXPECT_EQ (heldVoices(), (std::vector<int> { 0, 1 }));
    EXPECT_EQ (engine.voices[0].envStage, envSustain);
    EXPECT_TRUE (stack().empty()); // POLY does not fill the stack
    lift (C);
    EXPECT_TRUE (heldVoices().empty());
}

TEST_F (NoteInput, WheelAndPressureValues)
{
    struct Bend
    {
        juce::uint8 lsb, msb;
        float expected;
    };
    // The bend is (msb * 128 + lsb - 8192) / 8192. So 0x40,0x00 gives 8192 (centre, 0); 0,0 gives
    // -1; 0x7f,0x7f gives 16383 (8191/8192); 0x01,0x40 gives 8193 (1/8192).
    for (const Bend b : { Bend { 0x00, 0x40, 0.0f }, Bend { 0x00, 0x00, -1.0f }, Bend { 0x7f, 0x7f, 8191.0f / 8192.0f },
                          Bend { 0x01, 0x40, 1.0f / 8192.0f } })
    {
        send (juce::MidiMessage (0xe5, b.lsb, b.msb));
        EXPECT_EQ (engine.midiPitchWheel, b.expected) << int (b.lsb) << " " << int (b.msb);
    }

    // Mod wheel CC 1 is divided by 127, so 127 gives 1 and 0 gives 0.
    send (controller (1, 127));
    EXPECT_EQ (engine.midiModWheel, 1.0f);
    send (controller (1, 0));
    EXPECT_EQ (engine.midiModWheel, 0.0f);

    // One shared pressure value: channel or key pressure, whichever came last.
    send (juce::MidiMessage::channelPressureChange (2, 127));
    EXPECT_EQ (engine.midiPressure, 1.0f);
    send (juce::MidiMessage::aftertouchChange (5, 30, 64));
    EXPECT_FLOAT_EQ (engine.midiPressure, 64.0f / 127.0f);
    send (juce::MidiMessage::aftertouchChange (1, 90, 0));
    EXPECT_EQ (engine.midiPressure, 0.0f);

    // Unrelated messages touch nothing.
    press (C);
    const auto before = engine.voices[0].envStage;
    send (controller (7, 10));
    send (juce::MidiMessage::programChange (1, 5));
    send (juce::MidiMessage::createSysExMessage ("\x01\x02", 2));
    // The wheel still holds 1/8192 from the last bend above.
    EXPECT_EQ (engine.midiPitchWheel, 1.0f / 8192.0f);
    EXPECT_EQ (engine.midiModWheel, 0.0f);
    EXPECT_EQ (engine.midiPressure, 0.0f);
    EXPECT_EQ (engine.voices[0].envStage, before);
    EXPECT_EQ (heldVoices().size(), 1u);
}

TEST_F (NoteInput, AllNotesAndAllSoundOffReleaseWithoutCutting)
{
    for (const int number : { 120, 123 })
    {
        engine.resetState();
        engine.blockSettings.voiceMode = mono;
        // In mono, E takes over from C, whose voice goes to release. Then the pedal goes down and
        // a poly G is pressed and lifted, leaving voices that are releasing, key-held and
        // pedal-sustained.
        press (C);
        press (E);
        send (controller (64, 127));
        engine.blockSettings.voiceMode = poly;
        press (G);
        lift (G); // sustained by the pedal

        send (juce::MidiMessage::controllerEvent (11, number, 0));
        for (int i = 0; i < 3; ++i)
        {
            const auto& v = engine.voices[(size_t) i];
            EXPECT_TRUE (v.active) << number;
            EXPECT_FALSE (v.keyHeld) << number;
            EXPECT_FALSE (v.sustained) << number;
            EXPECT_EQ (v.envStage, envRelease) << number;
        }
        EXPECT_EQ (engine.monoStackSize, 0) << number;
        EXPECT_TRUE (engine.sustainPedalDown) << number;
    }
}

TEST_F (NoteInput, AfterAllNotesOffMonoStartsFreshAndGlidesFromLastNote)
{
    engine.blockSettings.voiceMode = mono;
    engine.blockSettings.glide = 0.4f;
    press (C);
    settle (engine.voices[0]);
    // CC 123 releases C's voice and empties the stack, so E is a fresh start on another voice
    // rather than a move of the old one.
    send (controller (123, 0));
    press (E);
    const auto& v = onlyHeldVoice();
    EXPECT_NE (&v, &engine.voices[0]);
    EXPECT_EQ (v.envStage, envAttack);
    // The glide starts from C's frequency, the last note played, even though that voice was
    // released.
    EXPECT_DOUBLE_EQ (v.currentHz, osc::midiNoteToHz (C));
    EXPECT_DOUBLE_EQ (v.targetHz, osc::midiNoteToHz (E));
}

// Keys pressed in one mode and released in another must not leave voices hanging
// or bring back keys that are no longer down.
TEST_F (NoteInput, SwitchingModesWithKeysDownLeavesNothingStuck)
{
    press (C); // POLY
    engine.blockSettings.voiceMode = mono;
    // A key pressed in poly is released even though mono is now selected.
    lift (C);
    EXPECT_TRUE (heldVoices().empty());

    press (E); // MONO: stacked
    engine.blockSettings.voiceMode = poly;
    // Lifted in poly, E still leaves the stack, so releasing G later finds nothing to fall back
    // to.
    lift (E);
    EXPECT_TRUE (stack().empty());
    engine.blockSettings.voiceMode = mono;
    press (G);
    lift (G);
    EXPECT_TRUE (heldVoices().empty()); // E is not brought back
}

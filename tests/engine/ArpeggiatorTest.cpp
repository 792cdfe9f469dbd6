/*
 * Tests the engine's arpeggiator and its latch filter by driving a harness block by block and
 * comparing the MIDI events the routing leaves in the engine's block event list. The Arp fixture
 * keeps an absolute sample clock and moves the host position after each block, so events from many
 * blocks can be compared at absolute positions. Events become Ev records and are filtered by
 * status or reduced to positions or notes before comparison. Some tests go through render; others
 * call arpAddNote, runArpClock or rebuildArpSequence on a fresh harness so the clock, gate and
 * sequence are checked alone. Tables of pattern, gate and tempo cases are run one case at a time.
 */
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

using test::controller;
using test::makeMidi;
using test::noteOff;
using test::noteOn;

namespace
{
// Whole status bytes for channel 1; an event on another channel matches none of these filters.
constexpr int noteOnStatus = 0x90;
constexpr int noteOffStatus = 0x80;
constexpr int controllerStatus = 0xb0;

// One routed MIDI event: sample position (absolute once eventsOf adds an offset), status byte and
// two data bytes, with -1 for a byte the message does not have.
struct Ev
{
    int pos;
    int status;
    int data1;
    int data2;

    // Lets gtest compare vectors of events with EXPECT_EQ; all four fields must match.
    bool operator== (const Ev& o) const
    {
        return pos == o.pos && status == o.status && data1 == o.data1 && data2 == o.data2;
    }
};

// Found by gtest through argument-dependent lookup, so a failed comparison prints each event
// readably; std::dec restores decimal output after the hex status.
void PrintTo (const Ev& e, std::ostream* os)
{
    *os << "{" << e.pos << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2 << "}";
}

// Expected-event builders: a note-off always carries velocity 0, and allNotesOff is controller 123
// with value 0.
Ev on (int pos, int note, int velocity = 100) { return { pos, noteOnStatus, note, velocity }; }
Ev off (int pos, int note) { return { pos, noteOffStatus, note, 0 }; }
Ev allNotesOff (int pos) { return { pos, controllerStatus, 123, 0 }; }

std::vector<Ev> eventsOf (const juce::MidiBuffer& buffer, int offset = 0)
{
    std::vector<Ev> out;
    // samplePosition is relative to the block; the offset turns it into the fixture's absolute
    // clock.
    for (const auto meta : buffer)
        out.push_back ({ meta.samplePosition + offset, meta.data[0], meta.numBytes > 1 ? meta.data[1] : -1,
                         meta.numBytes > 2 ? meta.data[2] : -1 });
    return out;
}

// Keeps order, so positions and notes of the filtered list stay in time order.
std::vector<Ev> only (const std::vector<Ev>& events, int status)
{
    std::vector<Ev> out;
    std::copy_if (events.begin(), events.end(), std::back_inserter (out), [status] (const Ev& e) { return e.status == status; });
    return out;
}

std::vector<int> positions (const std::vector<Ev>& events)
{
    std::vector<int> out;
    for (const auto& e : events)
        out.push_back (e.pos);
    return out;
}

std::vector<int> notes (const std::vector<Ev>& events)
{
    std::vector<int> out;
    for (const auto& e : events)
        out.push_back (e.data1);
    return out;
}

// Drives the block loop itself, block by block: pre-pass, routing and voices, as the
// processor calls it. What the routing handed to the voices is read from the block's
// event list, which keeps it until the next block starts.
struct Arp : ::testing::Test
{
    // 48 kHz and 512-sample blocks, which the sample counts in the tests below assume.
    test::EngineHarness h { 48000.0, 512 };
    SynthEngine& engine = *h;
    BlockSettings& settings = engine.blockSettings;
    // Absolute sample of the next block's first sample; block() adds each block's length after
    // reading its events.
    int clock = 0;

    // At 120 BPM an eighth lasts 0.25 s, so steps are 12000 samples apart and a 0.6 gate ends each
    // note 7200 samples after it starts.
    Arp()
    {
        settings.arpOn = true;
        settings.arpTempo = 120.0f;
        settings.arpRate = 1; // 1/8: half a beat
        settings.arpOctaves = 1;
        settings.arpGate = 0.6f;
    }

    // One block of n samples; returns its routed events at absolute sample positions.
    std::vector<Ev> block (int n, const juce::MidiBuffer& midi = {})
    {
        // The events are read after render, while blockEvents still holds this block's routing.
        h.render (n, midi);
        auto events = eventsOf (engine.blockEvents, clock);
        clock += n;
        // Moves the host position by the beats the block lasted, as a playing host would; for 512
        // samples at 120 BPM that is 512 × 2 / 48000 ≈ 0.0213 beats.
        settings.hostPpq += n * (double) settings.hostBpm / 60.0 / engine.sampleRate;
        return events;
    }

    // Splits total into blocks of blockSize with a shorter last one, e.g. 36000 gives 70 blocks of
    // 512 and one of 160; firstMidi goes only into the first block.
    std::vector<Ev> run (int total, const juce::MidiBuffer& firstMidi = {}, int blockSize = 512)
    {
        std::vector<Ev> all;
        for (int done = 0; done < total; done += blockSize)
        {
            auto events = block (std::min (blockSize, total - done), done == 0 ? firstMidi : juce::MidiBuffer {});
            all.insert (all.end(), events.begin(), events.end());
        }
        return all;
    }

    // Only the first arpSequenceLength entries are live; later entries may hold old steps.
    std::vector<int> sequence() const
    {
        return { engine.arpSequence.begin(), engine.arpSequence.begin() + engine.arpSequenceLength };
    }
};

// All keys land at one sample position, so the pattern starts from the whole chord.
juce::MidiBuffer pressAll (std::initializer_list<int> keys, int position = 0)
{
    juce::MidiBuffer midi;
    for (int k : keys)
        midi.addEvent (noteOn (k), position);
    return midi;
}

// ---------------------------------------------------------------------------------
// Patterns

struct PatternCase
{
    const char* name;
    // The engine's arpMode number; the case names below say which pattern each number plays.
    int mode;
    std::vector<int> pressed;
    std::vector<int> expected; // the first steps played
};

struct ArpPattern : Arp, ::testing::WithParamInterface<PatternCase>
{
};

// Gate 1.0 makes the steps legato, so each note-off sits directly before the next note-on.
TEST_P (ArpPattern, PlaysTheStepsInOrderOverTwoOctaves)
{
    const auto& c = GetParam();
    settings.arpMode = c.mode;
    settings.arpOctaves = 2;
    // 1/32 is an eighth of a beat: 0.0625 s at 120 BPM, 3000 samples.
    settings.arpRate = 5; // 1/32: 3000 samples at 120 BPM
    settings.arpGate = 1.0f;

    juce::MidiBuffer midi;
    for (size_t i = 0; i < c.pressed.size(); ++i)
        midi.addEvent (noteOn (c.pressed[i]), (int) i * 10);

    // Exactly expected.size() steps fit: with eight steps the last starts at 21000 and ends after
    // 24000, beyond the run.
    const auto events = run (3000 * (int) c.expected.size(), midi);
    const auto ons = only (events, noteOnStatus);
    EXPECT_EQ (notes (ons), c.expected);
    for (const auto& e : ons)
        EXPECT_EQ (e.data2, 100);

    // Legato: every step after the first ends the previous one at the same sample, just before.
    ASSERT_EQ (events.size(), 2 * ons.size() - 1);
    // Events alternate on, off, on, ...: the off at odd index 2i-1 ends step i-1 at step i's
    // position.
    for (size_t i = 1; i < ons.size(); ++i)
        EXPECT_EQ (events[2 * i - 1], off (ons[i].pos, ons[i - 1].data1));
}

// UpDown does not repeat its ends (60 to 79 and back to 64, a cycle of ten); a key of 120 has no
// upper octave since 132 exceeds 127, so only 120 repeats.
INSTANTIATE_TEST_SUITE_P (
    ArpModes,
    ArpPattern,
    ::testing::Values (
        PatternCase { "Up", 0, { 60, 64, 67 }, { 60, 64, 67, 72, 76, 79, 60, 64 } },
        PatternCase { "UpFromUnsortedPresses", 0, { 67, 60, 64 }, { 60, 64, 67, 72, 76, 79, 60 } },
        PatternCase { "Down", 1, { 60, 64, 67 }, { 79, 76, 72, 67, 64, 60, 79 } },
        PatternCase { "UpDown", 2, { 60, 64, 67 }, { 60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64 } },
        PatternCase { "DownUp", 3, { 60, 64, 67 }, { 79, 76, 72, 67, 64, 60, 64, 67, 72, 76, 79, 76 } },
        PatternCase { "Played", 5, { 67, 60, 64 }, { 67, 60, 64, 79, 72, 76, 67 } },
        PatternCase { "UpDownOfTwoStepsAlternates", 2, { 60 }, { 60, 72, 60, 72, 60 } },
        PatternCase { "HighKeyLeavesOutStepsAbove127", 0, { 120 }, { 120, 120, 120 } }),
    [] (const auto& param) { return std::string (param.param.name); });

// Octaves are clamped to 1..4: 0 plays as 1 (two steps) and 9 as 4 (eight steps); the lower key 50
// comes first though added second.
TEST_F (Arp, OctavesAreLimitedToOneToFour)
{
    for (auto [octaves, length] : { std::pair { 0, 2 }, { 1, 2 }, { 3, 6 }, { 4, 8 }, { 9, 8 } })
    {
        settings.arpOctaves = octaves;
        engine.numArpNotes = 2;
        engine.arpNotes[0] = { 60, 1.0f };
        engine.arpNotes[1] = { 50, 1.0f };
        engine.rebuildArpSequence();
        EXPECT_EQ (engine.arpSequenceLength, length) << "octaves " << octaves;
        EXPECT_EQ (engine.arpSequence[0], 50);
    }
}

// 16 keys × 4 octaves is exactly 64 steps; the last is the top key three octaves up, 45 + 36.
TEST_F (Arp, SixteenKeysOverFourOctavesFillAllSixtyFourSteps)
{
    settings.arpOctaves = 4;
    run (512, pressAll ({ 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45 }));
    ASSERT_EQ (engine.arpSequenceLength, SynthEngine::maxArpSteps);
    EXPECT_EQ (engine.arpSequence[63], 45 + 36);
}

// Mode 4 draws steps at random; 200 steps at 3000 samples each fit 200 note-ons in the run.
TEST_F (Arp, RandomPicksOnlyStepsOfTheSequence)
{
    settings.arpMode = 4;
    settings.arpOctaves = 2;
    settings.arpRate = 5;
    const auto ons = only (run (3000 * 200, pressAll ({ 67, 60, 64 })), noteOnStatus);
    ASSERT_EQ (ons.size(), 200u);

    const std::set<int> allowed { 60, 64, 67, 72, 76, 79 };
    std::set<int> seen;
    for (const auto& e : ons)
    {
        EXPECT_TRUE (allowed.count (e.data1)) << e.data1;
        seen.insert (e.data1);
    }
    EXPECT_EQ (seen, allowed); // 200 uniform draws from 6 miss one with odds of ~1e-15
    EXPECT_EQ (sequence(), (std::vector<int> { 67, 60, 64, 79, 72, 76 })); // keeps the order of adding
}

// The sequence is rebuilt from the settings in each block while keys stay held, without a new
// press.
TEST_F (Arp, PatternFollowsModeAndOctaveChangesWhileKeysAreHeld)
{
    run (512, pressAll ({ 64, 60 }));
    EXPECT_EQ (sequence(), (std::vector<int> { 60, 64 }));

    settings.arpOctaves = 2;
    block (512);
    EXPECT_EQ (sequence(), (std::vector<int> { 60, 64, 72, 76 }));

    settings.arpMode = 1;
    block (512);
    EXPECT_EQ (sequence(), (std::vector<int> { 76, 72, 64, 60 }));
}

// ---------------------------------------------------------------------------------
// Clock and gate

TEST_F (Arp, StepsAndGatesAtOneTwentyBpm)
{
    // The key pressed at sample 300 still starts the first step at the block's first sample; offs
    // fall 0.6 × 12000 = 7200 after each on.
    const auto events = run (36000, pressAll ({ 60 }, 300));
    EXPECT_EQ (positions (only (events, noteOnStatus)), (std::vector<int> { 0, 12000, 24000 }));
    EXPECT_EQ (positions (only (events, noteOffStatus)), (std::vector<int> { 7200, 19200, 31200 }));
}

struct GateCase
{
    // Gate as a share of the 12000-sample step.
    float gate;
    int gateSamples; // 0: legato
};

TEST_F (Arp, GateLengthsInSamples)
{
    // Gates below 0.05 are held at 600 samples (0.05 × 12000); from 0.98 on the step is legato;
    // 0.97 gives 11640.
    const GateCase cases[] { { 0.6f, 7200 }, { 0.0f, 600 }, { 0.04f, 600 },  { 0.05f, 600 }, { 0.5f, 6000 },
                             { 0.97f, 11640 }, { 0.98f, 0 }, { 1.0f, 0 },     { 1.5f, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "gate " << c.gate);
        // A fresh harness per case, so one gate's sounding note and clock do not carry into the
        // next.
        test::EngineHarness fresh { 48000.0, 512 };
        fresh->blockSettings = settings;
        fresh->blockSettings.arpGate = c.gate;
        fresh->arpAddNote (60, 1.0f);
        fresh->arpAddNote (64, 1.0f);
        fresh->runArpClock (fresh->blockEvents, 24001);

        const auto events = eventsOf (fresh->blockEvents);
        // Velocity 1.0 plays as 127; 24001 samples reach the third step at 24000.
        if (c.gateSamples > 0)
            EXPECT_EQ (events, (std::vector<Ev> { on (0, 60, 127), off (c.gateSamples, 60), on (12000, 64, 127),
                                                  off (12000 + c.gateSamples, 64), on (24000, 60, 127) }));
        else
            EXPECT_EQ (events, (std::vector<Ev> { on (0, 60, 127), off (12000, 60), on (12000, 64, 127),
                                                  off (24000, 64), on (24000, 60, 127) }));
    }
}

TEST_F (Arp, FreeRunningStepsCarryTheFractionAndNeverDrift)
{
    settings.arpTempo = 130.0f; // 11076.92 samples per eighth
    const auto ons = positions (only (run (13 * 11077 + 10, pressAll ({ 60 })), noteOnStatus));
    ASSERT_GE (ons.size(), 14u);
    // Free-running steps of 11076.923 samples carry the fraction, so gaps are 11076 or 11077 and
    // 13 gaps add up to 144000 exactly.
    for (size_t i = 1; i < ons.size(); ++i)
        EXPECT_TRUE (ons[i] - ons[i - 1] == 11076 || ons[i] - ons[i - 1] == 11077) << i;
    EXPECT_NEAR (ons[13], 144000, 1); // 13 steps are exactly 3 beats
}

TEST_F (Arp, FirstStepAfterARestartIsAtSampleZeroAtAnyTempo)
{
    // Tempos where the step length minus one sample's beats, plus it again, rounds
    // below the step length.
    settings.arpRate = 4;
    // Each tempo restarts the clock by hand: restart flag set, events, sequence, notes and
    // sounding note cleared, then one key and 16 samples.
    for (float tempo : { 181.46f, 208.84f, 120.0f, 40.0f })
    {
        settings.arpTempo = tempo;
        engine.arpRestart = true;
        engine.blockEvents.clear();
        engine.arpSequenceLength = 0;
        engine.numArpNotes = 0;
        engine.arpSoundingNote = -1;
        engine.arpAddNote (60, 1.0f);
        engine.runArpClock (engine.blockEvents, 16);
        const auto events = eventsOf (engine.blockEvents);
        ASSERT_FALSE (events.empty()) << tempo;
        EXPECT_EQ (events.front(), on (0, 60, 127)) << tempo;
    }
}

// One tempo case: the arp's own tempo, the host's state and position, and the expected note-on
// positions.
struct TempoCase
{
    const char* what;
    float arpTempo;
    float hostBpm;
    bool hasHostPpq;
    bool hostPlaying;
    double hostPpq;
    std::vector<int> steps;
};

// With arpTempo 39 these cases take their tempo from the host: 90 BPM gives 16000-sample eighths
// and the 100 BPM fallback 14400; host-locked from 0.25 beats, the next half beat is 8000 samples
// away, then 16000 more.
TEST_F (Arp, TempoSourceAndFallbacks)
{
    const TempoCase cases[] {
        { "own tempo beats a playing host", 150.0f, 90.0f, true, true, 0.25, { 0, 9600, 19200 } },
        { "host stopped: free-running at its tempo", 39.0f, 90.0f, true, false, 0.25, { 0, 16000, 32000 } },
        { "host playing without a position", 39.0f, 90.0f, false, true, 0.25, { 0, 16000, 32000 } },
        { "no tempo at all: 100 BPM", 39.0f, 0.0f, true, true, 0.25, { 0, 14400, 28800 } },
        { "host-locked: steps on the host's half beats", 39.0f, 90.0f, true, true, 0.25, { 0, 8000, 24000 } },
        // A host tempo that is not a usable number counts as none: 100 BPM, free-running.
        { "host tempo not a number", 39.0f, std::numeric_limits<float>::quiet_NaN(), true, true, 0.25, { 0, 14400, 28800 } },
        { "infinite host tempo", 39.0f, std::numeric_limits<float>::infinity(), true, true, 0.25, { 0, 14400, 28800 } },
        { "negative host tempo", 39.0f, -90.0f, true, true, 0.25, { 0, 14400, 28800 } },
        { "host tempo below 1 BPM", 39.0f, 1.0e-30f, true, true, 0.25, { 0, 14400, 28800 } },
        { "host position not a number", 39.0f, 90.0f, true, true, std::numeric_limits<double>::quiet_NaN(), { 0, 16000, 32000 } },
        { "host position beyond any song", 39.0f, 90.0f, true, true, 1.0e300, { 0, 16000, 32000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::EngineHarness fresh { 48000.0, 512 };
        auto& s = fresh->blockSettings;
        s = settings;
        s.arpTempo = c.arpTempo;
        s.hostBpm = c.hostBpm;
        s.hasHostPpq = c.hasHostPpq;
        s.hostPlaying = c.hostPlaying;
        s.hostPpq = c.hostPpq;
        fresh->arpAddNote (60, 1.0f);
        // One sample past the last expected step, so it is included and nothing after it.
        fresh->runArpClock (fresh->blockEvents, c.steps.back() + 1);
        EXPECT_EQ (positions (only (eventsOf (fresh->blockEvents), noteOnStatus)), c.steps);
    }
}

// Host playing at 120 BPM with a position, so steps lock to the host's half beats.
struct ArpHostLocked : Arp
{
    ArpHostLocked()
    {
        settings.arpTempo = 39.0f;
        settings.hostBpm = 120.0f;
        settings.hasHostPpq = true;
        settings.hostPlaying = true;
    }
};

// Position 1.0 in half-beat steps is step 2, played at once.
TEST_F (ArpHostLocked, StepNumberComesFromTheHostPosition)
{
    settings.hostPpq = 1.0;
    engine.arpAddNote (60, 1.0f);
    engine.runArpClock (engine.blockEvents, 512);
    EXPECT_EQ (eventsOf (engine.blockEvents), (std::vector<Ev> { on (0, 60, 127) }));
    EXPECT_EQ (engine.arpLastHostStep, 2);

    // The same step again plays nothing; the next one falls on position 1.5.
    engine.blockEvents.clear();
    // runArpClock does not move hostPpq, so step 2 repeats; step 3 at 1.5 beats is 0.5 beats =
    // 12000 samples on.
    engine.runArpClock (engine.blockEvents, 12001);
    EXPECT_EQ (positions (only (eventsOf (engine.blockEvents), noteOnStatus)), (std::vector<int> { 12000 }));
    EXPECT_EQ (engine.arpLastHostStep, 3);
}

TEST_F (ArpHostLocked, RestartBeforeZeroWaitsForPositionZero)
{
    // 0.4 beats before zero is 0.2 s = 9600 samples at 120 BPM; block() advances hostPpq until
    // zero is reached.
    settings.hostPpq = -0.4;
    const auto events = run (9600 + 12000 + 1, pressAll ({ 60 }));
    EXPECT_EQ (positions (only (events, noteOnStatus)), (std::vector<int> { 9600, 21600 }));
    EXPECT_EQ (positions (only (events, noteOffStatus)), (std::vector<int> { 9600 + 7200 }));
}

TEST_F (ArpHostLocked, HostJumpPlaysAtOnceAndFollowingStepsLockToTheNewPosition)
{
    settings.hostPpq = 0.0;
    run (2048, pressAll ({ 60, 64 }));
    // 10.3 beats in half-beat steps is 20.6, inside step 20; only 60 played before the jump, so 64
    // sounds next.
    settings.hostPpq = 10.3; // mid-step 20
    const auto events = block (512);
    EXPECT_EQ (only (events, noteOnStatus), (std::vector<Ev> { on (2048, 64) }));
    // Step 21 starts at 10.5 beats, 0.2 beats = 4800 samples after the jump.
    const auto later = only (run (5000), noteOnStatus);
    ASSERT_EQ (later.size(), 1u);
    EXPECT_NEAR (later[0].pos, 2048 + 4800, 1);
}

// ---------------------------------------------------------------------------------
// Routing with the arpeggiator on

TEST_F (Arp, KeysFeedThePatternAndOtherEventsPassAtTheirPositions)
{
    // The note-ons at 100 and 300 feed the pattern and are not passed on; the first step plays 60
    // with its key's velocity 127 at sample 0.
    const auto events = block (512, makeMidi ({ { 0, controller (1, 64) }, { 100, noteOn (60, 127) },
                                                { 200, controller (7, 90) }, { 300, noteOn (64, 64) } }));
    EXPECT_EQ (events, (std::vector<Ev> { { 0, controllerStatus, 1, 64 }, on (0, 60, 127), { 200, controllerStatus, 7, 90 } }));
    EXPECT_EQ (engine.numArpKeysDown, 2);
    EXPECT_EQ (sequence(), (std::vector<int> { 60, 64 }));
    // The key velocity is kept as a 0..1 share of 127.
    EXPECT_EQ (engine.arpSequenceVelocities[1], 64.0f / 127.0f);
}

TEST_F (Arp, ReleasingTheLastKeyEndsTheStepAtZeroWithoutLatch)
{
    // After 4096 samples the first step, 60, still sounds (its gate ends at 7200).
    run (4096, pressAll ({ 60, 64 }));
    auto events = block (512, makeMidi ({ { 100, noteOff (60) } }));
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (sequence(), (std::vector<int> { 64 }));

    // Releasing the last key ends the sounding 60 at the block's first sample, 4608, not at the
    // release at 300.
    events = block (512, makeMidi ({ { 300, noteOff (64) } }));
    EXPECT_EQ (events, (std::vector<Ev> { off (4608, 60) }));
    EXPECT_EQ (engine.arpSequenceLength, 0);
    EXPECT_EQ (engine.numArpNotes, 0);
    EXPECT_EQ (engine.arpSoundingNote, -1);
    EXPECT_TRUE (engine.arpRestart);

    // A new key restarts the clock at the block's first sample.
    events = block (512, makeMidi ({ { 400, noteOn (67) } }));
    EXPECT_EQ (events, (std::vector<Ev> { on (5120, 67) }));
}

TEST_F (Arp, LatchKeepsReleasedKeysUntilTheNextFreshPress)
{
    settings.arpLatch = true;
    run (1024, pressAll ({ 60, 64 }));
    block (512, makeMidi ({ { 10, noteOff (60) }, { 20, noteOff (64) } }));
    EXPECT_EQ (engine.numArpKeysDown, 0);
    EXPECT_EQ (sequence(), (std::vector<int> { 60, 64 }));
    EXPECT_FALSE (only (run (24000), noteOnStatus).empty()); // still playing

    // With no key down, this press is fresh and replaces the latched pattern; the two keys are
    // sorted to 55, 67.
    block (512, makeMidi ({ { 50, noteOn (67) }, { 60, noteOn (55) } }));
    EXPECT_EQ (sequence(), (std::vector<int> { 55, 67 }));

    // Latch switched off with no key down: the pattern empties.
    block (512, makeMidi ({ { 0, noteOff (67) }, { 0, noteOff (55) } }));
    // Latched: the released keys stay in the pattern until the latch is switched off.
    EXPECT_EQ (engine.arpSequenceLength, 2);
    settings.arpLatch = false;
    block (512);
    EXPECT_EQ (engine.arpSequenceLength, 0);
}

// A host's stop or panic ends the pattern, latched or not: the sounding step's note-off
// goes just before the controller, and the next key starts afresh from the block's start.
TEST_F (Arp, AllNotesOrSoundOffEndsThePatternAndTheNextKeyStartsAfresh)
{
    // Every combination of latch and controller (123 all notes off, 120 all sound off); resetState
    // and clock = 0 start each from scratch.
    for (const bool latch : { false, true })
        for (const int number : { 123, 120 })
        {
            SCOPED_TRACE (testing::Message() << (latch ? "latched, " : "") << "controller " << number);
            engine.resetState();
            clock = 0;
            settings.arpLatch = latch;
            run (4096, pressAll ({ 60, 64 }));
            if (latch)
                block (512, makeMidi ({ { 0, noteOff (60) }, { 0, noteOff (64) } }));
            // With latch the keys were released but the step still sounds, so both paths end on a
            // sounding note.
            const int sounding = engine.arpSoundingNote;
            ASSERT_GE (sounding, 0);

            const int at = clock + 100;
            const auto events = block (512, makeMidi ({ { 100, controller (number, 0) } }));
            EXPECT_EQ (events, (std::vector<Ev> { off (at, sounding), { at, controllerStatus, number, 0 } }));
            EXPECT_EQ (engine.arpSequenceLength, 0);
            EXPECT_EQ (engine.numArpKeysDown, 0);
            // Both keys down and pattern are cleared, so no step plays on.
            EXPECT_TRUE (only (run (24000), noteOnStatus).empty()) << "nothing plays on";

            const int next = clock;
            EXPECT_EQ (block (512, makeMidi ({ { 300, noteOn (67) } })), (std::vector<Ev> { on (next, 67) }));

            // A loop's wrap: the controller, then at once the notes the loop starts with.
            // The fresh pattern starts there, after the controller, not at the block's start
            // where the controller would cut its first step short.
            const int wrap = clock + 200;
            const auto wrapped = block (512, makeMidi ({ { 200, controller (number, 0) }, { 200, noteOn (72) } }));
            EXPECT_EQ (wrapped, (std::vector<Ev> { off (wrap, 67), { wrap, controllerStatus, number, 0 }, on (wrap, 72) }));
        }
}

// 17 keys 40..56, one sample apart; only the first 16 are taken, so the top step is 55.
TEST_F (Arp, SeventeenthKeyIsIgnored)
{
    juce::MidiBuffer midi;
    for (int k = 0; k < 17; ++k)
        midi.addEvent (noteOn (40 + k), k);
    block (512, midi);
    EXPECT_EQ (engine.numArpKeysDown, 16);
    EXPECT_EQ (engine.numArpNotes, 16);
    EXPECT_EQ (engine.arpSequence[15], 55);

    // 56 was never taken, so its release changes nothing.
    block (512, makeMidi ({ { 0, noteOff (56) } }));
    EXPECT_EQ (engine.numArpKeysDown, 16);
    EXPECT_EQ (engine.numArpNotes, 16);

    // Releasing 40 frees a slot, so 56 pressed a sample later is taken and becomes the top step.
    block (512, makeMidi ({ { 0, noteOff (40) }, { 1, noteOn (56) } }));
    EXPECT_EQ (engine.numArpNotes, 16);
    EXPECT_EQ (engine.arpSequence[15], 56);
}

// Keys are tracked while the arpeggiator is off, so switching on finds both held.
TEST_F (Arp, SwitchingOnWithKeysHeldReleasesVoicesAndStartsAtZero)
{
    settings.arpOn = false;
    block (512, makeMidi ({ { 10, noteOn (64, 127) }, { 20, noteOn (60, 64) } }));
    auto& v = engine.voices[5];
    // Voice 5 and the mono stack are set by hand to stand for notes left sounding when the
    // arpeggiator comes on.
    v.active = v.keyHeld = v.sustained = true;
    v.envStage = envSustain;
    engine.monoStackSize = 2;

    settings.arpOn = true;
    // The held 60 pressed again only updates its velocity to 100, so the first step at the block's
    // start plays 60 at 100.
    const auto events = block (512, makeMidi ({ { 300, noteOn (60, 100) } }));
    EXPECT_EQ (events, (std::vector<Ev> { on (512, 60, 100) }));
    EXPECT_FALSE (v.keyHeld);
    EXPECT_FALSE (v.sustained);
    EXPECT_EQ (v.envStage, envRelease);
    EXPECT_EQ (engine.monoStackSize, 0);
    EXPECT_TRUE (engine.arpWasOn);
    EXPECT_EQ (engine.numArpNotes, 2); // the repeated press only renews a velocity
    EXPECT_EQ (engine.numArpKeysDown, 2);
    EXPECT_EQ (sequence(), (std::vector<int> { 60, 64 }));
}

TEST_F (Arp, SwitchingOffWithKeysHeldEndsTheStepAndSoundsTheKeysAtZero)
{
    // Steps at 0 and 12000, so after 13000 samples the second key, 67, sounds.
    run (13000, pressAll ({ 60, 67 }, 5));
    ASSERT_EQ (engine.arpSoundingNote, 67);

    settings.arpOn = false;
    const auto start = clock;
    const auto events = block (512, makeMidi ({ { 200, controller (1, 10) } }));
    // The sounding step ends first, then the held keys sound at the block's start in pitch order,
    // and the controller keeps its own position.
    EXPECT_EQ (events, (std::vector<Ev> { off (start, 67), on (start, 60), on (start, 67), { start + 200, controllerStatus, 1, 10 } }));
    EXPECT_FALSE (engine.arpWasOn);
    EXPECT_EQ (engine.arpSequenceLength, 0);
    EXPECT_EQ (engine.numArpNotes, 0);
    EXPECT_EQ (engine.numArpKeysDown, 0);
    EXPECT_EQ (engine.arpSoundingNote, -1);

    // Back on: the held keys make the pattern again, from its first step.
    settings.arpOn = true;
    EXPECT_EQ (block (512), (std::vector<Ev> { on (start + 512, 60) }));
}

// Known and kept: the exit sounds the keys still held at sample 0, and a key pressed in
// that same block is also passed on at its own position.
TEST_F (Arp, KeyPressedInTheBlockThatSwitchesOffSoundsTwice)
{
    // The exit's sounding at sample 0 includes the key pressed at 100 in that block, which the
    // pre-pass has already counted.
    run (2048, pressAll ({ 60 }));
    settings.arpOn = false;
    const auto start = clock;
    const auto events = block (512, makeMidi ({ { 100, noteOn (64) } }));
    EXPECT_EQ (only (events, noteOnStatus), (std::vector<Ev> { on (start, 60), on (start, 64), on (start + 100, 64) }));
}

// ---------------------------------------------------------------------------------
// Latch filter (arpeggiator off)

struct ArpLatchFilter : Arp
{
    // The arpeggiator is off but latch is on: keys pass through and releases are held back.
    ArpLatchFilter()
    {
        settings.arpOn = false;
        settings.arpLatch = true;
    }
};

TEST_F (ArpLatchFilter, NotesRingUntilTheNextFreshPress)
{
    // A fresh press sends all-notes-off just before itself, at the press position.
    EXPECT_EQ (block (512, makeMidi ({ { 40, noteOn (60) } })), (std::vector<Ev> { allNotesOff (40), on (40, 60) }));
    // The release of 60 is swallowed and the note rings; the controller passes at 512 + 50.
    EXPECT_EQ (block (512, makeMidi ({ { 30, noteOff (60) }, { 50, controller (1, 5) } })),
               (std::vector<Ev> { { 512 + 50, controllerStatus, 1, 5 } }));
    EXPECT_TRUE (engine.latchWasOn);

    // Keys pressed together: only the first one clears; a press while another key
    // is down adds to the chord.
    EXPECT_EQ (block (512, makeMidi ({ { 100, noteOn (64) }, { 100, noteOn (67) } })),
               (std::vector<Ev> { allNotesOff (1124), on (1124, 64), on (1124, 67) }));
    // Releasing 64 while 67 is still down is swallowed, and 72 joins the chord without a clear.
    EXPECT_EQ (block (512, makeMidi ({ { 0, noteOff (64) }, { 10, noteOn (72) } })), (std::vector<Ev> { on (1546, 72) }));
}

TEST_F (ArpLatchFilter, PressAndReleaseInOneBlockThenPressAgain)
{
    // The release at 20 leaves no key down, so the press at 30 is fresh and clears again.
    const auto events = block (512, makeMidi ({ { 10, noteOn (60) }, { 20, noteOff (60) }, { 30, noteOn (62) } }));
    EXPECT_EQ (events, (std::vector<Ev> { allNotesOff (10), on (10, 60), allNotesOff (30), on (30, 62) }));
}

// Switching the latch off with no key held sends all-notes-off once at the block's first sample,
// before the block's other events.
TEST_F (ArpLatchFilter, SwitchingTheLatchOffClearsOnlyWhenNoKeyIsHeld)
{
    block (512, makeMidi ({ { 0, noteOn (60) } }));
    block (512, makeMidi ({ { 0, noteOff (60) } }));

    settings.arpLatch = false;
    // The clear lands at 1024, the block's first sample, ahead of the controller at the same
    // position.
    EXPECT_EQ (block (512, makeMidi ({ { 0, controller (1, 3) } })),
               (std::vector<Ev> { allNotesOff (1024), { 1024, controllerStatus, 1, 3 } }));
    EXPECT_FALSE (engine.latchWasOn);
    EXPECT_TRUE (block (512).empty()); // only once

    settings.arpLatch = true;
    block (512, makeMidi ({ { 0, noteOn (62) } }));
    settings.arpLatch = false;
    const auto events = block (512, makeMidi ({ { 7, noteOff (62) }, { 8, noteOn (65) } }));
    // 65 is still down after the pre-pass: no controller, the plain pass hands on the rest.
    EXPECT_EQ (events, (std::vector<Ev> { off (2567, 62), on (2568, 65) }));
    EXPECT_FALSE (engine.latchWasOn);
}

// ---------------------------------------------------------------------------------
// Through the block loop

TEST (ArpBlockLoop, PatternRunsAndStopsThroughProcess)
{
    // Unlike the fixture, only render is used, with a 2-octave Up pattern of 60 and 67: 60, 67,
    // 72, 79.
    test::EngineHarness h { 48000.0, 512 };
    auto& s = h->blockSettings;
    s.arpOn = true;
    s.arpTempo = 120.0f;
    s.arpRate = 1;
    s.arpOctaves = 2;

    h.render (512, makeMidi ({ { 100, noteOn (60) }, { 200, noteOn (67) } }));
    EXPECT_TRUE (h->arpWasOn);
    EXPECT_EQ (h->arpSequenceLength, 4);
    EXPECT_EQ (h->arpSoundingNote, 60);
    // The first step's 7200-sample gate counts down across the 512-sample block.
    EXPECT_EQ (h->arpGateCountdown, 7200 - 511);

    // Passing 12000 samples reaches the second step, 67.
    h.renderLong (12000, 512);
    EXPECT_EQ (h->arpSoundingNote, 67);

    // Both keys released without latch: the pattern empties and the next key restarts the clock.
    h.render (512, makeMidi ({ { 5, noteOff (60) }, { 6, noteOff (67) } }));
    EXPECT_EQ (h->arpSequenceLength, 0);
    EXPECT_EQ (h->arpSoundingNote, -1);
    EXPECT_TRUE (h->arpRestart);
}
} // namespace

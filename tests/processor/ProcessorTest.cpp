/*
 * Drives the audio processor through the framework's interface: identity and bus answers, the
 * per-block settings record built from the parameter atomics, transport read from the play head,
 * release requests after gaps, reset, bypass, releaseResources, merging of on-screen keys, the
 * floating-point mode, preparing again, hostile parameter values and oversized blocks. A fixture
 * prepares each processor at 48 kHz with 256-sample blocks and runs blocks through runBlock. Tests
 * then inspect the engine's public state directly: held notes, blockSettings, voices and
 * lastBlockMs. Many tests store into the raw parameter atomics to reach values the host setters
 * would clamp. The oversized-block tests render the same audio once as whole large blocks and once
 * split into prepared-size pieces, and compare the two sample by sample.
 */
#include "processor/PluginProcessor.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// The size SetUp prepares with and the length runBlock uses unless told otherwise.
constexpr int blockSize = 256;

// All 26 ids in parameter index order, for tests that must visit each parameter.
const char* const allParameterIds[] = { "engine", "color",   "tone",    "reso",     "attack",   "release",  "glide",
                                        "vibrato", "strum",  "crush",   "tape",     "chorus",   "dust",     "echo",
                                        "haze",    "width",  "level",   "mode",     "arpon",    "arpmode",  "arprate",
                                        "arpoct",  "arpgate", "arplatch", "arptempo", "echotempo" };

// Every field of a settings record as a number, the sound by its index and name.
std::vector<double> fieldsOf (const BlockSettings& s)
{
    // Every field becomes a number so that two records compare with one vector equality. The
    // sound's name counts only through its length.
    return { (double) s.soundIndex, (double) s.chord, (double) std::strlen (s.sound.name), (double) s.sound.trim,
             s.color, s.tone, s.reso, s.attack, s.release, s.glide, s.vibrato, s.strum, s.crush, s.tape, s.chorus,
             s.dust, s.echo, s.haze, s.width, s.level, (double) s.voiceMode, (double) s.arpOn, (double) s.arpMode,
             (double) s.arpRate, (double) s.arpOctaves, s.arpGate, (double) s.arpLatch, s.arpTempo, s.echoTempo,
             s.guiPitchWheel, s.guiModWheel, s.hostBpm, s.hostPpq, (double) s.hasHostPpq, (double) s.hostPlaying };
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

// A play head whose answer each case sets. An empty Optional means it reports no position.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

class TalvoProcessor : public testing::Test
{
protected:
    // Every fixture test starts prepared. Tests that need an unprepared or differently typed
    // processor build their own.
    void SetUp() override { processor->prepareToPlay (48000.0, blockSize); }

    // Runs one processed block and hands back its MIDI as the processor left it.
    juce::MidiBuffer runBlock (juce::MidiBuffer midi = {}, int numSamples = blockSize)
    {
        // Resizes without keeping or clearing the old samples and reuses the allocation where it
        // can, so the checks rely on what processBlock writes.
        buffer.setSize (2, numSamples, false, false, true);
        processor->processBlock (buffer, midi);
        // midi was taken by value and processBlock works on it in place, so returning it shows
        // what the block left there, such as merged on-screen notes.
        return midi;
    }

    // Stores raw units straight into the atomic, skipping the parameter's range, so out-of-range
    // values and NaN reach the processor unchanged.
    void setRaw (const char* id, float value) { processor->parameters.getRawParameterValue (id)->store (value); }

    SynthEngine& engine() { return processor->synthEngine; }

    // A key the engine believes is down, put there without any note stage running.
    void plantHeldKey (int note)
    {
        // Written at the current count before the count is raised. No voice starts, so only the
        // engine's held-key list changes.
        engine().heldNotes[(size_t) engine().numHeldNotes] = note;
        engine().heldVelocities[(size_t) engine().numHeldNotes] = 0.8f;
        ++engine().numHeldNotes;
    }

    static bool containsNoteOn (const juce::MidiBuffer& midi, int note, int numSamples)
    {
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            // Only the first note-on for this note decides the result, and its sample position
            // must fall inside the block.
            if (m.isNoteOn() && m.getNoteNumber() == note)
                return meta.samplePosition >= 0 && meta.samplePosition < numSamples;
        }
        return false;
    }

    static bool containsNoteOff (const juce::MidiBuffer& midi, int note)
    {
        for (const auto meta : midi)
            if (meta.getMessage().isNoteOff() && meta.getMessage().getNoteNumber() == note)
                return true;
        return false;
    }

    std::unique_ptr<TalvoAudioProcessor> processor = std::make_unique<TalvoAudioProcessor>();
    juce::AudioBuffer<float> buffer { 2, blockSize };
};

// ---------------------------------------------------------------------------------
// Identity and buses

TEST_F (TalvoProcessor, AnswersTheFrameworksIdentityQuestions)
{
    EXPECT_EQ (processor->getName(), "TalvoLite");
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    // 12 s, the same as the release range's end in the parameter table.
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 12.0);
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "Default");
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
    EXPECT_FALSE (processor->supportsMPE());
    EXPECT_EQ (processor->getBypassParameter(), nullptr);

    // No input bus at all, only one stereo output that can be neither added to nor removed.
    EXPECT_EQ (processor->getBusCount (true), 0);
    ASSERT_EQ (processor->getBusCount (false), 1);
    const auto* out = processor->getBus (false, 0);
    EXPECT_EQ (out->getName(), "Output");
    EXPECT_EQ (out->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (out->isEnabledByDefault());
    EXPECT_FALSE (processor->canAddBus (false));
    EXPECT_FALSE (processor->canRemoveBus (false));
}

TEST_F (TalvoProcessor, AcceptsOnlyAStereoMainOutput)
{
    using Set = juce::AudioChannelSet;
    // Builds a buses layout from lists of output and input channel sets, so each case states only
    // the buses it needs.
    const auto layout = [] (std::vector<Set> outputs, std::vector<Set> inputs = {})
    {
        juce::AudioProcessor::BusesLayout l;
        for (const auto& s : outputs)
            l.outputBuses.add (s);
        for (const auto& s : inputs)
            l.inputBuses.add (s);
        return l;
    };

    const struct
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    } cases[] = {
        { "stereo", layout ({ Set::stereo() }), true },
        { "stereo with an input (inputs are not examined)", layout ({ Set::stereo() }, { Set::mono() }), true },
        { "mono", layout ({ Set::mono() }), false },
        { "two discrete channels", layout ({ Set::discreteChannels (2) }), false },
        { "5.1", layout ({ Set::create5point1() }), false },
        { "disabled output", layout ({ Set::disabled() }), false },
        { "no output bus", layout ({}), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (processor->isBusesLayoutSupported (c.layout), c.supported) << c.what;

    // Asking for an unsupported layout is refused, and the output stays stereo.
    EXPECT_FALSE (processor->setBusesLayout (layout ({ Set::mono() })));
    EXPECT_EQ (processor->getBus (false, 0)->getCurrentLayout(), Set::stereo());
}

// ---------------------------------------------------------------------------------
// The settings record

TEST_F (TalvoProcessor, FreshInstanceFillsTheDefaultSoundAndControls)
{
    // Percent knobs arrive as fractions (color 38 gives 0.38, level 65 gives 0.65), while attack
    // and release stay in raw seconds.
    const auto s = processor->makeBlockSettings();
    EXPECT_EQ (s.soundIndex, 4);
    EXPECT_STREQ (s.sound.name, "Hotel Lobby EP");
    EXPECT_FLOAT_EQ (s.color, 0.38f);
    EXPECT_FLOAT_EQ (s.level, 0.65f);
    EXPECT_FLOAT_EQ (s.attack, 0.008f);
    EXPECT_FLOAT_EQ (s.release, 2.2f);
    EXPECT_EQ (s.voiceMode, 0);
    EXPECT_FALSE (s.arpOn);
    EXPECT_EQ (s.arpMode, 0);
    EXPECT_EQ (s.arpRate, 1);
    // arpoct's raw default is 0 while the record holds 1: the record carries an octave count,
    // index plus one.
    EXPECT_EQ (s.arpOctaves, 1);
    EXPECT_FLOAT_EQ (s.arpGate, 0.6f);
    EXPECT_FALSE (s.arpLatch);
    EXPECT_FLOAT_EQ (s.arpTempo, 39.0f);
    EXPECT_FLOAT_EQ (s.echoTempo, 39.0f);
}

TEST_F (TalvoProcessor, SoundIndexIsTruncatedAndClampedIntoTheCatalogue)
{
    const struct
    {
        float raw;
        int index;
    } cases[] = { { 4.0f, 4 }, { 4.9f, 4 }, { 0.0f, 0 }, { -0.5f, 0 }, { -3.0f, 0 },
                  { 55.99f, 55 }, { 56.0f, 56 }, { 56.9f, 56 }, { 57.0f, 56 }, { 300.0f, 56 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.raw);
        setRaw ("engine", c.raw);
        EXPECT_EQ (processor->currentSoundIndex(), c.index);

        const auto& stored = vw::factorySounds[(size_t) c.index];
        const auto s = processor->makeBlockSettings();
        EXPECT_EQ (s.soundIndex, c.index);
        EXPECT_EQ (s.chord, stored.chord);
        EXPECT_STREQ (s.sound.name, stored.name);
        EXPECT_EQ (s.sound.osc[0].wave, stored.osc[0].wave);
        EXPECT_FLOAT_EQ (s.sound.osc[0].ratio, stored.osc[0].ratio);
        EXPECT_FLOAT_EQ (s.sound.decay, stored.decay);
        // The trim comes from soundTrimTable at the same index, not from the stored sound record.
        EXPECT_FLOAT_EQ (s.sound.trim, vw::soundTrimTable[(size_t) c.index]);

        const auto current = processor->currentSound();
        EXPECT_STREQ (current.name, stored.name);
        EXPECT_FLOAT_EQ (current.trim, vw::soundTrimTable[(size_t) c.index]);
    }
}

TEST_F (TalvoProcessor, KnobsArriveAsFractionsAndChoicesAsTruncatedIndices)
{
    const char* percentIds[] = { "color", "tone",  "reso",  "glide", "vibrato", "strum", "crush", "tape",
                                 "chorus", "dust", "echo", "haze", "width", "level", "arpgate" };
    // Each percent knob gets a distinct raw value, 7.6, 13.7, 19.8 and so on, so a swapped field
    // would be caught.
    float value = 1.5f;
    for (const auto* id : percentIds)
        setRaw (id, value += 6.1f);

    setRaw ("attack", 0.5f);
    setRaw ("release", 7.25f);
    setRaw ("mode", 2.0f);
    setRaw ("arpmode", 4.7f);
    setRaw ("arprate", 5.0f);
    setRaw ("arpoct", 3.0f);
    setRaw ("arpon", 0.51f);
    setRaw ("arplatch", 0.5f); // a bool is on only above one half
    setRaw ("arptempo", 39.0f);
    setRaw ("echotempo", 133.0f);
    processor->guiPitchWheel.store (-0.25f);
    processor->guiModWheel.store (0.75f);

    const auto s = processor->makeBlockSettings();
    const float fractions[] = { s.color, s.tone,  s.reso, s.glide, s.vibrato, s.strum, s.crush, s.tape,
                                s.chorus, s.dust, s.echo, s.haze, s.width, s.level, s.arpGate };
    for (size_t i = 0; i < std::size (percentIds); ++i)
        EXPECT_EQ (fractions[i], processor->parameters.getRawParameterValue (percentIds[i])->load() * 0.01f)
            << percentIds[i];

    EXPECT_FLOAT_EQ (s.attack, 0.5f);
    EXPECT_FLOAT_EQ (s.release, 7.25f);
    // Choices are truncated indices: arpmode 4.7 gives 4.
    EXPECT_EQ (s.voiceMode, 2);
    EXPECT_EQ (s.arpMode, 4);
    EXPECT_EQ (s.arpRate, 5);
    // arpoct raw 3 gives 4 octaves, index plus one.
    EXPECT_EQ (s.arpOctaves, 4);
    EXPECT_TRUE (s.arpOn);
    EXPECT_FALSE (s.arpLatch);
    EXPECT_FLOAT_EQ (s.arpTempo, 39.0f);
    EXPECT_FLOAT_EQ (s.echoTempo, 133.0f);
    EXPECT_FLOAT_EQ (s.guiPitchWheel, -0.25f);
    EXPECT_FLOAT_EQ (s.guiModWheel, 0.75f);

    setRaw ("arpoct", 0.0f);
    // Raw 0 gives 1 octave.
    EXPECT_EQ (processor->makeBlockSettings().arpOctaves, 1);
}

// One read of "engine" per block: index, chord and record agree even while the host
// moves the sound on another thread.
TEST_F (TalvoProcessor, SoundIndexChordAndRecordAlwaysAgree)
{
    auto* engineValue = processor->parameters.getRawParameterValue ("engine");
    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        // The host thread flips engine between 0 and 4 as fast as it can until stop is set.
        for (int i = 0; ! stop.load(); ++i)
            engineValue->store (i % 2 == 0 ? 0.0f : 4.0f); // chord OFF, then MAJ7
    });
    for (int i = 0; i < 20000; ++i)
    {
        const auto s = processor->makeBlockSettings();
        const auto& stored = vw::factorySounds[(size_t) s.soundIndex];
        // If the record read engine more than once, one sound's chord could end up beside
        // another's name. ASSERT stops the loop at the first mismatch.
        ASSERT_EQ (s.chord, stored.chord) << i;
        ASSERT_STREQ (s.sound.name, stored.name) << i;
        ASSERT_EQ (s.sound.trim, vw::soundTrimTable[(size_t) s.soundIndex]) << i;
    }
    stop = true;
    host.join();
}

TEST_F (TalvoProcessor, TransportComesFromThePlayHeadWhenItGivesIt)
{
    using Position = juce::AudioPlayHead::PositionInfo;
    // Builds a position in which an empty Optional leaves the tempo or ppq unset.
    const auto position = [] (juce::Optional<double> bpm, juce::Optional<double> ppq, bool playing)
    {
        Position p;
        p.setBpm (bpm);
        p.setPpqPosition (ppq);
        p.setIsPlaying (playing);
        return juce::Optional<Position> (p);
    };

    // A tempo that is missing, not finite, below 1 BPM or outside float range gives hostBpm 0. A
    // ppq that is missing, not finite or 1e300 gives hasHostPpq false and hostPpq 0. The playing
    // flag passes through either way.
    const struct
    {
        const char* what;
        bool hasPlayHead;
        juce::Optional<Position> position;
        float bpm;
        double ppq;
        bool hasPpq, playing;
    } cases[] = {
        { "no play head", false, {}, 0.0f, 0.0, false, false },
        { "play head without a position", true, {}, 0.0f, 0.0, false, false },
        { "position without tempo", true, position ({}, {}, true), 0.0f, 0.0, false, true },
        { "playing with tempo, no musical position", true, position (128.5, {}, true), 128.5f, 0.0, false, true },
        { "stopped at a position", true, position (90.0, 7.25, false), 90.0f, 7.25, true, false },
        { "playing at a position", true, position (120.0, 1234.5, true), 120.0f, 1234.5, true, true },
        // A tempo or position that is not a usable number counts as not given.
        { "tempo 0", true, position (0.0, 2.0, true), 0.0f, 2.0, true, true },
        { "negative tempo", true, position (-120.0, 2.0, true), 0.0f, 2.0, true, true },
        { "tempo below 1 BPM", true, position (0.5, 2.0, true), 0.0f, 2.0, true, true },
        { "tempo 1 BPM", true, position (1.0, 2.0, true), 1.0f, 2.0, true, true },
        { "tempo not a number", true, position (std::nan (""), 2.0, true), 0.0f, 2.0, true, true },
        { "infinite tempo", true, position (HUGE_VAL, 2.0, true), 0.0f, 2.0, true, true },
        { "tempo beyond single precision", true, position (1.0e300, 2.0, true), 0.0f, 2.0, true, true },
        { "position not a number", true, position (120.0, std::nan (""), true), 120.0f, 0.0, false, true },
        { "infinite position", true, position (120.0, -HUGE_VAL, true), 120.0f, 0.0, false, true },
        { "position beyond any song", true, position (120.0, 1.0e300, true), 120.0f, 0.0, false, true },
    };

    FakePlayHead playHead;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        playHead.position = c.position;
        // A null play head covers the case where the host gives none.
        processor->setPlayHead (c.hasPlayHead ? &playHead : nullptr);

        // Through a real block, so this is also what the engine is handed.
        runBlock();
        // blockSettings holds what the engine received for the block just run.
        const auto& s = engine().blockSettings;
        EXPECT_FLOAT_EQ (s.hostBpm, c.bpm);
        EXPECT_DOUBLE_EQ (s.hostPpq, c.ppq);
        EXPECT_EQ (s.hasHostPpq, c.hasPpq);
        EXPECT_EQ (s.hostPlaying, c.playing);
    }
    // Detaches the local play head before it goes out of scope.
    processor->setPlayHead (nullptr);
}

TEST_F (TalvoProcessor, EveryBlockHandsTheEngineTheCurrentValues)
{
    auto* color = processor->parameters.getParameter ("color");
    // Set through the normalised host setter, as automation would do, rather than through the raw
    // atomic.
    color->setValueNotifyingHost (color->convertTo0to1 (71.3f));
    auto* sound = processor->parameters.getParameter ("engine");
    sound->setValueNotifyingHost (sound->convertTo0to1 (12.0f));

    runBlock();
    // Raw 71.3 reaches the engine as 0.713.
    EXPECT_FLOAT_EQ (engine().blockSettings.color, 0.713f);
    EXPECT_EQ (engine().blockSettings.soundIndex, 12);

    color->setValueNotifyingHost (color->convertTo0to1 (5.0f));
    runBlock();
    EXPECT_FLOAT_EQ (engine().blockSettings.color, 0.05f);
}

// ---------------------------------------------------------------------------------
// Release requests: gaps, reset, bypass

TEST (BlockGap, OnlyHalfASecondBeyondThePreviousBlocksOwnLengthCounts)
{
    // isBlockGapTooLong(last, length, now) is true once now minus last minus length exceeds 500
    // ms. 1000 + 10 + 500 = 1510 still passes, 1510.001 does not, and last 0 means no block since
    // preparation, which never counts.
    const struct
    {
        double last, length, now;
        bool tooLong;
    } cases[] = {
        { 0.0, 0.0, 1.0e9, false }, // nothing since preparation
        { 1000.0, 10.0, 1400.0, false },
        { 1000.0, 10.0, 1510.0, false },
        { 1000.0, 10.0, 1510.001, true },
        { 1000.0, 10.0, 4000.0, true },
        // A block of 512 ms at a low rate: the gap counts from the end of its audio.
        { 1000.0, 512.0, 2012.0, false },
        { 1000.0, 512.0, 2012.001, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isBlockGapTooLong (c.last, c.length, c.now), c.tooLong)
            << c.last << " + " << c.length << " -> " << c.now;
}

TEST_F (TalvoProcessor, AGapReleasesTheOldKeysBeforeTheNewBlocksNotes)
{
    plantHeldKey (60);
    // 300 ms ago is within the 500 ms allowance plus the previous block's length, so planted key
    // 60 stays held.
    processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 300.0;
    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 1) << "a short gap keeps the key";

    // 600 ms ago exceeds the allowance, so key 60 is dropped before this block's note-on for 64 is
    // taken.
    processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 600.0;
    runBlock (test::makeMidi ({ { 10, test::noteOn (64) } }));
    ASSERT_EQ (engine().numHeldNotes, 1);
    EXPECT_EQ (engine().heldNotes[0], 64) << "old key forgotten, the new block's note kept";
    // The gap is handled inside the block itself, so no release request is left pending
    // afterwards.
    EXPECT_FALSE (engine().releaseRequested.load());

    const double before = juce::Time::getMillisecondCounterHiRes();
    runBlock();
    EXPECT_GE (processor->lastBlockMs, before) << "every block records its start";
}

TEST_F (TalvoProcessor, FirstBlockAfterPrepareNeverCountsAsAGap)
{
    runBlock();
    // A stale time from before preparing again would otherwise read as a 10 s gap.
    processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 10000.0;
    processor->prepareToPlay (48000.0, blockSize);
    // prepareToPlay zeroes lastBlockMs, the value the gap check treats as no block since
    // preparation.
    EXPECT_EQ (processor->lastBlockMs, 0.0);

    plantHeldKey (60);
    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 1);
    EXPECT_GT (processor->lastBlockMs, 0.0);
}

TEST_F (TalvoProcessor, OfflineBlocksNeverCountAGap)
{
    processor->setNonRealtime (true);
    plantHeldKey (60);
    processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 10000.0;
    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 1) << "a bounce may take any time between blocks";
    // Offline blocks store 0 rather than their start time, so the first real-time block after a
    // bounce is not measured against a stale time.
    EXPECT_EQ (processor->lastBlockMs, 0.0) << "so the next real-time block counts as the first";

    processor->setNonRealtime (false);
    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 1);
}

TEST_F (TalvoProcessor, ResetRaisesAReleaseRequestOnly)
{
    plantHeldKey (60);
    // reset only raises the flag. The held keys are cleared when the engine runs its next block.
    processor->reset();
    EXPECT_TRUE (engine().releaseRequested.load());
    EXPECT_EQ (engine().numHeldNotes, 1) << "the engine acts at its next block";

    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 0);
}

TEST_F (TalvoProcessor, ReleaseResourcesResetsTheEngineAndNothingElse)
{
    // Voices, delay lines, chorus, reverb and the arpeggiator all busy.
    setRaw ("echo", 80.0f);
    setRaw ("haze", 90.0f);
    setRaw ("tape", 50.0f);
    setRaw ("dust", 0.0f); // the one stage that sounds without input
    setRaw ("arpon", 1.0f);
    setRaw ("release", 12.0f);
    // Two held notes with the arpeggiator on fill its sequence, which the next assertion relies
    // on.
    runBlock (test::makeMidi ({ { 0, test::noteOn (60) }, { 0, test::noteOn (64) } }));
    for (int i = 0; i < 40; ++i)
        runBlock();
    // Confirms something is sounding after 41 blocks, so the silence checked at the end is earned.
    ASSERT_GT (test::peak (buffer), 1.0e-3f);
    ASSERT_GT (engine().arpSequenceLength, 0);
    // Values releaseResources must leave alone, so a change to either would be caught.
    engine().lastNoteHz = 333.0;
    processor->lastBlockMs = 1234.0;
    // A full copy of the parameter tree, compared after the call to show that no parameter moved.
    const auto parametersBefore = processor->parameters.copyState();

    processor->releaseResources();

    EXPECT_EQ (engine().numHeldNotes, 0);
    EXPECT_EQ (engine().arpSequenceLength, 0);
    EXPECT_EQ (engine().scopeWriteIndex.load(), 0);
    for (const auto& v : engine().voices)
        EXPECT_FALSE (v.active);
    EXPECT_EQ (engine().lastNoteHz, 333.0) << "what the engine's reset keeps stays";
    EXPECT_FALSE (engine().releaseRequested.load());
    EXPECT_EQ (processor->lastBlockMs, 1234.0);
    EXPECT_TRUE (processor->parameters.copyState().isEquivalentTo (parametersBefore));

    // Nothing is left ringing in any stage: the next block is silent.
    processor->lastBlockMs = 0.0;
    // Arpeggiator off, so it cannot start a new note in this block.
    setRaw ("arpon", 0.0f);
    runBlock();
    EXPECT_EQ (test::peak (buffer), 0.0f);
}

TEST_F (TalvoProcessor, BypassedBlockIsSilentAndRequestsAReleaseLeavingTheRestAlone)
{
    runBlock (test::makeMidi ({ { 0, test::noteOn (60) } }));
    ASSERT_TRUE (processor->keyboardState.isNoteOn (1, 60));
    ASSERT_EQ (engine().numHeldNotes, 1);
    processor->keyboardState.noteOn (1, 62, 0.8f); // queued by the on-screen keyboard
    const double lastBlock = processor->lastBlockMs;

    buffer.setSize (2, blockSize, false, false, true);
    // Filled with 0.5, so a zero peak shows the bypass overwrote every sample.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, blockSize);
    // One controller event. It is still there afterwards, so bypass neither consumes nor adds
    // MIDI.
    auto midi = test::makeMidi ({ { 3, test::controller (1, 64) } });
    processor->processBlockBypassed (buffer, midi);

    EXPECT_EQ (test::peak (buffer), 0.0f);
    EXPECT_TRUE (engine().releaseRequested.load());
    EXPECT_EQ (midi.getNumEvents(), 1);
    // The keyboard's state is left as it was, including key 62, which is still only queued.
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 60));
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 62));
    EXPECT_EQ (engine().numHeldNotes, 1);
    // A bypassed block does not record its time, so it cannot affect gap timing.
    EXPECT_EQ (processor->lastBlockMs, lastBlock);

    // The next processed block releases the old key and still gets the queued one.
    const auto next = runBlock();
    EXPECT_TRUE (containsNoteOn (next, 62, blockSize));
    ASSERT_EQ (engine().numHeldNotes, 1);
    EXPECT_EQ (engine().heldNotes[0], 62);
}

// ---------------------------------------------------------------------------------
// Keyboard merge

TEST_F (TalvoProcessor, HostNotesShowOnTheKeyboardAndAllNotesOffLetsTheChannelGo)
{
    // Three notes on channel 3 and one on channel 5. The last event is a velocity-0 note-on for 71
    // at sample 20.
    runBlock (test::makeMidi ({ { 0, test::noteOn (60, 100, 3) },
                                { 5, test::noteOn (64, 90, 3) },
                                { 9, test::noteOn (67, 80, 5) },
                                { 12, test::noteOn (71, 80, 3) },
                                { 20, juce::MidiMessage::noteOn (3, 71, (juce::uint8) 0) } }));
    EXPECT_TRUE (processor->keyboardState.isNoteOn (3, 60));
    EXPECT_TRUE (processor->keyboardState.isNoteOn (3, 64));
    EXPECT_TRUE (processor->keyboardState.isNoteOn (5, 67));
    EXPECT_FALSE (processor->keyboardState.isNoteOn (3, 71)) << "velocity 0 is a key up";

    runBlock (test::makeMidi ({ { 0, test::noteOff (64, 3) } }));
    EXPECT_FALSE (processor->keyboardState.isNoteOn (3, 64));

    // Controller 123 on channel 3, all notes off, clears every key on that channel only.
    runBlock (test::makeMidi ({ { 7, test::controller (123, 0, 3) } }));
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (processor->keyboardState.isNoteOn (3, note)) << note;
    EXPECT_TRUE (processor->keyboardState.isNoteOn (5, 67)) << "other channels keep their keys";
}

TEST_F (TalvoProcessor, OnScreenKeysReachTheEnginesMidi)
{
    processor->keyboardState.noteOn (1, 72, 0.5f);
    auto midi = runBlock();
    EXPECT_TRUE (containsNoteOn (midi, 72, blockSize));
    ASSERT_EQ (engine().numHeldNotes, 1);
    EXPECT_EQ (engine().heldNotes[0], 72);

    processor->keyboardState.noteOff (1, 72, 0.0f);
    midi = runBlock();
    EXPECT_TRUE (containsNoteOff (midi, 72));
    EXPECT_EQ (engine().numHeldNotes, 0);

    midi = runBlock();
    // A note that has been merged once is not sent again.
    EXPECT_TRUE (midi.isEmpty()) << "the queue is emptied by the merge";
}

TEST_F (TalvoProcessor, QueuedKeysWaitThroughABlockWithoutSamples)
{
    processor->keyboardState.noteOn (1, 72, 0.5f);
    // A zero-sample block leaves the queued key for the next block instead of losing it.
    auto midi = runBlock ({}, 0);
    EXPECT_TRUE (midi.isEmpty());

    midi = runBlock();
    EXPECT_TRUE (containsNoteOn (midi, 72, blockSize));
    EXPECT_EQ (engine().numHeldNotes, 1);
}
// ---------------------------------------------------------------------------------
// Floating-point state and preparation

// The play head is asked from inside processBlock, so it sees the floating-point mode
// the block runs in.
struct ModeProbe : juce::AudioPlayHead
{
    // mutable because getPosition is const.
    mutable bool denormalsOffInside = false;
    juce::Optional<PositionInfo> getPosition() const override
    {
        denormalsOffInside = juce::FloatVectorOperations::areDenormalsDisabled();
        return {};
    }
};

TEST_F (TalvoProcessor, BlocksRunWithDenormalsOffAndRestoreTheCallersMode)
{
    ModeProbe probe;
    processor->setPlayHead (&probe);
    // Denormal support switched back on, so the block must turn it off and then restore it.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
    ASSERT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());

    runBlock (test::makeMidi ({ { 0, test::noteOn (60) } }));
    EXPECT_TRUE (probe.denormalsOffInside);
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled()) << "the caller's mode comes back";
    processor->setPlayHead (nullptr);
}

// A host may prepare again with another rate and block size; the instrument then
// runs at the new ones: the echo's repeat falls at the new rate's 450 ms.
TEST_F (TalvoProcessor, PreparingAgainTakesTheNewRateAndBlockSize)
{
    // Only the echo stays loud among the effects, with a short release and a plain sound, so the
    // dry note and its repeat stand apart.
    setRaw ("echo", 80.0f);
    for (const auto& name : { "tape", "dust", "haze", "chorus", "crush", "strum", "vibrato" })
        setRaw (name, 0.0f);
    setRaw ("width", 50.0f);
    setRaw ("release", 0.03f);
    setRaw ("engine", 30.0f); // two sustained sines, no chord
    runBlock (test::makeMidi ({ { 0, test::noteOn (60) } }));

    struct Case
    {
        double rate;
        int block;
    };
    for (const auto c : { Case { 96000.0, 2048 }, Case { 22050.0, 64 } })
    {
        SCOPED_TRACE (c.rate);
        processor->prepareToPlay (c.rate, c.block);
        EXPECT_EQ (engine().sampleRate, c.rate);

        // 0.6 s of output: 57600 samples at 96 kHz, 13230 at 22.05 kHz.
        const int total = (int) (0.6 * c.rate);
        juce::AudioBuffer<float> out (2, total);
        buffer.setSize (2, c.block, false, false, true);
        for (int done = 0; done < total; done += c.block)
        {
            // The last block may be shorter than the prepared size.
            const int n = std::min (c.block, total - done);
            buffer.setSize (2, n, false, false, true);
            juce::MidiBuffer midi;
            // Note-on at 0 and note-off at 20 ms, each placed in the block that contains its
            // position, at an offset from that block's start.
            for (const auto& e : { test::TimedMessage { 0, test::noteOn (60) },
                                   test::TimedMessage { (int) (0.02 * c.rate), test::noteOff (60) } })
                if (e.position >= done && e.position < done + n)
                    midi.addEvent (e.message, e.position - done);
            processor->processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer));
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, buffer, ch, 0, n);
        }
        // Peak of the dry note over its first 50 ms, the reference for the two checks that follow.
        const float dry = test::peak (out, 0, (int) (0.05 * c.rate));
        ASSERT_GT (dry, 1.0e-3f);
        // A window after the dry note, before the repeat, that must stay under 1% of the dry peak.
        EXPECT_LT (test::peak (out, (int) (0.1 * c.rate), (int) (0.3 * c.rate)), 0.01f * dry) << "nothing before the repeat";
        // Around 450 ms the repeat must exceed 10% of the dry peak, at both new rates.
        EXPECT_GT (test::peak (out, (int) (0.45 * c.rate), (int) (0.05 * c.rate)), 0.1f * dry) << "the repeat at 450 ms";
    }
}

// ---------------------------------------------------------------------------------
// Hostile host input

// The framework's VST3 path hands a host's non-number straight to the parameter.
TEST_F (TalvoProcessor, ParameterThatIsNotANumberCountsAsItsDefault)
{
    for (const auto* id : allParameterIds)
    {
        SCOPED_TRACE (id);
        // Every parameter away from its default, so the default is told apart.
        for (auto* p : processor->getParameters())
            p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 0.83f : 0.17f);
        auto* parameter = processor->parameters.getParameter (id);
        // Only this parameter is put back at its default, so expected is the record its default
        // produces.
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        const auto expected = fieldsOf (processor->makeBlockSettings());

        // Both NaN signs and both infinities, each of which must give exactly the record that the
        // default gives.
        for (const float bad : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        {
            setRaw (id, bad);
            EXPECT_EQ (fieldsOf (processor->makeBlockSettings()), expected) << bad;
        }
        if (std::string (id) == "engine")
        {
            // A non-finite engine falls back to the default sound index as well.
            EXPECT_EQ (processor->currentSoundIndex(), vw::defaultSoundIndex);
        }
    }
}

TEST_F (TalvoProcessor, EveryParameterNotANumberAtOnceStillPlaysFiniteSound)
{
    for (const auto* id : allParameterIds)
        setRaw (id, std::numeric_limits<float>::quiet_NaN());
    // The GUI wheels are stored separately, and non-finite values there come out as 0.
    processor->guiPitchWheel.store (std::numeric_limits<float>::quiet_NaN());
    processor->guiModWheel.store (std::numeric_limits<float>::infinity());

    const auto settings = processor->makeBlockSettings();
    EXPECT_EQ (settings.guiPitchWheel, 0.0f);
    EXPECT_EQ (settings.guiModWheel, 0.0f);

    float loudest = 0.0f;
    for (int i = 0; i < 100; ++i)
    {
        // Two notes in the first block only, followed by 99 blocks of tail.
        runBlock (i == 0 ? test::makeMidi ({ { 0, test::noteOn (60) }, { 10, test::noteOn (67) } }) : juce::MidiBuffer {});
        ASSERT_TRUE (allFinite (buffer)) << "block " << i;
        loudest = std::max (loudest, test::peak (buffer));
    }
    // Finite is not enough: some sound must still play.
    EXPECT_GT (loudest, 1.0e-3f);
}

TEST_F (TalvoProcessor, BlockBeforeAnyPreparationIsSilent)
{
    // Never prepared. Echo and tape are raised, so any stage running unprepared would have tail to
    // write.
    auto unprepared = std::make_unique<TalvoAudioProcessor>();
    unprepared->parameters.getRawParameterValue ("echo")->store (80.0f);
    unprepared->parameters.getRawParameterValue ("tape")->store (80.0f);
    buffer.setSize (2, blockSize, false, false, true);
    // Filled with 0.5, so a zero peak shows every sample was written with silence.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, blockSize);
    auto midi = test::makeMidi ({ { 0, test::noteOn (60) } });
    unprepared->processBlock (buffer, midi);
    EXPECT_EQ (test::peak (buffer), 0.0f);
}

// A host that breaks its promise gets the sound it would have got by splitting its
// block itself, never a stage writing past the room prepareToPlay made.
TEST (OversizedBlocks, AreRenderedAsTheHostsOwnSplitWouldBe)
{
    // 4096 is 64 pieces of 64, and 6 host blocks make 24576 samples.
    constexpr int prepared = 64, hostBlock = 4096, numHostBlocks = 6;
    constexpr double fs = 48000.0;

    struct Transport : juce::AudioPlayHead
    {
        double bpm = 120.0, startPpq = 0.5;
        juce::int64 samples = 0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            // ppq advances with the sample count: at 120 BPM and 48 kHz one sample is 1/24000 of a
            // beat, so after one host block ppq is 0.5 + 4096/24000, about 0.6707.
            info.setPpqPosition (startPpq + (double) samples * (bpm / 60.0 / fs));
            info.setIsPlaying (true);
            return info;
        }
    };

    // Every stage busy, the arpeggiator locked to the host, a chord and changes.
    const auto makeProcessor = [] (Transport& transport)
    {
        auto p = std::make_unique<TalvoAudioProcessor>();
        for (const auto& [id, value] : { std::pair { "crush", 40.0f }, { "tape", 60.0f }, { "chorus", 100.0f },
                                         { "dust", 30.0f }, { "echo", 70.0f }, { "haze", 80.0f }, { "strum", 50.0f },
                                         { "glide", 30.0f }, { "vibrato", 80.0f }, { "arpon", 1.0f }, { "arpoct", 2.0f },
                                         { "arprate", 3.0f }, { "arpgate", 40.0f } })
        {
            auto* parameter = p->parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        p->setPlayHead (&transport);
        p->prepareToPlay (fs, prepared);
        // Same seed in both processors, so any random-driven stage agrees between them.
        p->synthEngine.random.setSeed (4321);
        return p;
    };
    // Events on both sides of the edges: 4095 is block 0's last sample and 4096 block 1's first.
    // All lie below 24576, so every event is delivered.
    const std::vector<test::TimedMessage> events { { 5, test::noteOn (60) },      { 700, test::noteOn (64) },
                                                   { 4095, test::noteOn (67) },   { 4096, juce::MidiMessage::pitchWheel (1, 12000) },
                                                   { 9000, test::noteOff (60) },  { 13000, test::controller (1, 90) },
                                                   { 20000, test::noteOff (64) }, { 23999, test::noteOff (67) } };

    Transport splitTransport, wholeTransport;
    auto splitByHost = makeProcessor (splitTransport);
    auto whole = makeProcessor (wholeTransport);
    juce::AudioBuffer<float> expected (2, prepared), got (2, hostBlock);
    juce::MidiBuffer midi;

    for (int b = 0; b < numHostBlocks; ++b)
    {
        const int blockStart = b * hostBlock;
        // The on-screen keyboard queues a key now and then.
        if (b == 2)
            for (auto* p : { splitByHost.get(), whole.get() })
                p->keyboardState.noteOn (1, 72, 0.7f);

        midi.clear();
        for (const auto& e : events)
            if (e.position >= blockStart && e.position < blockStart + hostBlock)
                midi.addEvent (e.message, e.position - blockStart);
        got.clear();
        // The whole processor receives 64 times the prepared size in one call.
        whole->processBlock (got, midi);
        // Each transport advances only after its processor's call, so every getPosition reports
        // the start of the block being processed.
        wholeTransport.samples += hostBlock;

        for (int piece = 0; piece < hostBlock / prepared; ++piece)
        {
            const int pieceStart = blockStart + piece * prepared;
            midi.clear();
            for (const auto& e : events)
                if (e.position >= pieceStart && e.position < pieceStart + prepared)
                    midi.addEvent (e.message, e.position - pieceStart);
            expected.clear();
            splitByHost->processBlock (expected, midi);
            splitTransport.samples += prepared;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < prepared; ++i)
                    ASSERT_EQ (got.getSample (ch, piece * prepared + i), expected.getSample (ch, i))
                        << "sample " << pieceStart + i << ", channel " << ch;
        }
    }
    EXPECT_GT (test::peak (got), 1.0e-3f);
    // The arpeggiator's last host step must also match, so host sync lands on the same step both
    // ways.
    EXPECT_EQ (whole->synthEngine.arpLastHostStep, splitByHost->synthEngine.arpLastHostStep);
}
// The framework's VST3 client processes into its own scratch buffer, sized by the
// promise, and hands it on under the host's longer length: there only the promised
// samples may be written. Every event of the block is still taken, so no key hangs.
TEST (OversizedBlocks, InTheVst3ClientOnlyThePromisedSamplesAreWritten)
{
    // The type applies to the next instance built, and it is reset at once so later instances get
    // the default type.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<TalvoAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_VST3);
    processor->parameters.getRawParameterValue ("release")->store (0.03f);
    processor->prepareToPlay (48000.0, 64);

    // 7 is a sentinel. Any write past the first 64 samples changes the minimum or the maximum
    // checked below.
    constexpr float untouched = 7.0f;
    juce::AudioBuffer<float> block (2, 4096);
    float loudest = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), untouched, 4096);
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (test::noteOn (60), 10);
        if (b == 20)
            midi.addEvent (test::noteOff (60), 4000); // beyond the promise
        processor->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Samples 64..4095 must all still hold the sentinel on both channels.
            ASSERT_EQ (block.findMinMax (ch, 64, 4096 - 64), juce::Range<float> (untouched, untouched)) << "block " << b;
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
        }
        loudest = std::max (loudest, test::peak (block, 0, 64));
    }
    EXPECT_GT (loudest, 1.0e-3f);
    // The note-off at sample 4000 lies past the 64 written samples but is still taken, so no key
    // is left held.
    EXPECT_EQ (processor->synthEngine.numHeldNotes, 0) << "the late note-off was taken";
}
} // namespace

#include "processor/PluginProcessor.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
constexpr int blockSize = 256;

struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

class TalvoProcessor : public testing::Test
{
protected:
    void SetUp() override { processor->prepareToPlay (48000.0, blockSize); }

    // Runs one processed block and hands back its MIDI as the processor left it.
    juce::MidiBuffer runBlock (juce::MidiBuffer midi = {}, int numSamples = blockSize)
    {
        buffer.setSize (2, numSamples, false, false, true);
        processor->processBlock (buffer, midi);
        return midi;
    }

    void setRaw (const char* id, float value) { processor->parameters.getRawParameterValue (id)->store (value); }

    SynthEngine& engine() { return processor->synthEngine; }

    // A key the engine believes is down, put there without any note stage running.
    void plantHeldKey (int note)
    {
        engine().heldNotes[(size_t) engine().numHeldNotes] = note;
        engine().heldVelocities[(size_t) engine().numHeldNotes] = 0.8f;
        ++engine().numHeldNotes;
    }

    static bool containsNoteOn (const juce::MidiBuffer& midi, int note, int numSamples)
    {
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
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
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 12.0);
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
    EXPECT_FALSE (processor->supportsMPE());
    EXPECT_EQ (processor->getBypassParameter(), nullptr);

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

    EXPECT_FALSE (processor->setBusesLayout (layout ({ Set::mono() })));
    EXPECT_EQ (processor->getBus (false, 0)->getCurrentLayout(), Set::stereo());
}

// ---------------------------------------------------------------------------------
// The settings record

TEST_F (TalvoProcessor, FreshInstanceFillsTheDefaultSoundAndControls)
{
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
    EXPECT_EQ (s.voiceMode, 2);
    EXPECT_EQ (s.arpMode, 4);
    EXPECT_EQ (s.arpRate, 5);
    EXPECT_EQ (s.arpOctaves, 4);
    EXPECT_TRUE (s.arpOn);
    EXPECT_FALSE (s.arpLatch);
    EXPECT_FLOAT_EQ (s.arpTempo, 39.0f);
    EXPECT_FLOAT_EQ (s.echoTempo, 133.0f);
    EXPECT_FLOAT_EQ (s.guiPitchWheel, -0.25f);
    EXPECT_FLOAT_EQ (s.guiModWheel, 0.75f);

    setRaw ("arpoct", 0.0f);
    EXPECT_EQ (processor->makeBlockSettings().arpOctaves, 1);
}

TEST_F (TalvoProcessor, TransportComesFromThePlayHeadWhenItGivesIt)
{
    using Position = juce::AudioPlayHead::PositionInfo;
    const auto position = [] (juce::Optional<double> bpm, juce::Optional<double> ppq, bool playing)
    {
        Position p;
        p.setBpm (bpm);
        p.setPpqPosition (ppq);
        p.setIsPlaying (playing);
        return juce::Optional<Position> (p);
    };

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
    };

    FakePlayHead playHead;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        playHead.position = c.position;
        processor->setPlayHead (c.hasPlayHead ? &playHead : nullptr);

        // Through a real block, so this is also what the engine is handed.
        runBlock();
        const auto& s = engine().blockSettings;
        EXPECT_FLOAT_EQ (s.hostBpm, c.bpm);
        EXPECT_DOUBLE_EQ (s.hostPpq, c.ppq);
        EXPECT_EQ (s.hasHostPpq, c.hasPpq);
        EXPECT_EQ (s.hostPlaying, c.playing);
    }
    processor->setPlayHead (nullptr);
}

TEST_F (TalvoProcessor, EveryBlockHandsTheEngineTheCurrentValues)
{
    auto* color = processor->parameters.getParameter ("color");
    color->setValueNotifyingHost (color->convertTo0to1 (71.3f));
    auto* sound = processor->parameters.getParameter ("engine");
    sound->setValueNotifyingHost (sound->convertTo0to1 (12.0f));

    runBlock();
    EXPECT_FLOAT_EQ (engine().blockSettings.color, 0.713f);
    EXPECT_EQ (engine().blockSettings.soundIndex, 12);

    color->setValueNotifyingHost (color->convertTo0to1 (5.0f));
    runBlock();
    EXPECT_FLOAT_EQ (engine().blockSettings.color, 0.05f);
}

// ---------------------------------------------------------------------------------
// Release requests: gaps, reset, bypass

TEST (BlockGap, OnlyAGapLongerThanHalfASecondCounts)
{
    const struct
    {
        double last, now;
        bool tooLong;
    } cases[] = {
        { 0.0, 1.0e9, false }, // nothing since preparation
        { 1000.0, 1400.0, false },
        { 1000.0, 1500.0, false },
        { 1000.0, 1500.001, true },
        { 1000.0, 4000.0, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isBlockGapTooLong (c.last, c.now), c.tooLong) << c.last << " -> " << c.now;
}

TEST_F (TalvoProcessor, AGapReleasesTheOldKeysBeforeTheNewBlocksNotes)
{
    plantHeldKey (60);
    processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 300.0;
    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 1) << "a short gap keeps the key";

    processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 600.0;
    runBlock (test::makeMidi ({ { 10, test::noteOn (64) } }));
    ASSERT_EQ (engine().numHeldNotes, 1);
    EXPECT_EQ (engine().heldNotes[0], 64) << "old key forgotten, the new block's note kept";
    EXPECT_FALSE (engine().releaseRequested.load());

    const double before = juce::Time::getMillisecondCounterHiRes();
    runBlock();
    EXPECT_GE (processor->lastBlockMs, before) << "every block records its start";
}

TEST_F (TalvoProcessor, FirstBlockAfterPrepareNeverCountsAsAGap)
{
    runBlock();
    processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 10000.0;
    processor->prepareToPlay (48000.0, blockSize);
    EXPECT_EQ (processor->lastBlockMs, 0.0);

    plantHeldKey (60);
    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 1);
    EXPECT_GT (processor->lastBlockMs, 0.0);
}

TEST_F (TalvoProcessor, ResetRaisesAReleaseRequestOnly)
{
    plantHeldKey (60);
    processor->reset();
    EXPECT_TRUE (engine().releaseRequested.load());
    EXPECT_EQ (engine().numHeldNotes, 1) << "the engine acts at its next block";

    runBlock();
    EXPECT_EQ (engine().numHeldNotes, 0);
}

TEST_F (TalvoProcessor, ReleaseResourcesResetsTheEngineAndNothingElse)
{
    plantHeldKey (60);
    processor->lastBlockMs = 1234.0;
    processor->releaseResources();
    EXPECT_EQ (engine().numHeldNotes, 0);
    EXPECT_FALSE (engine().releaseRequested.load());
    EXPECT_EQ (processor->lastBlockMs, 1234.0);
}

TEST_F (TalvoProcessor, BypassedBlockIsSilentAndRequestsAReleaseLeavingTheRestAlone)
{
    runBlock (test::makeMidi ({ { 0, test::noteOn (60) } }));
    ASSERT_TRUE (processor->keyboardState.isNoteOn (1, 60));
    ASSERT_EQ (engine().numHeldNotes, 1);
    processor->keyboardState.noteOn (1, 62, 0.8f); // queued by the on-screen keyboard
    const double lastBlock = processor->lastBlockMs;

    buffer.setSize (2, blockSize, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, blockSize);
    auto midi = test::makeMidi ({ { 3, test::controller (1, 64) } });
    processor->processBlockBypassed (buffer, midi);

    EXPECT_EQ (test::peak (buffer), 0.0f);
    EXPECT_TRUE (engine().releaseRequested.load());
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 60));
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 62));
    EXPECT_EQ (engine().numHeldNotes, 1);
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
    EXPECT_TRUE (midi.isEmpty()) << "the queue is emptied by the merge";
}

TEST_F (TalvoProcessor, QueuedKeysWaitThroughABlockWithoutSamples)
{
    processor->keyboardState.noteOn (1, 72, 0.5f);
    auto midi = runBlock ({}, 0);
    EXPECT_TRUE (midi.isEmpty());

    midi = runBlock();
    EXPECT_TRUE (containsNoteOn (midi, 72, blockSize));
    EXPECT_EQ (engine().numHeldNotes, 1);
}
} // namespace

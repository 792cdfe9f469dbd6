// Once warmed up, the audio path must not touch the heap: not in the engine's block
// loop, not in the processor's processBlock, whatever is being played.

#include "AllocationCounter.h"
#include "Performance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr int warmUpBlocks = 8;
constexpr int countedBlocks = 360; // about 3.8 s of audio

struct ParameterValue
{
    const char* id;
    float value;
};

// A parameter that steps through values while playing: at every multiple of
// everyBlocks it takes the next value in the list.
struct Schedule
{
    const char* id;
    int everyBlocks;
    std::vector<float> values;
};

struct Scenario
{
    std::string name;
    std::vector<ParameterValue> settings;
    std::vector<Schedule> schedules;
    bool hostTransport = false;
    bool requests = false; // raise reset and release requests now and then
};

// Every knob that costs something turned up: all effect stages run, voices ring on
// and steal, chords strum and glide.
const std::vector<ParameterValue> everythingUp {
    { "color", 100.0f }, { "tone", 100.0f }, { "reso", 100.0f },  { "attack", 0.001f }, { "release", 12.0f },
    { "glide", 60.0f },  { "vibrato", 100.0f }, { "strum", 100.0f }, { "crush", 100.0f }, { "tape", 100.0f },
    { "chorus", 100.0f }, { "dust", 100.0f }, { "echo", 100.0f }, { "haze", 100.0f },  { "width", 100.0f },
    { "level", 100.0f },
};

// Test names and failure messages show the scenario by name.
void PrintTo (const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

std::vector<float> range (int count)
{
    std::vector<float> v;
    for (int i = 0; i < count; ++i)
        v.push_back ((float) i);
    return v;
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list {
        { "Poly", { { "mode", 0.0f } }, {} },
        { "Mono", { { "mode", 1.0f } }, {} },
        { "Legato", { { "mode", 2.0f } }, {} },
        { "Latch", { { "arplatch", 1.0f } }, {} },
        { "SoundChanges", {}, { { "engine", 7, range (vw::numFactorySounds) } } },
        { "SwitchingModes",
          {},
          { { "mode", 11, { 0, 1, 2 } }, { "arpon", 17, { 0, 1 } }, { "arplatch", 23, { 0, 1 } },
            { "arpmode", 13, range (6) }, { "echotempo", 29, { 39, 90, 500 } } },
          true },
        { "ResetAndReleaseRequests", { { "arpon", 1.0f } }, {}, false, true },
    };

    static const char* patterns[] = { "Up", "Down", "UpDown", "DownUp", "Random", "Played" };
    for (int pattern = 0; pattern < 6; ++pattern)
        for (const bool host : { false, true })
            list.push_back ({ std::string ("Arp") + patterns[pattern] + (host ? "HostLocked" : "Free"),
                              { { "arpon", 1.0f },
                                { "arpmode", (float) pattern },
                                { "arpoct", 3.0f },
                                { "arpgate", 100.0f },
                                { "arptempo", host ? 39.0f : 500.0f },
                                { "arplatch", pattern % 2 == 0 ? 0.0f : 1.0f } },
                              { { "arprate", 50, range (6) } },
                              host });
    return list;
}

void applySettings (TalvoAudioProcessor& processor, const Scenario& scenario)
{
    for (const auto& p : everythingUp)
        rt::setParameter (processor, p.id, p.value);
    for (const auto& p : scenario.settings)
        rt::setParameter (processor, p.id, p.value);
}

void applySchedules (TalvoAudioProcessor& processor, const Scenario& scenario, int block)
{
    for (const auto& s : scenario.schedules)
        if (block % s.everyBlocks == 0)
            rt::setParameter (processor, s.id, s.values[(size_t) (block / s.everyBlocks) % s.values.size()]);
}

void applyRequests (SynthEngine& engine, const Scenario& scenario, int block)
{
    if (! scenario.requests)
        return;
    if (block % 31 == 0)
        engine.resetRequested.store (true);
    if (block % 19 == 0)
        engine.releaseRequested.store (true);
}

// The whole performance, built before anything is counted; each buffer has room
// for the notes the on-screen keyboard adds to it.
std::vector<juce::MidiBuffer> performance (int numBlocks)
{
    rt::Player player (20240611);
    std::vector<juce::MidiBuffer> blocks ((size_t) numBlocks);
    for (auto& midi : blocks)
    {
        midi.ensureSize (4096);
        player.addEvents (midi, rt::maxBlock);
    }
    return blocks;
}

void expectNoHeapTraffic (const char* where)
{
    const auto traffic = rt::trafficOnThisThread();
    EXPECT_TRUE (traffic.none()) << where << ": " << traffic.allocations << " allocations (" << traffic.bytes
                                 << " bytes) and " << traffic.frees << " frees in steady state";
    if (! traffic.none())
        rt::printFirstOffender();
}

class AllocationFree : public testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override { rt::resetTrafficOnThisThread(); }
};

TEST_P (AllocationFree, EngineProcess)
{
    const auto& scenario = GetParam();
    const int numBlocks = warmUpBlocks + countedBlocks;
    auto midi = performance (numBlocks);

    // The processor only turns parameter values into settings here; the engine under
    // test is a separate one, driven directly.
    TalvoAudioProcessor settingsSource;
    applySettings (settingsSource, scenario);
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (rt::sampleRate, rt::maxBlock);
    juce::AudioBuffer<float> buffer (2, rt::maxBlock);
    rt::SteadyPlayHead transport;

    for (int block = 0; block < numBlocks; ++block)
    {
        applySchedules (settingsSource, scenario, block);
        auto settings = settingsSource.makeBlockSettings();
        if (scenario.hostTransport)
        {
            transport.playing = (block / 100) % 3 != 2;
            settings.hostBpm = (float) transport.bpm;
            settings.hostPpq = transport.ppq;
            settings.hasHostPpq = true;
            settings.hostPlaying = transport.playing;
        }
        applyRequests (*engine, scenario, block);

        if (block == warmUpBlocks)
            rt::resetTrafficOnThisThread();
        {
            rt::CountedRegion counted;
            engine->blockSettings = settings;
            engine->process (buffer, midi[(size_t) block]);
        }
        transport.advance (rt::maxBlock);
    }

    expectNoHeapTraffic ("SynthEngine::process");
}

TEST_P (AllocationFree, ProcessorBlock)
{
    const auto& scenario = GetParam();
    const int numBlocks = warmUpBlocks + countedBlocks;
    auto midi = performance (numBlocks);

    auto processor = std::make_unique<TalvoAudioProcessor>();
    rt::SteadyPlayHead transport;
    if (scenario.hostTransport)
        processor->setPlayHead (&transport);
    processor->prepareToPlay (rt::sampleRate, rt::maxBlock);
    applySettings (*processor, scenario);
    juce::AudioBuffer<float> buffer (2, rt::maxBlock);

    for (int block = 0; block < numBlocks; ++block)
    {
        applySchedules (*processor, scenario, block);
        applyRequests (processor->synthEngine, scenario, block);
        transport.playing = (block / 100) % 3 != 2;

        // The on-screen keyboard and wheels, played from "the message thread".
        if (block % 10 == 3)
            processor->keyboardState.noteOn (1, 48 + block % 24, 0.8f);
        if (block % 10 == 8)
            processor->keyboardState.noteOff (1, 48 + (block - 5) % 24, 0.0f);
        processor->guiPitchWheel.store (std::sin ((float) block * 0.05f));
        processor->guiModWheel.store ((float) (block % 50) / 50.0f);

        if (block == warmUpBlocks)
            rt::resetTrafficOnThisThread();
        {
            rt::CountedRegion counted;
            processor->processBlock (buffer, midi[(size_t) block]);
        }
        transport.advance (rt::maxBlock);
    }

    expectNoHeapTraffic ("TalvoAudioProcessor::processBlock");
}

INSTANTIATE_TEST_SUITE_P (Scenarios, AllocationFree, testing::ValuesIn (scenarios()),
                          [] (const testing::TestParamInfo<Scenario>& param) { return param.param.name; });

// The counter itself: a test that passes because nothing is counted proves nothing.
TEST (AllocationCounter, SeesEveryKindOfHeapCall)
{
    // Volatile pointers, so the compiler cannot drop the new/delete pairs.
    const auto keep = [] (void* p) { void* volatile sink = p; return (void*) sink; };

    rt::resetTrafficOnThisThread();
    {
        rt::CountedRegion counted;
        delete static_cast<int*> (keep (new int (1)));
        delete[] static_cast<char*> (keep (new char[7]));
        delete static_cast<double*> (keep (new (std::nothrow) double (2.0)));
        std::free (keep (std::malloc (3)));
        std::free (keep (std::calloc (2, 4)));
        std::free (keep (std::realloc (nullptr, 5)));
        std::free (keep (std::aligned_alloc (64, 64)));
        juce::HeapBlock<float> block (100);
        keep (block.get());
    }
    const auto traffic = rt::trafficOnThisThread();
    EXPECT_GE (traffic.allocations, 8u);
    EXPECT_GE (traffic.frees, 8u);

    rt::resetTrafficOnThisThread();
    delete static_cast<int*> (keep (new int (2))); // outside a region: not counted
    EXPECT_TRUE (rt::trafficOnThisThread().none());
}
// And inside the plug-in library: a long system-exclusive message is the one event
// the engine may copy to the heap, which makes it a handy positive control.
TEST (AllocationCounter, SeesTheEngineCopyALongMessage)
{
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare (rt::sampleRate, rt::maxBlock);
    juce::AudioBuffer<float> buffer (2, rt::maxBlock);
    const juce::uint8 payload[32] {};
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::createSysExMessage (payload, (int) sizeof (payload)), 10);

    rt::resetTrafficOnThisThread();
    {
        rt::CountedRegion counted;
        engine->process (buffer, midi);
    }
    EXPECT_GE (rt::trafficOnThisThread().allocations, 1u);
}

} // namespace

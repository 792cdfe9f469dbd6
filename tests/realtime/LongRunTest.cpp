// Ten minutes of a host that does everything at once: random block sizes (empty
// blocks too), a restless player, automation of every parameter, transport jumps,
// bypass, resets and stalls. The output must stay finite and within full scale, and
// processBlock must stay off the heap throughout.

#include "AllocationCounter.h"
#include "Performance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
// TALVO_LONG_RUN_SECONDS shortens the run where the build is slow (sanitizers).
double simulatedSeconds()
{
    if (const char* text = std::getenv ("TALVO_LONG_RUN_SECONDS"))
        if (const double seconds = std::atof (text); seconds > 0.0)
            return seconds;
    return 600.0;
}

const char* const parameterIds[] = { "engine", "color",  "tone",    "reso",    "attack",   "release",   "glide",
                                     "vibrato", "strum", "crush",   "tape",    "chorus",   "dust",      "echo",
                                     "haze",    "width", "level",   "mode",    "arpon",    "arpmode",   "arprate",
                                     "arpoct",  "arpgate", "arplatch", "arptempo", "echotempo" };

// The parameters that change the engine's path the most get moved more often.
const char* const structuralIds[] = { "engine", "mode", "arpon", "arplatch", "arpmode", "arprate",
                                      "crush",  "tape", "chorus", "dust", "echo", "haze" };

class Host
{
public:
    Host() : random (777)
    {
        processor->setPlayHead (&transport);
        processor->prepareToPlay (rt::sampleRate, rt::maxBlock);
    }

    // Between blocks: what a host and a user do to the instrument.
    void meddle()
    {
        if (random.nextInt (12) == 0)
            moveParameter (parameterIds[random.nextInt ((int) std::size (parameterIds))]);
        if (random.nextInt (40) == 0)
            moveParameter (structuralIds[random.nextInt ((int) std::size (structuralIds))]);
        if (random.nextInt (600) == 0)
            processor->synthEngine.resetRequested.store (true);
        if (random.nextInt (900) == 0)
            processor->reset();
        if (random.nextInt (700) == 0) // the host stalled for longer than the gap rule allows
            processor->lastBlockMs = juce::Time::getMillisecondCounterHiRes() - 2000.0;
        if (random.nextInt (800) == 0)
            bypassedBlocksLeft = 1 + random.nextInt (20);
        if (random.nextInt (50) == 0)
            processor->guiPitchWheel.store (random.nextFloat() * 2.0f - 1.0f);
        if (random.nextInt (50) == 0)
            processor->guiModWheel.store (random.nextFloat());
        if (random.nextInt (200) == 0)
            transport.bpm = 30.0 + random.nextDouble() * 300.0;
        if (random.nextInt (300) == 0)
            transport.playing = ! transport.playing;
        if (random.nextInt (500) == 0) // loop back, sometimes into the pre-roll
            transport.ppq = random.nextDouble() * 64.0 - 4.0;
    }

    juce::Random random;
    std::unique_ptr<TalvoAudioProcessor> processor = std::make_unique<TalvoAudioProcessor>();
    rt::SteadyPlayHead transport;
    int bypassedBlocksLeft = 0;

private:
    void moveParameter (const char* id)
    {
        auto* parameter = processor->parameters.getParameter (id);
        parameter->setValueNotifyingHost (random.nextFloat());
    }
};

TEST (LongRun, TenMinutesOfEverythingStaysFiniteBoundedAndOffTheHeap)
{
    const auto totalSamples = (juce::int64) (simulatedSeconds() * rt::sampleRate);
    constexpr juce::int64 warmUpSamples = 48000;

    Host host;
    rt::Player player (4242);
    juce::AudioBuffer<float> storage (2, rt::maxBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    juce::int64 done = 0, blocks = 0, audibleBlocks = 0;
    float loudest = 0.0f;
    bool counting = false;
    rt::resetTrafficOnThisThread();

    while (done < totalSamples)
    {
        const int n = host.random.nextInt (60) == 0 ? 0 : 1 + host.random.nextInt (rt::maxBlock);
        host.meddle();

        // Whatever the host left in the buffer must not leak into the output.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (storage.getWritePointer (ch), std::numeric_limits<float>::quiet_NaN(),
                                               rt::maxBlock);
        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), 2, n);
        midi.clear();
        player.addEvents (midi, n);

        if (! counting && done >= warmUpSamples)
        {
            counting = true;
            rt::resetTrafficOnThisThread();
        }

        if (host.bypassedBlocksLeft > 0)
        {
            --host.bypassedBlocksLeft;
            rt::CountedRegion counted;
            host.processor->processBlockBypassed (buffer, midi);
        }
        else
        {
            rt::CountedRegion counted;
            host.processor->processBlock (buffer, midi);
        }

        if (const int bad = rt::firstBadSample (buffer); bad >= 0)
        {
            float left = buffer.getSample (0, bad), right = buffer.getSample (1, bad);
            FAIL() << "sample " << bad << " of block " << blocks << " (" << n << " samples, at " << done
                   << " samples) is " << left << " / " << right;
        }

        const float peak = n > 0 ? juce::jmax (buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n)) : 0.0f;
        loudest = juce::jmax (loudest, peak);
        audibleBlocks += peak > 1.0e-4f ? 1 : 0;

        host.transport.advance (n);
        done += n;
        ++blocks;
    }

    const auto traffic = rt::trafficOnThisThread();
    EXPECT_TRUE (traffic.none()) << traffic.allocations << " allocations and " << traffic.frees
                                 << " frees inside processBlock after warm-up";
    if (! traffic.none())
        rt::printFirstOffender();

    // A run that fell silent would prove little about the output.
    EXPECT_GT (audibleBlocks, blocks / 4);

    RecordProperty ("blocks", (int) blocks);
    RecordProperty ("audibleBlocks", (int) audibleBlocks);
    std::printf ("%lld blocks, %lld audible, loudest sample %.3f\n", (long long) blocks, (long long) audibleBlocks,
                 (double) loudest);
}
} // namespace

// The effect stages the engine writes itself in place of the framework's general
// ones, for speed, must sound like them: each is driven side by side with the
// framework's object it stands for, through knob moves (the smoothed ramps) and
// blocks of awkward lengths, and must give the same output to the bit.

#include "engine/HazeReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A test signal with silence, steps and tones, so the combs fill, ring and decay.
std::vector<float> testSignal (int n, int seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const bool quiet = (i / 3000) % 4 == 3;
        x[(size_t) i] = quiet ? 0.0f : 0.4f * std::sin (0.01f * (float) i) + 0.2f * (random.nextFloat() - 0.5f);
    }
    return x;
}

const int awkwardBlocks[] = { 512, 1, 7, 300, 4, 255, 512, 3, 1024, 129, 64, 2, 511 };

TEST (HazeReverbStage, SoundsLikeTheFrameworkReverbToTheBit)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto framework = std::make_unique<juce::Reverb>();
        auto own = std::make_unique<HazeReverb>();
        framework->setSampleRate (rate);
        own->setSampleRate (rate);

        const int total = 40000;
        auto left = testSignal (total, 1), right = testSignal (total, 2);
        auto ownLeft = left, ownRight = right;

        int done = 0, block = 0;
        while (done < total)
        {
            const int n = std::min (awkwardBlocks[block % (int) std::size (awkwardBlocks)], total - done);
            // The haze knob moves now and then, as the engine sets it every block.
            const float h = (block / 9) % 3 == 0 ? 0.0f : ((block / 9) % 3 == 1 ? 1.0f : 0.37f);
            juce::Reverb::Parameters p;
            p.roomSize = 0.7f + 0.28f * h;
            p.damping = std::max (0.55f - 0.3f * h, 0.1f);
            p.wetLevel = 0.4f * h;
            p.dryLevel = 1.0f;
            p.width = 1.0f;
            framework->setParameters (p);
            own->setParameters (p);
            framework->processStereo (left.data() + done, right.data() + done, n);
            own->processStereo (ownLeft.data() + done, ownRight.data() + done, n);
            if (block == 40)
            {
                framework->reset();
                own->reset();
            }
            done += n;
            ++block;
        }
        for (int i = 0; i < total; ++i)
        {
            ASSERT_EQ (ownLeft[(size_t) i], left[(size_t) i]) << "left sample " << i;
            ASSERT_EQ (ownRight[(size_t) i], right[(size_t) i]) << "right sample " << i;
        }
    }
}
} // namespace

// Pitch as heard: glide and vibrato measured on the rendered output of the block
// loop, from the times at which a plain sine crosses zero.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

struct PitchPoint
{
    double seconds;
    double hz;
};

// One point per period of the left channel: the frequency between two rising zero
// crossings (found to a fraction of a sample), at the time halfway between them.
std::vector<PitchPoint> pitchTrack (const juce::AudioBuffer<float>& b, int from, int to)
{
    std::vector<PitchPoint> track;
    double previous = -1.0;
    for (int i = std::max (from, 1); i < to; ++i)
    {
        const float a = b.getSample (0, i - 1), c = b.getSample (0, i);
        if (a < 0.0f && c >= 0.0f)
        {
            const double crossing = i - 1 + (double) a / (double) (a - c);
            if (previous >= 0.0)
                track.push_back ({ 0.5 * (crossing + previous) / fs, fs / (crossing - previous) });
            previous = crossing;
        }
    }
    return track;
}

// A single sine, sustained, through an open filter; every effect that can be off, off.
struct PitchTrack : ::testing::Test
{
    test::EngineHarness h { fs, 512 };

    void SetUp() override
    {
        auto& s = h->blockSettings;
        s.sound = vw::Sound {};
        s.sound.osc[0].wave = vw::SINE;
        s.sound.osc[0].level = 1.0f;
        s.sound.sustain = 1.0f;
        s.sound.trim = 1.0f;
        s.chord = 0;
        s.tone = 1.0f;
        s.reso = 0.0f;
        s.attack = 0.001f;
        s.release = 0.01f;
    }
};

TEST_F (PitchTrack, GlideMovesThePitchExponentiallyWithItsTimeConstant)
{
    struct Case
    {
        float glide;
        double seconds; // time constant: 20 ms plus up to 330 ms
    };
    for (const auto c : { Case { 0.5f, 0.185 }, Case { 1.0f, 0.35 } })
    {
        SCOPED_TRACE (c.glide);
        h->resetState();
        h->blockSettings.glide = c.glide;
        // A first key at 220 Hz (the engine's first glide starts there anyway), let go,
        // then a key an octave up once the first has died away.
        const int change = (int) (0.3 * fs);
        h.renderLong (change, 512, test::makeMidi ({ { 0, test::noteOn (57) }, { 100, test::noteOff (57) } }));
        const auto out = h.renderLong ((int) (5.0 * c.seconds * fs), 512, test::makeMidi ({ { 0, test::noteOn (69) } }));

        const auto track = pitchTrack (out, 0, out.getNumSamples());
        ASSERT_GT (track.size(), 100u);
        for (const auto& p : track)
        {
            const double expected = 440.0 - 220.0 * std::exp (-p.seconds / c.seconds);
            ASSERT_NEAR (p.hz, expected, 0.01 * expected) << "at " << p.seconds << " s";
        }
        EXPECT_NEAR (track.back().hz, 440.0 * (1.0 - 0.5 * std::exp (-5.0)), 1.0);
    }

    // Without glide the new key starts on its own pitch.
    h->resetState();
    h->blockSettings.glide = 0.0f;
    h.renderLong ((int) (0.3 * fs), 512, test::makeMidi ({ { 0, test::noteOn (57) }, { 100, test::noteOff (57) } }));
    const auto out = h.renderLong ((int) (0.1 * fs), 512, test::makeMidi ({ { 0, test::noteOn (69) } }));
    for (const auto& p : pitchTrack (out, (int) (0.03 * fs), out.getNumSamples()))
        ASSERT_NEAR (p.hz, 440.0, 0.05) << "at " << p.seconds << " s";
}

TEST_F (PitchTrack, VibratoSwingsAThirdOfASemitoneFiveTimesASecond)
{
    h->blockSettings.vibrato = 1.0f;
    h.renderLong ((int) (0.1 * fs), 512); // past the chorus's settling after preparation
    const auto out = h.renderLong ((int) (4.0 * fs), 512, test::makeMidi ({ { 0, test::noteOn (69) } }));

    // Before the fade-in the pitch holds (once the note's first few periods have settled
    // through the filter); once it is complete the depth is 0.35 semitones.
    for (const auto& p : pitchTrack (out, (int) (0.03 * fs), (int) (0.34 * fs)))
        ASSERT_NEAR (p.hz, 440.0, 0.05) << "at " << p.seconds << " s";

    const auto track = pitchTrack (out, (int) (0.9 * fs), out.getNumSamples());
    double highest = 0.0, lowest = 1.0e9;
    std::vector<double> upCrossings;
    bool below = false;
    for (const auto& p : track)
    {
        highest = std::max (highest, p.hz);
        lowest = std::min (lowest, p.hz);
        if (p.hz < 438.0)
            below = true;
        else if (below && p.hz >= 440.0)
        {
            upCrossings.push_back (p.seconds);
            below = false;
        }
    }
    EXPECT_NEAR (12.0 * std::log2 (highest / 440.0), 0.35, 0.01);
    EXPECT_NEAR (12.0 * std::log2 (lowest / 440.0), -0.35, 0.01);

    ASSERT_GE (upCrossings.size(), 10u);
    const double rate = (double) (upCrossings.size() - 1) / (upCrossings.back() - upCrossings.front());
    EXPECT_NEAR (rate, 5.1, 0.03);
}
} // namespace

/*
 * Tests the oscilloscope display that reads the synth engine's scope ring buffer. On each timer
 * tick the display moves its gain towards a target and picks a window of the ring that starts at a
 * rising zero crossing. It then stores that window, scaled by the gain, as the trace it paints.
 * The fixture writes waveforms straight into the engine's ring and write position and calls the
 * timer callback by hand. It then checks the gain, recovers where the window began by matching the
 * trace against the ring, or renders the component and reads its pixel rows.
 */
#include "editor/Palette.h"
#include "editor/ScopeDisplay.h"
#include "support/EngineHarness.h"
#include "WidgetImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace
{
constexpr int ringSize = SynthEngine::scopeSize;

// Brings any integer, negative ones included, into 0 to ringSize - 1, so stepping back from a
// write position near 0 lands on the ring's far end.
int wrap (int position) { return ((position % ringSize) + ringSize) % ringSize; }

class Scope : public testing::Test
{
protected:
    Scope() { scope.setSize (200, 100); } // inner area (2, 2, 196, 96): centre row 50, amp 44.16

    // A sine of the given peak with a period of 16 ring entries: entry 4 of each period is
    // the peak, entries 0 and 8 are exactly 0, so the rising crossings end on entry 1.
    // A slow growth (growth > 0) makes every stretch of the ring unlike every other.
    void fillSine (float amplitude, int writeIndex = 0, float growth = 0.0f)
    {
        for (int j = 0; j < ringSize; ++j)
        {
            const int k = j % 16;
            // Entries 0 and 8 are set to exact zeros rather than the small value sin returns
            // there, so each rising crossing is a clean step from 0 to a positive value at entry
            // 1.
            const float wave = (k % 8 == 0) ? 0.0f : (float) std::sin (juce::MathConstants<double>::twoPi * k / 16.0);
            // With growth above 0 each entry is scaled by its own ring index, so no two windows
            // hold equal values and windowStart cannot stop at an earlier period that merely
            // repeats the same numbers.
            engine->scopeBuffer[(size_t) j] = amplitude * (1.0f + growth * (float) j) * wave;
        }
        engine->scopeWriteIndex = writeIndex;
    }

    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            scope.timerCallback();
    }

    float tracePeak() const
    {
        float p = 0.0f;
        // Absolute values, so a negative swing counts towards the peak as well.
        for (const float v : scope.trace)
            p = std::max (p, std::abs (v));
        return p;
    }

    // The ring position the trace was taken from, found by matching it entry by entry.
    int windowStart()
    {
        for (int p = 0; p < ringSize; ++p)
        {
            bool same = true;
            for (int k = 0; k < ScopeDisplay::windowLength && same; ++k)
                same = engine->scopeBuffer[(size_t) wrap (p + k)] * scope.gain == scope.trace[(size_t) k];
            if (same)
                return p;
        }
        // No ring position reproduces the trace.
        return -1;
    }

    juce::Image render() { return test::renderOver (scope, juce::Colours::black); }

    // Topmost and bottommost rows holding the bright core of the trace.
    std::pair<int, int> traceRows (const juce::Image& image) const
    {
        int top = -1, bottom = -1;
        // Columns 5 to width - 6 keep the frame out; the green threshold of 120 leaves out the
        // centre cross, whose green at 10% alpha over black stays near 25.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 5; x < image.getWidth() - 5; ++x)
                if (image.getPixelAt (x, y).getGreen() > 120)
                {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
        return { top, bottom };
    }

    test::EngineHarness engine;
    ScopeDisplay scope { engine.engine.get() };
};
} // namespace

struct SettleCase
{
    float amplitude, gain;
};

// Lets gtest show each parameter case by its peak in test output.
std::ostream& operator<< (std::ostream& os, const SettleCase& c) { return os << "peak " << c.amplitude; }

class ScopeGain : public Scope, public testing::WithParamInterface<SettleCase>
{
};

TEST_P (ScopeGain, SettlesSoTheTracePeaksAtEightyFivePercent)
{
    const auto c = GetParam();
    // After 150 ticks of 15% steps, 0.85^150 of the starting gap remains, far inside the 1e-4
    // tolerance.
    fillSine (c.amplitude, 300);
    ticks (150);

    EXPECT_NEAR (scope.gain, c.gain, 1.0e-4f);
    ASSERT_EQ (scope.trace.size(), (size_t) ScopeDisplay::windowLength);
    // The sine reaches exactly its amplitude at entry 4 of each period, so the trace peaks at
    // amplitude times gain, for example 0.1 × 8.5 = 0.85.
    EXPECT_NEAR (tracePeak(), c.amplitude * c.gain, 1.0e-4f);
}

// Each expected gain is 0.85 divided by the peak, held between 1 and 12; silence, with a peak of
// 0, takes the upper bound.
INSTANTIATE_TEST_SUITE_P (Levels, ScopeGain,
                          testing::Values (SettleCase { 0.1f, 8.5f },     // 0.85 / 0.1
                                           SettleCase { 0.85f, 1.0f },
                                           SettleCase { 0.9f, 1.0f },     // never below 1
                                           SettleCase { 0.05f, 12.0f },   // never above 12
                                           SettleCase { 0.0f, 12.0f }));

TEST_F (Scope, GainMovesFifteenPercentOfTheWayPerTick)
{
    fillSine (0.1f); // target 8.5
    // A fresh display is taken to start at gain 1: tick 1 gives 1 + 7.5 × 0.15 = 2.125, and tick 2
    // gives 2.125 + 6.375 × 0.15 = 3.08125.
    float expected = 1.0f;
    for (int i = 0; i < 5; ++i)
    {
        ticks (1);
        expected += (8.5f - expected) * 0.15f;
        EXPECT_NEAR (scope.gain, expected, 1.0e-4f) << "tick " << i + 1;
    }
    EXPECT_NEAR (tracePeak(), 0.1f * scope.gain, 1.0e-5f) << "the trace uses the gain of its own tick";
}

TEST_F (Scope, WindowStartsAtTheFirstRisingZeroCrossingOfTheSearchedStretch)
{
    for (const int w : { 0, 5, 17, 600, 1023 })
    {
        fillSine (0.5f, w, 1.0f / 2048.0f);
        ticks (1);
        const int p = windowStart();
        ASSERT_GE (p, 0);
        EXPECT_EQ (p % 16, 1) << "w " << w; // entry 0 of a period is 0, entry 1 the first positive one
        // Entries from the window start forward to the write position, counted around the ring.
        const int behind = wrap (w - p);
        EXPECT_GE (behind, 240) << "w " << w;
        EXPECT_LE (behind, 440 - 1) << "w " << w;
        // Crossings come every 16 entries, so requiring more than 423 entries behind means the
        // window began at the oldest crossing of the stretch that reaches back 440 entries.
        EXPECT_GT (behind, 440 - 1 - 16) << "the first crossing, not a later one; w " << w;
    }

    // No rising crossing anywhere (a constant offset with a slope): the fixed start 241
    // entries behind the write position.
    for (const int w : { 0, 300, 1000 })
    {
        // A rising ramp that stays positive never has a sample ≤ 0 followed by one > 0, so the
        // display must use its fixed start.
        for (int j = 0; j < ringSize; ++j)
            engine->scopeBuffer[(size_t) j] = 0.1f + 0.0005f * (float) j;
        engine->scopeWriteIndex = w;
        ticks (1);
        EXPECT_EQ (windowStart(), wrap (w + 783)) << "w " << w;
    }
}

TEST_F (Scope, APlayedToneStandsStillAtARisingZeroCrossing)
{
    engine->blockSettings = test::drySettings (vw::defaultSoundIndex);
    engine.render (512, test::makeMidi ({ { 0, test::noteOn (57, 110) } }));

    const float* storage = nullptr;
    for (int block = 0; block < 40; ++block)
    {
        engine.render (512);
        ticks (1);
        if (block == 0)
            storage = scope.trace.data();
        if (block < 16)
            continue; // the ring fills in 16 blocks

        // The pointer is compared with the first block's, so the trace buffer must not be
        // reallocated between ticks.
        ASSERT_EQ (scope.trace.data(), storage) << "the trace keeps its storage";
        const int p = windowStart();
        ASSERT_GE (p, 0) << "block " << block;
        const int w = engine->scopeWriteIndex.load();
        // The entry before p is ≤ 0 and p itself is > 0, which makes p a rising crossing in the
        // real engine output.
        EXPECT_LE (engine->scopeBuffer[(size_t) wrap (p - 1)], 0.0f) << "block " << block;
        EXPECT_GT (engine->scopeBuffer[(size_t) p], 0.0f) << "block " << block;
        const int behind = wrap (w - p);
        EXPECT_GE (behind, 240);
        EXPECT_LE (behind, 439);
        // Walks each neighbouring pair from 440 entries behind the write position up to the pair
        // that ends at p; a rising crossing among them would mean an older one was skipped.
        for (int a = w - 440; wrap (a + 1) != p; ++a)
            EXPECT_FALSE (engine->scopeBuffer[(size_t) wrap (a)] <= 0.0f && engine->scopeBuffer[(size_t) wrap (a + 1)] > 0.0f)
                << "an earlier crossing was passed over, block " << block;
    }

    test::saveScreenshot (render(), "scope-tone");
}

TEST_F (Scope, SilenceAfterAResetIsAFlatLineWithTheGainClimbingTowardsTwelve)
{
    engine->blockSettings = test::drySettings (vw::defaultSoundIndex);
    engine.render (512, test::makeMidi ({ { 0, test::noteOn (57, 127) } }));
    for (int block = 0; block < 20; ++block)
    {
        engine.render (512);
        ticks (1);
    }
    ASSERT_GT (tracePeak(), 0.1f);

    engine->resetRequested = true;
    engine.render (512);
    // One 512-sample block after the reset leaves the write position at 64, which confirms the
    // reset reached the ring before the silent ticks.
    ASSERT_EQ (engine->scopeWriteIndex.load(), 64);

    float expected = scope.gain;
    for (int i = 0; i < 30; ++i)
    {
        ticks (1);
        expected += (12.0f - expected) * 0.15f;
        EXPECT_NEAR (scope.gain, expected, 1.0e-4f);
        EXPECT_EQ (tracePeak(), 0.0f);
    }
    // The gain starts at least at 1, and after 30 ticks 0.85^30 ≈ 0.0076 of the gap to 12 remains,
    // at most about 0.08, so the gain is above 11.8.
    EXPECT_GT (scope.gain, 11.8f);

    const auto image = render();
    const auto rows = traceRows (image);
    EXPECT_EQ (rows.first, 49); // a 1.3 pixel line centred on y = 50.0
    EXPECT_EQ (rows.second, 50);
    test::saveScreenshot (image, "scope-silence");
}

TEST_F (Scope, BeforeTheFirstTickOnlyTheCentreCrossIsDrawn)
{
    const auto image = render();
    // Both arms of the cross pass through column 100 and row 50, drawn in the display green at 10%
    // alpha over black.
    const auto faint = test::over (juce::Colours::black, Palette::displayGreen.withAlpha (0.1f));

    EXPECT_EQ (image.getPixelAt (100, 10), faint);
    EXPECT_EQ (image.getPixelAt (100, 90), faint);
    EXPECT_EQ (image.getPixelAt (10, 50), faint);
    EXPECT_EQ (image.getPixelAt (190, 50), faint);
    EXPECT_EQ (image.getPixelAt (10, 49), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (99, 10), juce::Colours::black);
    EXPECT_EQ (image.getPixelAt (1, 50), juce::Colours::black) << "inset by 2 pixels";
    EXPECT_EQ (image.getPixelAt (100, 1), juce::Colours::black) << "inset by 2 pixels";
    EXPECT_EQ (traceRows (image).first, -1);
}

TEST_F (Scope, TheTraceReachesItsScaledPeakAndIsFlatToppedWhileTheGainComesDown)
{
    // Settled on 0.85: 0.85 x amp from the centre, rows 12.5 and 87.5.
    fillSine (0.85f);
    ticks (100);
    auto rows = traceRows (render());
    EXPECT_NEAR (rows.first, 12, 1);
    EXPECT_NEAR (rows.second, 87, 1);
    test::saveScreenshot (render(), "scope-settled");

    // A quiet passage, then a loud one: clipped at +-amp (rows 5.8 and 94.2), never beyond.
    fillSine (0.05f);
    ticks (100);
    // After 100 quiet ticks the gain is near 12. One loud tick only brings it to about 12 + (1 -
    // 12) × 0.15 = 10.35, so the trace peaks near 0.85 × 10.35 ≈ 8.8.
    fillSine (0.85f);
    ticks (1);
    ASSERT_GT (tracePeak(), 1.0f);
    const auto image = render();
    rows = traceRows (image);
    EXPECT_NEAR (rows.first, 5, 1);
    EXPECT_NEAR (rows.second, 94, 1);
    test::saveScreenshot (image, "scope-flat-topped");

    // A flat top: several neighbouring trace points on the top row.
    int onTop = 0;
    // Uses the same columns as traceRows; more than 40 of these 190 columns on the top row show
    // that the trace is clipped flat.
    for (int x = 5; x < 195; ++x)
        onTop += image.getPixelAt (x, rows.first).getGreen() > 120 ? 1 : 0;
    EXPECT_GT (onTop, 40);
}

TEST (ScopePath, SpreadsTheSamplesOverTheAreaAndClampsThem)
{
    const std::vector<float> samples { 0.0f, 1.0f, -3.0f, 0.5f, 0.0f };
    // The area spans x 10 to 110 and y 20 to 70, so the five samples are spaced 25 pixels apart
    // around a centre at y = 45. A sample of 1 lands 23 pixels above the centre, and -3 is clamped
    // to -1, landing 23 pixels below it.
    const auto path = ScopeDisplay::buildTracePath ({ 10.0f, 20.0f, 100.0f, 50.0f }, samples);

    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (path); it.next();)
        points.push_back ({ it.x1, it.y1 });

    ASSERT_EQ (points.size(), samples.size());
    const float mid = 45.0f, amp = 23.0f;
    const juce::Point<float> expected[] { { 10.0f, mid }, { 35.0f, mid - amp }, { 60.0f, mid + amp },
                                          { 85.0f, mid - 0.5f * amp }, { 110.0f, mid } };
    for (size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_NEAR (points[i].x, expected[i].x, 1.0e-4f) << i;
        EXPECT_NEAR (points[i].y, expected[i].y, 1.0e-4f) << i;
    }
    // No samples give an empty path.
    EXPECT_TRUE (ScopeDisplay::buildTracePath ({ 0, 0, 10, 10 }, {}).isEmpty());
}

/*
 * Drives WheelComponent, in its pitch form (kind 0) and modulation form (kind 1), with synthetic
 * mouse events and direct timer calls, then checks the shared atomic target and the value the
 * wheel shows. The cases cover drag scaling and clamping, the pitch wheel's decay after release,
 * double-click reset, following a value published by the audio engine, which changes trigger
 * repaints, how the wheel leaves its target when destroyed, and where the mark is drawn. Calling
 * timerCallback directly makes each tick deterministic, without a running timer. Two tests run a
 * real processor to show that the wheel's value reaches the engine's blocks.
 */
#include "editor/WheelComponent.h"
#include "processor/PluginProcessor.h"
#include "WidgetImages.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace
{
// A drag is scaled against this 200-pixel height, so the distances in the cases are fractions of
// it.
constexpr int wheelWidth = 40, wheelHeight = 200;

// x is fixed at the centre of the 40-pixel width. The event and the mouse-down positions are the
// same, and clicks lets one helper also make a double-click.
juce::MouseEvent mouseAt (juce::Component& c, float y, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, y }, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             { 20.0f, y }, now, clicks, false);
}

// Counts the wheel's repaint requests: the framework tells a component's cached image
// about every repaint of it.
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (int& counter) : count (counter) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}
    // This reference points at the test's local counter, which must outlive the wheel.
    int& count;
};

// target is declared before wheel, so it is destroyed after it; the wheel can still write its
// target while being destroyed, which the lifetime test relies on.
struct Wheel
{
    // An empty source means the wheel follows nothing and shows only its own target.
    explicit Wheel (int kind, std::function<float()> source = {})
        : wheel (std::make_unique<WheelComponent> (kind, &target, std::move (source)))
    {
        wheel->setSize (wheelWidth, wheelHeight);
    }

    // Presses at y0, drags by dy pixels (negative is upwards), optionally lets go.
    void drag (float dy, bool release = true, float y0 = 100.0f)
    {
        wheel->mouseDown (mouseAt (*wheel, y0));
        wheel->mouseDrag (mouseAt (*wheel, y0 + dy));
        // Without the release, a pitch wheel stays held and does not spring back on later ticks.
        if (release)
            wheel->mouseUp (mouseAt (*wheel, y0 + dy));
    }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
            wheel->timerCallback();
    }

    std::atomic<float> target { 0.0f };
    std::unique_ptr<WheelComponent> wheel;
};
} // namespace

struct DragCase
{
    int kind;
    float start;       // target and shown value before the drag
    float upwards;     // drag distance as a fraction of the wheel's height, upwards positive
    float expected;
};

std::ostream& operator<< (std::ostream& os, const DragCase& c)
{
    return os << (c.kind == 0 ? "pitch" : "mod") << " from " << c.start << " by " << c.upwards;
}

class WheelDrag : public testing::TestWithParam<DragCase>
{
};

TEST_P (WheelDrag, MovesFromTheShownValueAndClampsToTheRange)
{
    const auto c = GetParam();
    Wheel w (c.kind);
    w.target = c.start;
    if (c.kind == 1)
        w.tick(); // the idle modulation wheel takes up its target
    else
        w.wheel->shownValue = c.start;

    // Screen y grows downwards, so an upward drag is a negative offset.
    w.drag (-c.upwards * (float) wheelHeight, false);
    EXPECT_NEAR (w.target.load(), c.expected, 1.0e-5f);
    EXPECT_NEAR (w.wheel->shownValue, c.expected, 1.0e-5f);
}

// The cases show a pitch wheel moving 1 unit per 70 pixels within -1..1 (35 px gives 0.5), and a
// modulation wheel moving 1 unit per 140 pixels within 0..1 (14 px from 0.6 gives 0.7).
INSTANTIATE_TEST_SUITE_P (PitchAndModulation, WheelDrag,
                          testing::Values (DragCase { 0, 0.0f, 0.35f, 1.0f },
                                           DragCase { 0, 0.0f, 0.7f, 1.0f },
                                           DragCase { 0, 0.0f, -0.35f, -1.0f },
                                           DragCase { 0, 0.0f, 0.175f, 0.5f },
                                           DragCase { 0, 0.0f, -2.0f, -1.0f },
                                           DragCase { 1, 0.0f, 0.35f, 0.5f },
                                           DragCase { 1, 0.0f, -0.35f, 0.0f },
                                           DragCase { 1, 0.0f, 0.7f, 1.0f },
                                           DragCase { 1, 0.6f, 0.07f, 0.7f },
                                           DragCase { 1, 0.6f, 3.0f, 1.0f }));

TEST (WheelPress, APressAloneWritesNothing)
{
    Wheel w (1);
    w.target = 0.4f;
    // Without a tick the modulation wheel still shows 0, so writing on a bare press would change
    // the target from 0.4.
    w.wheel->mouseDown (mouseAt (*w.wheel, 50.0f));
    w.wheel->mouseUp (mouseAt (*w.wheel, 50.0f));
    EXPECT_EQ (w.target.load(), 0.4f);
}

struct SpringCase
{
    float released;
    int zeroTick;
};

std::ostream& operator<< (std::ostream& os, const SpringCase& c) { return os << "released at " << c.released; }

class PitchSpringBack : public testing::TestWithParam<SpringCase>
{
};

TEST_P (PitchSpringBack, DecaysByAFactorOf072PerTickAndSnapsToZero)
{
    const auto c = GetParam();
    Wheel w (0);
    // The drag distance is the released value over 70 pixels per unit: for 0.5, that is 35 pixels
    // upward.
    w.drag (-c.released / 2.0f * 0.7f * (float) wheelHeight);
    ASSERT_NEAR (w.target.load(), c.released, 1.0e-5f);
    // Writing the exact value removes any float error from the drag, so the decay is checked from
    // a known start.
    w.target = c.released;

    float expected = c.released;
    // Each tick multiplies the value by 0.72. From 0.5, tick 21 leaves about 0.0005, and tick 22
    // must give exactly 0; from ±1, the same happens at tick 24.
    for (int tick = 1; tick < c.zeroTick; ++tick)
    {
        w.tick();
        expected *= 0.72f;
        ASSERT_NE (w.target.load(), 0.0f) << "tick " << tick;
        EXPECT_NEAR (w.target.load(), expected, 1.0e-6f) << "tick " << tick;
        EXPECT_NEAR (w.wheel->shownValue, w.target.load(), 0.001f) << "no source: the wheel shows its target";
    }
    // Ticks 22 or 24 must snap the value to exactly 0, and a further tick keeps it there.
    w.tick();
    EXPECT_EQ (w.target.load(), 0.0f) << "tick " << c.zeroTick;
    w.tick();
    EXPECT_EQ (w.target.load(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Releases, PitchSpringBack,
                          testing::Values (SpringCase { 0.5f, 22 }, SpringCase { 1.0f, 24 }, SpringCase { -1.0f, 24 }));

TEST (PitchSpringBack, StartsWith036And02592)
{
    Wheel w (0);
    // 0.175 of the height is 35 pixels, which gives 0.5; two ticks then give 0.5 × 0.72 = 0.36 and
    // 0.36 × 0.72 = 0.2592.
    w.drag (-0.175f * (float) wheelHeight);
    w.tick();
    EXPECT_NEAR (w.target.load(), 0.36f, 1.0e-6f);
    w.tick();
    EXPECT_NEAR (w.target.load(), 0.2592f, 1.0e-6f);
}

TEST (PitchSpringBack, ATinyBendStaysAndAHeldWheelDoesNotMove)
{
    Wheel w (0);
    // The value is set without any drag or release, and five ticks leave it unchanged.
    w.target = 0.0004f;
    w.tick (5);
    EXPECT_EQ (w.target.load(), 0.0004f);

    Wheel held (0);
    held.drag (-0.175f * (float) wheelHeight, false);
    held.tick (10);
    EXPECT_NEAR (held.target.load(), 0.5f, 1.0e-6f);
    EXPECT_NEAR (held.wheel->shownValue, 0.5f, 1.0e-6f);

    Wheel mod (1);
    mod.drag (-0.35f * (float) wheelHeight);
    mod.tick (30);
    EXPECT_NEAR (mod.target.load(), 0.5f, 1.0e-6f) << "the modulation wheel stays where it is left";
}

TEST (WheelDoubleClick, SetsBothWheelsToZero)
{
    for (const int kind : { 0, 1 })
    {
        Wheel w (kind);
        // 60 pixels up gives about 0.86 on the pitch wheel and about 0.43 on the modulation wheel,
        // both above the 0.2 check.
        w.drag (-0.3f * (float) wheelHeight, false);
        ASSERT_GT (w.target.load(), 0.2f);
        w.wheel->mouseUp (mouseAt (*w.wheel, 40.0f));
        // The release before this would start the pitch wheel springing, and the double-click must
        // still zero both the target and the shown value at once.
        w.wheel->mouseDoubleClick (mouseAt (*w.wheel, 40.0f, 2));
        EXPECT_EQ (w.target.load(), 0.0f) << kind;
        EXPECT_EQ (w.wheel->shownValue, 0.0f) << kind;
    }
}

TEST (WheelDrag, AWheelWithoutHeightNeverWritesAnUndefinedValue)
{
    Wheel w (0);
    w.wheel->setSize (wheelWidth, 0);
    w.target = 0.25f;
    w.wheel->shownValue = 0.25f;
    // With zero height, a zero drag must leave 0.25 untouched.
    w.drag (0.0f, false);
    EXPECT_EQ (w.target.load(), 0.25f);
    w.drag (-10.0f, false);
    // A 10-pixel upward drag at zero height lands on the top of the range, not on an undefined
    // value.
    EXPECT_EQ (w.target.load(), 1.0f);
}

TEST (WheelFollowing, AMidiPitchWheelMovesTheIdleOnScreenWheel)
{
    auto processor = std::make_unique<TalvoAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);
    auto& p = *processor;
    // The wheel writes the processor's on-screen pitch share and shows the engine's published
    // pitch wheel value.
    WheelComponent wheel (0, &p.guiPitchWheel, [&p] { return p.synthEngine.displayPitchWheel.load(); });

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // 12288 is 4096 above the 14-bit centre of 8192, which is half the upward range.
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12288), 0); // half way up
    p.processBlock (buffer, midi);
    wheel.timerCallback();
    EXPECT_EQ (wheel.shownValue, 0.0f) << "the engine uses a wheel event from its next block on";

    juce::MidiBuffer none;
    p.processBlock (buffer, none);
    wheel.timerCallback();
    EXPECT_NEAR (wheel.shownValue, 0.5f, 1.0e-4f);
    EXPECT_EQ (p.guiPitchWheel.load(), 0.0f) << "following does not write the on-screen share";

    // A drag starts from the combined value and replaces the on-screen share as a whole.
    wheel.setSize (wheelWidth, wheelHeight);
    wheel.mouseDown (mouseAt (wheel, 100.0f));
    // 0.035 of 200 is 7 pixels, which is 0.1 pitch units at 70 pixels per unit, so 0.5 + 0.1 =
    // 0.6.
    wheel.mouseDrag (mouseAt (wheel, 100.0f - 0.035f * wheelHeight));
    EXPECT_NEAR (p.guiPitchWheel.load(), 0.6f, 1.0e-4f);
}

TEST (WheelFollowing, OnlyChangesAboveOneThousandthRepaint)
{
    float published = 0.0f;
    Wheel w (1, [&published] { return published; });
    int repaints = 0;
    w.wheel->setVisible (true);
    w.wheel->setCachedComponentImage (new RepaintCounter (repaints));
    repaints = 0; // installing it repaints once

    w.tick (3);
    EXPECT_EQ (repaints, 0) << "an idle wheel costs no drawing";

    // A change of exactly 0.001 is not enough for a repaint, and the shown value stays at 0.
    published = 0.001f;
    w.tick();
    EXPECT_EQ (repaints, 0);
    EXPECT_EQ (w.wheel->shownValue, 0.0f);

    published = 0.0015f;
    w.tick();
    EXPECT_EQ (repaints, 1);
    EXPECT_EQ (w.wheel->shownValue, 0.0015f);

    // A move of 0.0009 back from the last shown value stays under the threshold, so no repaint
    // follows.
    published = 0.0015f - 0.0009f;
    w.tick (2);
    EXPECT_EQ (repaints, 1);

    Wheel pitch (0, [] { return 0.0f; });
    int pitchRepaints = 0;
    pitch.wheel->setVisible (true);
    pitch.wheel->setCachedComponentImage (new RepaintCounter (pitchRepaints));
    pitchRepaints = 0;
    pitch.tick (5);
    EXPECT_EQ (pitchRepaints, 0);
    // A 20-pixel drag changes the pitch wheel by about 0.29 and repaints once.
    pitch.drag (-20.0f);
    EXPECT_EQ (pitchRepaints, 1) << "a drag repaints";
}

TEST (WheelLifetime, ClosingTheEditorCentresAHeldOrSpringingPitchWheel)
{
    struct Case
    {
        int kind;
        bool held;
        int ticksAfterRelease;
        float expectedAfter;
    };
    for (const auto& c : { Case { 0, true, 0, 0.0f }, Case { 0, false, 1, 0.0f }, Case { 1, true, 0, 0.8f },
                           Case { 1, false, 1, 0.8f } })
    {
        std::atomic<float> target { 0.0f };
        {
            WheelComponent wheel (c.kind, &target, {});
            wheel.setSize (wheelWidth, wheelHeight);
            wheel.mouseDown (mouseAt (wheel, 150.0f));
            // 28 pixels gives a pitch of 0.4 and 112 pixels gives a modulation value of 0.8. One
            // tick after release, the pitch is 0.4 × 0.72 = 0.288, which is still above 0.2.
            wheel.mouseDrag (mouseAt (wheel, 150.0f - (c.kind == 0 ? 0.14f : 0.56f) * wheelHeight));
            if (! c.held)
            {
                wheel.mouseUp (mouseAt (wheel, 40.0f));
                for (int i = 0; i < c.ticksAfterRelease; ++i)
                    wheel.timerCallback();
            }
            ASSERT_GT (target.load(), 0.2f);
        }
        // After destruction, a pitch wheel leaves 0 whether it was held or springing, while the
        // modulation wheel keeps 0.8.
        EXPECT_NEAR (target.load(), c.expectedAfter, 1.0e-5f) << "kind " << c.kind << (c.held ? " held" : " released");
    }

    // Through the processor: no bend is left in the blocks rendered afterwards.
    auto processor = std::make_unique<TalvoAudioProcessor>();
    processor->prepareToPlay (48000.0, 256);
    {
        WheelComponent wheel (0, &processor->guiPitchWheel, {});
        wheel.setSize (wheelWidth, wheelHeight);
        wheel.mouseDown (mouseAt (wheel, 150.0f));
        // A 140-pixel upward drag is past the pitch range, so it clamps to 1.0.
        wheel.mouseDrag (mouseAt (wheel, 10.0f));
        ASSERT_EQ (processor->guiPitchWheel.load(), 1.0f);
    }
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    // The first block rendered after the wheel is gone shows no pitch wheel value, and its bend
    // ratio is 1.
    EXPECT_EQ (processor->synthEngine.displayPitchWheel.load(), 0.0f);
    EXPECT_EQ (processor->synthEngine.bendRatio, 1.0f);
}

struct MarkCase
{
    int kind;
    float value, u;
};

std::ostream& operator<< (std::ostream& os, const MarkCase& c) { return os << (c.kind == 0 ? "pitch " : "mod ") << c.value; }

class WheelMark : public testing::TestWithParam<MarkCase>
{
};

TEST_P (WheelMark, RisesWithTheValue)
{
    const auto c = GetParam();
    Wheel w (c.kind);
    w.wheel->shownValue = c.value;
    const auto image = test::renderOver (*w.wheel, juce::Colours::grey);

    // Body top 0.32 s and height H - 0.64 s with s = 0.76 W.
    const float s = 0.76f * wheelWidth, by = 0.32f * s, bh = wheelHeight - 0.64f * s;
    double sum = 0.0;
    int count = 0;
    // Only the centre column is scanned, and pixels brighter than 0.6 are taken as the mark.
    for (int y = 0; y < wheelHeight; ++y)
        if (image.getPixelAt (20, y).getBrightness() > 0.6f)
        {
            sum += y + 0.5;
            ++count;
        }
    ASSERT_GT (count, 0);
    EXPECT_NEAR (sum / count, by + bh * c.u, 0.6);

    // The slot leaves the panel beside it untouched.
    EXPECT_EQ (image.getPixelAt (1, wheelHeight / 2), juce::Colours::grey);
    EXPECT_EQ (image.getPixelAt (wheelWidth - 2, wheelHeight / 2), juce::Colours::grey);
}

// u is measured from the body top, so the pitch values 1 and -1 place the mark at 0.06 and 0.94,
// and the modulation wheel runs from 0.94 at 0 to 0.06 at 1.
INSTANTIATE_TEST_SUITE_P (Positions, WheelMark,
                          testing::Values (MarkCase { 0, 0.0f, 0.5f }, MarkCase { 0, 0.5f, 0.25f },
                                           MarkCase { 0, 1.0f, 0.06f }, MarkCase { 0, -1.0f, 0.94f },
                                           MarkCase { 1, 0.0f, 0.94f }, MarkCase { 1, 0.5f, 0.5f },
                                           MarkCase { 1, 1.0f, 0.06f }));

TEST (WheelPaint, Screenshot)
{
    juce::Array<juce::Image> images;
    for (const auto& [kind, value] : { std::pair { 0, -1.0f }, std::pair { 0, 0.0f }, std::pair { 0, 0.5f },
                                       std::pair { 1, 0.0f }, std::pair { 1, 0.3f }, std::pair { 1, 1.0f } })
    {
        Wheel w (kind);
        w.wheel->setSize (33, 130); // about the editor's size at its default width
        w.wheel->shownValue = value;
        images.add (test::renderOver (*w.wheel, juce::Colour (0xFF3A3530), 2.0f));
    }
    const auto sheet = test::sideBySide (images, juce::Colour (0xFF3A3530));
    test::saveScreenshot (sheet, "wheels");

    // Ridges turn with the value: two pitch positions paint different bodies.
    int differing = 0;
    // The same column of the pitch renders at 0 and 0.5 is compared, so the body drawing itself
    // must change with the value, not just the mark.
    for (int y = 0; y < images[1].getHeight(); ++y)
        differing += images[1].getPixelAt (33, y) != images[2].getPixelAt (33, y) ? 1 : 0;
    EXPECT_GT (differing, 50);
}

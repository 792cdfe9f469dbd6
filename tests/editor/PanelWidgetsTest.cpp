/*
 * Tests the editor's widgets by painting each one alone over a flat grey, black or ivory
 * background with test::renderOver or test::renderWith, then reading pixels back. The namespace
 * helpers reduce an image region to a mean row, a pixel count or the worst channel difference. The
 * tests cover LED lamps and chevrons, the push and menu buttons, the lamp toggles, the keyboard's
 * white and black keys and octave labels, and finally the editor's live widgets after the
 * processor has run audio blocks. Several tests also save side-by-side screenshots of the states
 * they check.
 */
#include "editor/Palette.h"
#include "editor/PanelButton.h"
#include "editor/PanelDrawing.h"
#include "editor/PanelToggle.h"
#include "editor/ScopeDisplay.h"
#include "editor/TalvoKeyboard.h"
#include "editor/TalvoMenuButton.h"
#include "editor/WheelComponent.h"
#include "processor/PluginProcessor.h"
#include "WidgetImages.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace
{
// A mid-grey backdrop, so that both lightening and darkening overlays change it in a measurable
// way.
const juce::Colour grey (0xFF808080);

// Truncates the coordinates instead of rounding them. For example, the lamp point (30.0, 13.16)
// reads pixel (30, 13).
juce::Colour pixel (const juce::Image& image, float x, float y)
{
    return image.getPixelAt ((int) x, (int) y);
}

// Mean row of the pixels in a region that pass a test; -1 when none do.
float meanRow (const juce::Image& image, juce::Rectangle<int> region, const std::function<bool (juce::Colour)>& pass)
{
    // The scan covers a half-open region: columns from getX up to but not including getRight, and
    // rows likewise.
    double sum = 0.0;
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (pass (image.getPixelAt (x, y)))
            {
                sum += y + 0.5; // pixel centres
                ++count;
            }
    // The -1 result is never a real row, so callers assert that the result is positive before they
    // use it.
    return count > 0 ? (float) (sum / count) : -1.0f;
}

// Counts the pixels that pass the test, using the same half-open scan as meanRow.
int countPixels (const juce::Image& image, juce::Rectangle<int> region, const std::function<bool (juce::Colour)>& pass)
{
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            count += pass (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

// Scans over a's dimensions, so both images are expected to be the same size. A result of 0 means
// every pixel matches.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            worst = std::max (worst, test::channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
    return worst;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// LED lamps and connector arrowheads

struct LedCase
{
    // expectedCentre is the brightened colour the lit glow reaches at the centre of the lamp.
    juce::Colour lit, unlit, expectedCentre;
};

// Names each case by its lit colour in gtest output.
std::ostream& operator<< (std::ostream& os, const LedCase& c) { return os << "lit " << c.lit.toDisplayString (false); }

class LedLamp : public testing::TestWithParam<LedCase>
{
};

TEST_P (LedLamp, LitGlowsFromABrightCentreToTheColourAtTheRimUnlitIsFlat)
{
    const auto c = GetParam();
    // Each lamp is drawn at (20, 20) with radius 12 on a black 40×40 image. Row 9 (distance 11)
    // lies just inside the rim, and row 6 (distance 14) and column 35 (distance 15) lie outside
    // it.
    const auto draw = [&c] (bool lit)
    {
        return test::renderWith (40, 40, juce::Colours::black,
                                 [&] (juce::Graphics& g) { drawLed (g, { 20.0f, 20.0f }, 12.0f, c.lit, c.unlit, lit); });
    };
    const auto lit = draw (true), unlit = draw (false);

    EXPECT_LE (test::channelDistance (lit.getPixelAt (20, 20), c.expectedCentre), 4);
    // Near the rim the glow has nearly reached the plain lit colour.
    EXPECT_LE (test::channelDistance (lit.getPixelAt (20, 9), c.lit), 20);
    // The rim pixel must also differ clearly from the centre, so a flat lit disc fails the test.
    EXPECT_GT (test::channelDistance (lit.getPixelAt (20, 9), c.expectedCentre), 40);

    // An unlit lamp must be exactly the unlit colour at the centre and at distances 10 and 9 from
    // it, so it has no gradient.
    EXPECT_EQ (unlit.getPixelAt (20, 20), c.unlit);
    EXPECT_EQ (unlit.getPixelAt (20, 10), c.unlit);
    EXPECT_EQ (unlit.getPixelAt (29, 20), c.unlit);

    for (const auto& image : { lit, unlit })
    {
        EXPECT_EQ (image.getPixelAt (20, 6), juce::Colours::black) << "outside the lamp";
        EXPECT_EQ (image.getPixelAt (35, 20), juce::Colours::black) << "outside the lamp";
    }
}

// One case uses red toggle colours and the other the display green. The red case's centre and
// unlit colours appear again in the toggle tests.
INSTANTIATE_TEST_SUITE_P (TogglesAndDisplay, LedLamp,
                          testing::Values (LedCase { juce::Colour (0xFFFF6A5E), juce::Colour (0xFF5A1A14), juce::Colour (0xFFFFAEA7) },
                                           LedCase { Palette::displayGreen, juce::Colour (0xFF1C3322), juce::Colour (0xFFBDFFCD) }));

TEST (Chevron, IsAnOpenArrowheadPointingDownOrUpAtTheScaledDesignPoint)
{
    for (const float d : { 1.0f, -1.0f })
    {
        // The caller's own subpath must survive addChevron, which appends the arrowhead as a
        // second, open subpath.
        juce::Path path;
        path.startNewSubPath (0.0f, 0.0f); // the caller's own lines stay untouched
        path.lineTo (1.0f, 1.0f);
        // With scale 2 and design point (100, 50), the tip falls at (200, 100) and the arms at x
        // 190 and 210. The arms are 10 pixels above the tip for d = 1 (pointing down) and below it
        // for d = -1 (pointing up).
        addChevron (path, 2.0f, 100.0f, 50.0f, d);

        std::vector<juce::Point<float>> points;
        int subPaths = 0;
        bool closed = false;
        for (juce::Path::Iterator it (path); it.next();)
        {
            if (it.elementType == juce::Path::Iterator::startNewSubPath)
                ++subPaths;
            if (it.elementType == juce::Path::Iterator::closePath)
                closed = true;
            // Collects the points of start and line elements: two from the caller's line, followed
            // by the chevron's three.
            if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                points.push_back ({ it.x1, it.y1 });
        }

        EXPECT_EQ (subPaths, 2);
        EXPECT_FALSE (closed);
        ASSERT_EQ (points.size(), 5u);
        EXPECT_EQ (points[2], juce::Point<float> (190.0f, 100.0f - 10.0f * d));
        EXPECT_EQ (points[3], juce::Point<float> (200.0f, 100.0f)) << "tip";
        EXPECT_EQ (points[4], juce::Point<float> (210.0f, 100.0f - 10.0f * d));
    }
}

// ---------------------------------------------------------------------------------------------
// Panel push buttons and the menu button

TEST (PanelButtonPaint, NothingWhenIdleAFaintLightWhenHoveredADarkOverlayWhileHeld)
{
    // In this 40×30 button, (20, 15) is the centre, (2, 15) is near the left edge and (0, 0) is in
    // a corner.
    PanelButton button ("next");
    button.setSize (40, 30);

    const auto idle = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
    const auto idleOverGrey = test::renderOver (button, grey);
    int painted = 0;
    for (int y = 0; y < idle.getHeight(); ++y)
        for (int x = 0; x < idle.getWidth(); ++x)
            painted += idle.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;
    // An idle button painted on a transparent snapshot must leave every pixel at alpha 0.
    EXPECT_EQ (painted, 0);

    button.setState (juce::Button::buttonOver);
    const auto hovered = test::renderOver (button, grey);
    // Hovering lays white at alpha 0x12 over the grey. Holding lays black at alpha 0x66, which
    // reaches the left edge but leaves the rounded corner at plain grey.
    EXPECT_LE (test::channelDistance (hovered.getPixelAt (20, 15), test::over (grey, juce::Colour (0x12ffffff))), 1);

    button.setState (juce::Button::buttonDown);
    const auto held = test::renderOver (button, grey);
    EXPECT_LE (test::channelDistance (held.getPixelAt (20, 15), test::over (grey, juce::Colour (0x66000000))), 1);
    EXPECT_LE (test::channelDistance (held.getPixelAt (2, 15), test::over (grey, juce::Colour (0x66000000))), 1);
    EXPECT_EQ (held.getPixelAt (0, 0), grey) << "rounded corner";

    test::saveScreenshot (test::sideBySide ({ idleOverGrey, hovered, held }, grey), "panel-button");
}

TEST (MenuButtonPaint, ThreeBarsBrighterWhileHeld)
{
    TalvoMenuButton button ("menu");
    button.setSize (40, 30); // bars centred on rows 8.8, 15 and 21.2

    const auto up = test::renderOver (button, grey);
    button.setState (juce::Button::buttonDown);
    const auto held = test::renderOver (button, grey);

    // The body is 35% black over grey. Bars are beige at alpha 217 over the body while up, and
    // opaque beige while held.
    const auto body = test::over (grey, juce::Colours::black.withAlpha (0.35f));
    for (const int row : { 15, 21 })
    {
        EXPECT_LE (test::channelDistance (up.getPixelAt (20, row), test::over (body, Palette::beigeText.withAlpha ((juce::uint8) 217))), 1) << row;
        EXPECT_EQ (held.getPixelAt (20, row), Palette::beigeText) << row;
    }
    // Row 12 lies between the bars centred on rows 8.8 and 15, and column 8 lies left of the bars,
    // so both must show only the body colour.
    EXPECT_LE (test::channelDistance (up.getPixelAt (20, 12), body), 1) << "gap between bars";
    EXPECT_LE (test::channelDistance (up.getPixelAt (8, 15), body), 1) << "bars are 0.44 of the body wide";

    test::saveScreenshot (test::sideBySide ({ up, held }, grey), "menu-button");
}

// ---------------------------------------------------------------------------------------------
// Lamp toggles

namespace
{
// These classify colours by channel margins instead of exact values, so antialiased lamp and
// caption pixels still count.
bool isRedLamp (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 140 && c.getRed() > c.getGreen() + 60; }
bool isCaption (juce::Colour c) { return c.getRed() > 100 && c.getRed() > c.getBlue() + 12; } // beige, not grey

struct ToggleFixture
{
    // Defaults to a latching toggle. The 60×56 size gives the W = 57 and H = 53 used for the lamp
    // centre, 3 pixels less in each direction.
    ToggleFixture (bool momentary = false) : toggle ("ARP", momentary) { toggle.setSize (60, 56); }

    juce::Image render() { return test::renderOver (toggle, grey); }

    // Lamp centre (1.5 + W / 2, top + 0.22 H) with W = 57, H = 53.
    static constexpr float lampX = 30.0f, lampYUp = 1.5f + 0.22f * 53.0f;

    PanelToggle toggle;
};
} // namespace

struct ToggleLampCase
{
    // lit is the expected outcome of the other three flags.
    bool momentary, on, held, lit;
};

std::ostream& operator<< (std::ostream& os, const ToggleLampCase& c)
{
    return os << (c.momentary ? "momentary" : "toggling") << (c.on ? " on" : " off") << (c.held ? " held" : "");
}

class ToggleLamp : public testing::TestWithParam<ToggleLampCase>
{
};

TEST_P (ToggleLamp, LitWhenOnOrWhenAMomentaryKeyIsHeld)
{
    const auto c = GetParam();
    ToggleFixture f (c.momentary);
    // dontSendNotification sets the toggle state without firing the button's change callbacks.
    f.toggle.setToggleState (c.on, juce::dontSendNotification);
    f.toggle.setState (c.held ? juce::Button::buttonDown : juce::Button::buttonNormal);

    const auto image = f.render();
    // A held key sinks by 2 pixels, so the lamp centre is sampled that much lower.
    const float lampY = ToggleFixture::lampYUp + (c.held ? 2.0f : 0.0f);
    const auto centre = pixel (image, ToggleFixture::lampX, lampY);
    if (c.lit)
        EXPECT_LE (test::channelDistance (centre, juce::Colour (0xFFFFAEA7)), 16) << centre.toDisplayString (false);
    else
        EXPECT_EQ (centre, juce::Colour (0xFF5A1A14));

    // The caption is near full strength when lit, dimmed otherwise.
    juce::uint8 brightest = 0;
    // The brightest red channel in the caption area separates a lit caption (above 200) from a
    // dimmed one (below 170).
    for (int y = 20; y < 50; ++y)
        for (int x = 5; x < 55; ++x)
            brightest = std::max (brightest, image.getPixelAt (x, y).getRed());
    if (c.lit)
        EXPECT_GT (brightest, 200);
    else
        EXPECT_LT (brightest, 170);
}

// A latching toggle lights only when it is on, even while held. A momentary toggle lights while
// held, whatever its toggle state.
INSTANTIATE_TEST_SUITE_P (States, ToggleLamp,
                          testing::Values (ToggleLampCase { false, false, false, false },
                                           ToggleLampCase { false, true, false, true },
                                           ToggleLampCase { false, false, true, false }, // held, not yet toggled
                                           ToggleLampCase { false, true, true, true },
                                           ToggleLampCase { true, false, true, true },
                                           ToggleLampCase { true, false, false, false }));

TEST (PanelTogglePaint, AHeldKeySinksTwoPixelsWithItsLamp)
{
    ToggleFixture f;
    f.toggle.setToggleState (true, juce::dontSendNotification);
    const auto up = f.render();
    f.toggle.setState (juce::Button::buttonDown);
    const auto held = f.render();
    f.toggle.setState (juce::Button::buttonOver);
    const auto hovered = f.render();

    // The lamp is looked for in the top 24 rows and the caption in the rows below them.
    const juce::Rectangle<int> lampArea (15, 0, 30, 24), captionArea (4, 24, 52, 28);
    const float lampUp = meanRow (up, lampArea, isRedLamp), lampHeld = meanRow (held, lampArea, isRedLamp);
    ASSERT_GT (lampUp, 0.0f);
    // The mean row of the red pixels must move down by 2 ± 0.1. In the up state it must lie within
    // 0.6 of the computed lamp centre.
    EXPECT_NEAR (lampHeld - lampUp, 2.0f, 0.1f);
    EXPECT_NEAR (lampUp, ToggleFixture::lampYUp, 0.6f);

    const float captionUp = meanRow (up, captionArea, isCaption), captionHeld = meanRow (held, captionArea, isCaption);
    ASSERT_GT (captionUp, 0.0f);
    // The caption stays centred in the body below the lamp: its box starts 2 pixels lower
    // and is 2 pixels shorter, so the text sinks by 1.
    EXPECT_NEAR (captionHeld - captionUp, 1.0f, 0.1f);

    // The key's top edge moves down; its bottom edge stays (the body is 2 pixels shorter).
    EXPECT_GT (test::channelDistance (up.getPixelAt (10, 2), held.getPixelAt (10, 2)), 10) << "top edge moved";
    // Row 2 lies on the top edge and row 50 on the bottom edge of the key body.
    EXPECT_LE (test::channelDistance (up.getPixelAt (10, 50), held.getPixelAt (10, 50)), 3) << "bottom edge kept";

    // Hovering brightens only the rim.
    EXPECT_GT (hovered.getPixelAt (30, 2).getBrightness(), up.getPixelAt (30, 2).getBrightness());
    // The centre pixel must be identical with and without hover.
    EXPECT_EQ (hovered.getPixelAt (30, 30), up.getPixelAt (30, 30));

    f.toggle.setToggleState (false, juce::dontSendNotification);
    f.toggle.setState (juce::Button::buttonNormal);
    // Saves the off, on, hovered and held states side by side.
    test::saveScreenshot (test::sideBySide ({ f.render(), up, hovered, held }, grey), "panel-toggle");
}

TEST (PanelTogglePaint, ANarrowToggleKeepsALampOfRadiusTwo)
{
    PanelToggle toggle ("X", false);
    toggle.setSize (12, 40); // 0.11 x W would be 1 pixel
    toggle.setToggleState (true, juce::dontSendNotification);
    const auto image = test::renderOver (toggle, grey);
    // Counts red pixels in the top half. A count of 8 to 20 accepts a disc of radius 2 and rejects
    // a 1-pixel lamp.
    const int lampPixels = countPixels (image, { 0, 0, 12, 20 }, isRedLamp);
    EXPECT_GE (lampPixels, 8);  // a disc of radius 2 covers about 12.6 pixels
    EXPECT_LE (lampPixels, 20);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

namespace
{
struct KeyboardFixture
{
    KeyboardFixture()
    {
        // The range 21 to 108 holds 52 white keys; at 20 pixels each they fill the 1040-pixel
        // width exactly. There are no scroll buttons, and the shadow is made transparent.
        keyboard.setAvailableRange (21, 108);
        keyboard.setScrollButtonsVisible (false);
        keyboard.setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colour (0x00000000));
        keyboard.setSize (1040, 120);
        keyboard.setKeyWidth (20.0f);
    }

    juce::Image render() { return test::renderOver (keyboard, juce::Colours::black); }

    // Dark label pixels in the lower part of a white key, away from its edge lines.
    int labelPixels (const juce::Image& image, int note)
    {
        // The region starts 90 rows down and is 22 rows tall, inset 3 pixels on each side. Pixels
        // darker than brightness 0.6 are counted as label ink.
        const auto key = keyboard.getRectangleForKey (note).getSmallestIntegerContainer();
        const juce::Rectangle<int> region (key.getX() + 3, key.getY() + 90, key.getWidth() - 6, 22);
        return countPixels (image, region, [] (juce::Colour c) { return c.getBrightness() < 0.6f; });
    }

    juce::MidiKeyboardState state;
    TalvoKeyboard keyboard { state };
};

// Paints one white key over x 1 to 21 of a 22-pixel-wide image. extraLabel lets a test draw a
// reference label by hand on an unlabelled key, to compare with the key's own label.
juce::Image drawWhite (TalvoKeyboard& keyboard, int note, bool down, bool over, const juce::String& extraLabel = {})
{
    return test::renderWith (22, 120, juce::Colours::black, [&] (juce::Graphics& g)
    {
        const juce::Rectangle<float> area (1.0f, 0.0f, 20.0f, 120.0f);
        keyboard.drawWhiteNote (note, g, area, down, over, juce::Colours::red, juce::Colours::red);
        if (extraLabel.isNotEmpty())
        {
            // The label as it should look: the key's own text, drawn by hand.
            g.setColour (juce::Colour (0xFF6B6252));
            g.setFont (juce::Font (10.0f, juce::Font::plain));
            g.drawText (extraLabel, juce::Rectangle<int> (2, 0, 19, 115), juce::Justification::centredBottom, false);
        }
    });
}

// Paints black key 61 over x 2 to 16 on ivory, which leaves the columns on its right free to show
// the shadow.
juce::Image drawBlack (TalvoKeyboard& keyboard, bool down, bool over)
{
    return test::renderWith (20, 90, Palette::keyIvory, [&] (juce::Graphics& g)
    {
        keyboard.drawBlackNote (61, g, { 2.0f, 0.0f, 14.0f, 80.0f }, down, over, juce::Colours::red);
    });
}
} // namespace

TEST (KeyboardPaint, AWhiteKeyHeldDownIsFlatAndShadedUpIsIvory)
{
    KeyboardFixture f;
    // Note 62 is held and note 64 is left up, so the two white keys show the down and up looks in
    // one render.
    f.state.noteOn (1, 62, 1.0f);
    const auto image = f.render();

    const auto pointOn = [&f] (int note)
    {
        const auto key = f.keyboard.getRectangleForKey (note);
        return juce::Point<int> ((int) key.getCentreX(), (int) (key.getY() + 0.8f * key.getHeight()));
    };
    const auto down = pointOn (62), up = pointOn (64);
    // The held key must be its flat base colour under a black overlay of alpha 0x38. The up key is
    // sampled 0.8 of the way down and compared with two ivory tones blended by 0.8 / 0.82, about
    // 0.976.
    EXPECT_LE (test::channelDistance (image.getPixelAt (down.x, down.y),
                                      test::over (juce::Colour (0xFFD8CDB2), juce::Colour (0x38000000))), 1);
    EXPECT_LE (test::channelDistance (image.getPixelAt (up.x, up.y),
                                      juce::Colour (0xFFEBE4D3).interpolatedWith (juce::Colour (0xFFEAE2CE), 0.8f / 0.82f)), 2);

    // The shade under the top edge darkens the first rows of every white key.
    EXPECT_LT (image.getPixelAt (up.x, 1).getBrightness(), image.getPixelAt (up.x, 30).getBrightness() - 0.15f);
}

TEST (KeyboardPaint, DownAndHoveredShowsOnlyTheDarkOverlay)
{
    KeyboardFixture f;
    // Hover has no effect on a held key: down with hover and down alone must render identically.
    // The comparisons below show that keys which are not held do brighten on hover.
    EXPECT_EQ (largestDifference (drawWhite (f.keyboard, 62, true, true), drawWhite (f.keyboard, 62, true, false)), 0);
    EXPECT_EQ (largestDifference (drawBlack (f.keyboard, true, true), drawBlack (f.keyboard, true, false)), 0);

    EXPECT_GT (drawWhite (f.keyboard, 62, false, true).getPixelAt (10, 60).getBrightness(),
               drawWhite (f.keyboard, 62, false, false).getPixelAt (10, 60).getBrightness());
    EXPECT_GT (drawBlack (f.keyboard, false, true).getPixelAt (12, 40).getBrightness(),
               drawBlack (f.keyboard, false, false).getPixelAt (12, 40).getBrightness());
}

TEST (KeyboardPaint, BlackKeysAreGlossyAndDarkenWhenDown)
{
    KeyboardFixture f;
    const auto up = drawBlack (f.keyboard, false, false), down = drawBlack (f.keyboard, true, false);

    // Body gradient from FF2B2B2D at the top to FF121213 at the bottom.
    EXPECT_LE (test::channelDistance (up.getPixelAt (13, 1), juce::Colour (0xFF2B2B2D)), 2);
    // Row 76 is compared with a colour just short of the bottom gradient colour, with a slightly
    // looser tolerance.
    EXPECT_LE (test::channelDistance (up.getPixelAt (13, 76), juce::Colour (0xFF141415)), 3);
    // The highlight stripe in the left part of the key and the bright lip near the bottom.
    EXPECT_GT (up.getPixelAt (6, 40).getBrightness(), up.getPixelAt (13, 40).getBrightness());
    EXPECT_GT (up.getPixelAt (13, 78).getBrightness(), up.getPixelAt (13, 75).getBrightness());
    // Held: darker, without the highlights.
    EXPECT_LT (down.getPixelAt (6, 40).getBrightness(), up.getPixelAt (13, 40).getBrightness());
    // A held key has no stripe, so the stripe column matches the body column exactly.
    EXPECT_EQ (down.getPixelAt (6, 40), down.getPixelAt (13, 40));
    // The shadow falls to the right, over the neighbouring white key.
    EXPECT_LT (up.getPixelAt (16, 40).getBrightness(), Palette::keyIvory.getBrightness() - 0.1f);
    // Column 1 lies left of the key and stays plain ivory, so the shadow falls only to the right.
    EXPECT_EQ (up.getPixelAt (1, 40), Palette::keyIvory);
}

TEST (KeyboardPaint, OnlyCKeysCarryAnOctaveLabel)
{
    KeyboardFixture f;
    const auto image = f.render();

    // The C keys 24, 36, 60 and 108 carry label ink; the other keys checked carry none.
    for (const int note : { 24, 36, 60, 108 })
        EXPECT_GT (f.labelPixels (image, note), 5) << note;
    for (const int note : { 21, 23, 26, 59, 62, 107 })
        EXPECT_EQ (f.labelPixels (image, note), 0) << note;

    // The label's text is the octave number of the C: note 24 is C1, 60 C4, 108 C8.
    for (const auto& [note, octave] : { std::pair { 24, 1 }, std::pair { 60, 4 }, std::pair { 108, 8 } })
    {
        const auto labelled = drawWhite (f.keyboard, note, false, false);
        // The D two semitones up has no label, so drawing the expected text on it by hand gives a
        // reference image. The right octave number must match the C within 1, and the next octave
        // number must differ by more than 40.
        const auto unlabelledD = note + 2;
        EXPECT_LE (largestDifference (labelled, drawWhite (f.keyboard, unlabelledD, false, false, "C" + juce::String (octave))), 1)
            << note;
        EXPECT_GT (largestDifference (labelled, drawWhite (f.keyboard, unlabelledD, false, false, "C" + juce::String (octave + 1))), 40)
            << note;
    }

    // The chord is held only for the saved screenshot.
    for (const int note : { 60, 64, 67, 70 })
        f.state.noteOn (1, note, 1.0f);
    test::saveScreenshot (f.render(), "keyboard");
}

// ---------------------------------------------------------------------------------------------
// The widgets in place on the editor

TEST (WidgetsInPlace, TheEditorsScopeShowsTheProcessorsOutput)
{
    auto processor = std::make_unique<TalvoAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    // The voices start at random phases, and the peak of the trace with them: one draw
    // for every run, so the level checked below is the same each time.
    processor->synthEngine.random.setSeed (20261216);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    editor->setSize (1100, 680);

    ScopeDisplay* scope = nullptr;
    WheelComponent* wheels[2] {};
    PanelToggle* toggle = nullptr;
    // Finds the scope, the two wheels (split by whether kind is 0) and the first toggle among the
    // editor's direct children.
    for (auto* child : editor->getChildren())
    {
        if (auto* s = dynamic_cast<ScopeDisplay*> (child))
            scope = s;
        if (auto* w = dynamic_cast<WheelComponent*> (child))
            wheels[w->kind == 0 ? 0 : 1] = w;
        if (auto* t = dynamic_cast<PanelToggle*> (child); t != nullptr && toggle == nullptr)
            toggle = t;
    }
    ASSERT_NE (scope, nullptr);
    ASSERT_NE (wheels[0], nullptr);
    ASSERT_NE (wheels[1], nullptr);
    ASSERT_NE (toggle, nullptr);

    // Two notes and both wheel values are set before 24 blocks of 512 samples (12288 samples in
    // all) are processed, so the scope has output to trace.
    processor->keyboardState.noteOn (1, 57, 0.9f);
    processor->keyboardState.noteOn (1, 61, 0.9f);
    processor->guiModWheel = 0.6f;
    processor->guiPitchWheel = 0.5f;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 24; ++block)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }
    // The timer callbacks are called directly, so the scope and the kind-1 wheel read the
    // processor's state without a running message loop.
    scope->timerCallback();
    wheels[1]->timerCallback();
    // A synthetic mouse-down at (5, 50) on the kind-0 wheel, after which its shownValue is set to
    // 0.5 by hand.
    wheels[0]->mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 50.0f }, {}, 1.0f, 0, 0, 0, 0,
                            wheels[0], wheels[0], juce::Time(), { 5.0f, 50.0f }, juce::Time(), 1, false });
    wheels[0]->shownValue = 0.5f; // held where the bend was put
    toggle->setToggleState (true, juce::dontSendNotification);

    // The trace must fill the whole window and peak above 0.3. The kind-1 wheel must show the 0.6
    // given to guiModWheel.
    ASSERT_EQ (scope->trace.size(), (size_t) ScopeDisplay::windowLength);
    float peak = 0.0f;
    for (const float v : scope->trace)
        peak = std::max (peak, std::abs (v));
    EXPECT_GT (peak, 0.3f);
    EXPECT_NEAR (wheels[1]->shownValue, 0.6f, 1.0e-4f);

    // Saves the whole editor with its live widgets in the states set up above.
    test::saveScreenshot (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), "editor-widgets");
}

/*
 * Checks the custom look-and-feel by drawing knobs, choosers, popup menu rows, buttons and an
 * alert window into images and probing their pixels. The helpers above the fixture turn an image
 * into numbers: the mean position of matching pixels, the bounds of matching pixels, or the
 * best-scoring pixel. Knob tests swap the cached face for a marked disc so that the face's
 * rotation can be measured. Chooser and popup tests call the look-and-feel's sizing and option
 * methods directly and compare the results with fixed expected values. Several tests also save
 * screenshots for inspection by eye.
 */
#include <gtest/gtest.h>

#include "support/Screenshots.h"

#include "editor/Palette.h"
#include "editor/TalvoLnF.h"

#include <cmath>
#include <functional>

namespace
{
// The two angles are symmetric about zero, so a value of 0.5 points straight up, 0 points
// down-left and 1 points down-right, as the knob cases below expect.
constexpr float knobStart = -2.3561945f, knobEnd = 2.3561945f; // the editor's knob angles


juce::Image blankImage (int w, int h)
{
    // The final true clears the image, so every pixel the drawing leaves untouched has alpha 0,
    // which many tests rely on.
    return juce::Image (juce::Image::ARGB, w, h, true);
}

// Mean position of the pixels that pass the test; (-1, -1) when none does.
juce::Point<float> centroid (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test (image.getPixelAt (x, y)))
            {
                // Pixel centres are used, so a single matching pixel at (3, 4) gives a centroid of
                // (3.5, 4.5).
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    return n == 0 ? juce::Point<float> (-1.0f, -1.0f) : juce::Point<float> ((float) (sx / n), (float) (sy / n));
}

// Bounds of the pixels inside region that pass the test (empty when none does).
juce::Rectangle<int> extent (const juce::Image& image, juce::Rectangle<int> region,
                             const std::function<bool (juce::Colour)>& test)
{
    juce::Rectangle<int> found;
    bool any = false;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                // The first hit seeds the bounds and later hits widen them; for example, hits at
                // (2, 5) and (7, 3) give the rectangle (2, 3, 6, 3).
                found = any ? found.getUnion (pixel) : pixel;
                any = true;
            }
    return found;
}

// The pixel of a region that scores highest (the first one wins).
juce::Colour best (const juce::Image& image, juce::Rectangle<int> region, const std::function<int (juce::Colour)>& score)
{
    // The scan is seeded with the region's top-left pixel, and the strict comparison keeps the
    // earlier pixel in row-major order on ties.
    auto found = image.getPixelAt (region.getX(), region.getY());
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (score (image.getPixelAt (x, y)) > score (found))
                found = image.getPixelAt (x, y);
    return found;
}

juce::Colour mostOpaque (const juce::Image& image, juce::Rectangle<int> region)
{
    // The most opaque pixel sits in the core of an antialiased stroke, so its colour is the drawn
    // colour rather than a blended edge.
    return best (image, region, [] (juce::Colour c) { return (int) c.getAlpha(); });
}

// This score goes negative for reddish pixels, so on the dark chooser body the best-scoring pixel
// is the green text.
int greenness (juce::Colour c) { return c.getGreen() - c.getRed(); }

// The threshold of 40 leaves faint antialiasing fringes out of the bounds found by extent.
bool visible (juce::Colour c) { return c.getAlpha() > 40; }

void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance, const char* what)
{
    // Each channel is checked separately, and each failure prints the actual colour with its
    // alpha.
    SCOPED_TRACE (what);
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true).toStdString();
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true).toStdString();
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true).toStdString();
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance) << actual.toDisplayString (true).toStdString();
}

// A face whose turning shows: a blue disc with a red mark at three o'clock.
juce::Image markedFace()
{
    // The size matches the 256-pixel cached face. The red mark is centred 100 pixels right of the
    // disc centre, and 100 / 128 gives the 0.78 of the radius used by the rotation test.
    auto face = blankImage (256, 256);
    juce::Graphics g (face);
    g.setColour (juce::Colour (0xFF2040C0));
    g.fillEllipse (0.0f, 0.0f, 256.0f, 256.0f);
    g.setColour (juce::Colour (0xFFFF0000));
    g.fillEllipse (228.0f - 14.0f, 128.0f - 14.0f, 28.0f, 28.0f);
    return face;
}

bool isPointer (juce::Colour c)
{
    // The blue threshold is a little lower than red and green so that warm off-white pixels still
    // count as pointer.
    return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 190;
}

bool isMark (juce::Colour c)
{
    // Only saturated red passes, so the blue face (red 0x20) and the light pointer are both
    // excluded.
    return c.getAlpha() > 200 && c.getRed() > 180 && c.getGreen() < 90 && c.getBlue() < 90;
}

struct TalvoLnFTest : public ::testing::Test
{
    // Members are destroyed in reverse order, so anything a derived fixture adds is destroyed
    // before this member.
    TalvoLnF lnf; // first, so the components below let go of it before it goes

    // Renders at value 0.5 with the default size of 200 put the knob centre at (100, 100), which
    // the pixel positions in the tests assume.
    juce::Image renderKnob (juce::Slider& knob, double value, int size = 200)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // The rotary angles match knobStart and knobEnd, so the tests can predict the pointer
        // angle from the value.
        knob.setRotaryParameters (knobStart, knobEnd, true);
        knob.setRange (0.0, 1.0);
        knob.setLookAndFeel (&lnf);
        knob.setBounds (0, 0, size, size);
        // The range is set before the value so that the value is not clamped against the default
        // range. No notification is sent, because nothing listens.
        knob.setValue (value, juce::dontSendNotification);
        return knob.createComponentSnapshot (knob.getLocalBounds());
    }

    juce::Image renderItem (const juce::PopupMenu::Item& item, bool highlighted, int width = 200, int height = 26)
    {
        auto image = blankImage (width, height);
        juce::Graphics g (image);
        // The item is drawn with the look-and-feel directly, without a menu component. The empty
        // options mean the ordinary menu layout, not the grid.
        lnf.drawPopupMenuItemWithOptions (g, { 0, 0, width, height }, highlighted, item, {});
        return image;
    }
};

//==============================================================================
TEST_F (TalvoLnFTest, KnobFaceComesFromTheImageCacheAndIsShared)
{
    // The fixture's look-and-feel must already have loaded its face image by the time it is
    // constructed.
    ASSERT_TRUE (lnf.knobImage.isValid());
    EXPECT_EQ (lnf.knobImage.getWidth(), 256);
    EXPECT_EQ (lnf.knobImage.getHeight(), 256);

    TalvoLnF second;
    // A second instance is compared with the first to show that both use the same image data.
    EXPECT_TRUE (second.knobImage == lnf.knobImage); // the same decoded pixels, not a copy
}

TEST_F (TalvoLnFTest, ColoursWithOwnArithmeticOrAlpha)
{
    struct Case { int id; juce::uint32 argb; const char* what; };
    const Case cases[] = {
        { juce::PopupMenu::backgroundColourId, 0xFE1E2124, "popup background stays just short of opaque" },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x4CD9782A, "popup highlight" },
        { juce::TextEditor::highlightColourId, 0x59D9782A, "text selection" },
        { juce::ScrollBar::thumbColourId, 0xFF73777B, "scroll bar thumb" },
        { juce::TextButton::buttonColourId, 0xFF414548, "text button body" },
        { juce::ComboBox::focusedOutlineColourId, 0x00000000, "no focus ring on choosers" },
    };
    // The colours are compared as exact ARGB values, so even a one-step change in alpha, such as
    // 0xFE against 0xFF, fails the test.
    for (const auto& c : cases)
        EXPECT_EQ (lnf.findColour (c.id).getARGB(), c.argb) << c.what;

    // The scheme reaches the framework's derived colours too.
    EXPECT_EQ (lnf.findColour (juce::ResizableWindow::backgroundColourId), Palette::windowBackground);
}

//==============================================================================
TEST_F (TalvoLnFTest, KnobPointerAndFaceTurnWithTheValue)
{
    // The marked face replaces the real one, so that its rotation becomes measurable through the
    // red mark.
    lnf.knobImage = markedFace();
    // The centre is 100 in a 200-pixel render, and r = 100 - 7.6 = 92.4. The pointer is then
    // expected 0.55 r = 50.8 pixels from the centre, at (100, 49.2) when the value is 0.5.
    const float c = 100.0f, r = 100.0f - 0.076f * 100.0f;

    struct Case { double value; int sideX, sideY; const char* name; };
    const Case cases[] = {
        { 0.0, -1, +1, "down-left" },
        { 0.5, 0, -1, "up" },
        { 1.0, +1, +1, "down-right" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        juce::Slider knob;
        const auto image = renderKnob (knob, k.value);
        // Value 0 gives -2.356 rad, where sin is negative (left) and -cos is positive (down),
        // hence "down-left".
        const auto angle = knobStart + (float) k.value * (knobEnd - knobStart);

        const auto pointer = centroid (image, isPointer);
        // Centroid returns (-1, -1) when no pointer pixel is found, so this stops the test before
        // the position checks compare against that value.
        ASSERT_GE (pointer.x, 0.0f);
        if (k.sideX != 0)
        {
            // The "up" case has sideX 0 because its pointer lies on the vertical centre line,
            // where no left or right offset can be required.
            EXPECT_GT ((pointer.x - c) * (float) k.sideX, 20.0f);
        }
        EXPECT_GT ((pointer.y - c) * (float) k.sideY, 20.0f);
        // The y coordinate subtracts the cosine because screen y grows downwards while angle 0
        // points up.
        EXPECT_NEAR (pointer.x, c + std::sin (angle) * 0.55f * r, 3.0f);
        EXPECT_NEAR (pointer.y, c - std::cos (angle) * 0.55f * r, 3.0f);

        // The face's mark sits a quarter turn clockwise of the pointer, 0.78 r out.
        const auto mark = centroid (image, isMark);
        // At value 0.5 the angle is 0, so the mark stays at three o'clock as drawn: x = 100 + 0.78
        // × 92.4 ≈ 172.
        const auto markAngle = angle + juce::MathConstants<float>::halfPi;
        EXPECT_NEAR (mark.x, c + std::sin (markAngle) * 0.78f * r, 3.0f);
        EXPECT_NEAR (mark.y, c - std::cos (markAngle) * 0.78f * r, 3.0f);
    }
}

TEST_F (TalvoLnFTest, KnobPointerIsCreamOverItsShadowedFace)
{
    lnf.knobImage = markedFace();
    juce::Slider knob;
    const auto image = renderKnob (knob, 0.5);

    // The point (99, 49) lies on the pointer's middle at value 0.5, near the computed (100, 49.2).
    expectColourNear (image.getPixelAt (99, 49), Palette::cream, 3, "middle of the pointer");
    // The shadow reaches below the face.
    EXPECT_NEAR (image.getPixelAt (103, 195).getAlpha(), 115, 2);
    EXPECT_EQ (image.getPixelAt (103, 195).getRed(), 0);
}

TEST_F (TalvoLnFTest, DisabledKnobIsDrawnAtReducedOpacity)
{
    lnf.knobImage = markedFace();
    // Only the parent is disabled, so the knob must check whether it is showing as enabled, not
    // just its own flag.
    juce::Component parent; // disabling the parent must be enough
    juce::Slider knob;
    parent.addAndMakeVisible (knob);
    parent.setEnabled (false);
    const auto image = renderKnob (knob, 0.5);

    // The undimmed shadow alpha is 115, and 115 × 0.34 ≈ 39, so the shadow is faded by the same
    // factor as the face.
    EXPECT_NEAR (image.getPixelAt (103, 195).getAlpha(), 39, 2) << "shadow";
    // Face at 0.34 over the shadow: 1 - (1 - 39/255) * (1 - 0.34).
    EXPECT_NEAR (image.getPixelAt (100, 100).getAlpha(), 112, 3) << "face";
    // Shadow, face, pointer shadow (alpha 48) and pointer (alpha 87), all see-through.
    EXPECT_NEAR (image.getPixelAt (99, 49).getAlpha(), 179, 4) << "pointer";
}

TEST_F (TalvoLnFTest, KnobWithoutFaceStillDrawsShadowAndPointer)
{
    // An empty image stands for a missing face, so the knob draws without it.
    lnf.knobImage = {};
    juce::Slider knob;
    const auto image = renderKnob (knob, 1.0);
    // The value 115 matches the shadow alpha found under the face in the other tests, so nothing
    // else covers the middle.
    EXPECT_EQ (image.getPixelAt (100, 100).getAlpha(), 115); // only the shadow in the middle
    // At value 1 the pointer sits near x = 100 + sin(2.356) × 50.8 ≈ 136.
    EXPECT_GT (centroid (image, isPointer).x, 120.0f);
}

//==============================================================================
struct TalvoLnFChooserTest : public TalvoLnFTest
{
    // The box is declared in the derived fixture, so it is destroyed before the base's
    // look-and-feel.
    juce::ComboBox box;

    juce::Image render (const juce::String& id, int width = 120, int height = 30)
    {
        // The component ID selects the chooser style: "mini" draws a body, while other IDs draw
        // only text.
        box.setComponentID (id);
        box.addItemList ({ "POLY", "MONO", "LEGATO" }, 1);
        // Item IDs start at 1, so the shown text is POLY.
        box.setSelectedId (1, juce::dontSendNotification);
        box.setLookAndFeel (&lnf);
        box.setBounds (0, 0, width, height);
        return box.createComponentSnapshot (box.getLocalBounds());
    }
};

bool isDisplayGreen (juce::Colour c)
{
    // Green must exceed both red and blue by 40, so grey, beige and the orange accent do not pass.
    return c.getAlpha() > 100 && c.getGreen() > 150 && c.getGreen() > c.getRed() + 40
           && c.getGreen() > c.getBlue() + 40;
}

TEST_F (TalvoLnFChooserTest, MiniChooserDrawsItsBody)
{
    const auto image = render ("mini");
    test::saveScreenshot (image, "chooser_mini");

    expectColourNear (image.getPixelAt (10, 21), juce::Colour (0xFF10160F), 1, "inner body");
    // The dark top of the inner body: gradient and sheen over it.
    const auto top = image.getPixelAt (10, 4);
    // The top pixel is opaque but differs from the flat inner colour, which shows that something
    // is layered over the body there.
    EXPECT_EQ (top.getAlpha(), 255);
    EXPECT_NE (top.getARGB(), 0xFF10160Fu);
    // Outer rim: black at 140, with a faint white lip one pixel lower, so the top row is
    // plain black and the bottom row greyish; neither is opaque.
    expectColourNear (image.getPixelAt (60, 0), juce::Colour (0x8C000000), 2, "top rim");
    const auto bottom = image.getPixelAt (60, 29);
    EXPECT_NEAR (bottom.getAlpha(), 152, 3);
    EXPECT_NEAR (bottom.getRed(), 44, 6);

    // The probed region covers the middle of the box, where the centred text lies.
    EXPECT_TRUE (isDisplayGreen (best (image, { 40, 5, 40, 20 }, greenness)));
}

TEST_F (TalvoLnFChooserTest, PlainChooserDrawsOnlyCentredGreenText)
{
    const auto image = render ({});

    // The points cover the body, the left edge, the top rim and the bottom-right corner, and all
    // must stay empty in the plain style.
    for (auto p : { juce::Point<int> (10, 21), juce::Point<int> (0, 15), juce::Point<int> (60, 2),
                    juce::Point<int> (119, 29) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();

    const auto text = extent (image, image.getBounds(), visible);
    ASSERT_FALSE (text.isEmpty());
    // A left edge plus a right edge equal to the width means the text is centred: for a width of
    // 120, the two sum to 120.
    EXPECT_NEAR (text.getX() + text.getRight(), 120, 3) << "centred";
    EXPECT_TRUE (isDisplayGreen (mostOpaque (image, image.getBounds())));
}

TEST_F (TalvoLnFChooserTest, ChooserFontIsMonospacedAndCapped)
{
    struct Case { const char* id; int height; float fontHeight; };
    // The expected heights follow the box height (13.8 at 30 for mini, 10.4 at 20 for plain) until
    // both styles reach 15 at 40, which makes 15 the cap.
    const Case cases[] = { { "mini", 30, 13.8f }, { "mini", 40, 15.0f }, { "", 20, 10.4f }, { "", 40, 15.0f } };
    for (const auto& c : cases)
    {
        juce::ComboBox chooser;
        chooser.setComponentID (c.id);
        chooser.setSize (100, c.height);
        // The look-and-feel is asked directly, so the chooser needs no look-and-feel of its own
        // here.
        const auto font = lnf.getComboBoxFont (chooser);
        EXPECT_FLOAT_EQ (font.getHeight(), c.fontHeight) << c.id << " " << c.height;
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    }

    // The general text font carries 0.1 extra kerning, while the chooser font above uses none.
    const auto text = TalvoLnF::makeLnFFont (13.5f, juce::Font::bold);
    EXPECT_FLOAT_EQ (text.getHeight(), 13.5f);
    EXPECT_TRUE (text.isBold());
    EXPECT_FLOAT_EQ (text.getExtraKerningFactor(), 0.1f);
}

TEST_F (TalvoLnFChooserTest, LongTextIsSqueezedBeforeItIsCut)
{
    // The snapshot is discarded; rendering only runs the layout that positions the chooser's
    // label.
    render ("mini", 100, 24);
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    // A 5-pixel inset on each side of the 100-pixel box leaves a label 90 pixels wide.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (5, 0, 90, 24));
    // A Label compresses its text down to this horizontal scale before cutting it, so long names
    // are squeezed to 60% first.
    EXPECT_FLOAT_EQ (label->getMinimumHorizontalScale(), 0.6f);
}

//==============================================================================
TEST_F (TalvoLnFTest, ChooserPopupBecomesTheGridAboveFortyItems)
{
    juce::Component window, panel;
    window.setBounds (100, 50, 1101, 681);
    panel.setBounds (30, 40, 600, 400);
    window.addAndMakeVisible (panel);

    struct Case { int items; bool grid; };
    // The two cases sit on either side of the switch, so 40 items keep the list and 41 items make
    // the grid.
    for (const auto& c : { Case { 40, false }, Case { 41, true } })
    {
        SCOPED_TRACE (c.items);
        juce::ComboBox box;
        box.setLookAndFeel (&lnf);
        panel.addAndMakeVisible (box);
        box.setBounds (10, 20, 150, 24);
        // The heading is added to the box as well, so the cases show that only real items count
        // toward the threshold.
        box.addSectionHeading ("HEADINGS DO NOT COUNT");
        for (int i = 1; i <= c.items; ++i)
            box.addItem ("Sound " + juce::String (i), i);
        // Selecting item 7 lets the test check that the popup both shows and preselects the
        // current item.
        box.setSelectedId (7, juce::dontSendNotification);
        auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
        ASSERT_NE (label, nullptr);

        const auto options = lnf.getOptionsForComboBoxPopupMenu (box, *label);

        EXPECT_EQ (options.getTargetComponent(), &box);
        // The minimum width equals the box's width of 150.
        EXPECT_EQ (options.getMinimumWidth(), 150);
        EXPECT_EQ (options.getItemThatMustBeVisible(), 7);
        EXPECT_EQ (options.getInitiallySelectedItemId(), 7);
        if (c.grid)
        {
            // The grid has exactly eight columns, because the minimum and maximum are equal.
            EXPECT_EQ (options.getMinimumNumColumns(), 8);
            EXPECT_EQ (options.getMaximumNumColumns(), 8);
            EXPECT_EQ (options.getStandardItemHeight(), 26);
            // Centre of the window (650, 390), halves dropped, moved by (-738, -127).
            EXPECT_EQ (options.getTargetScreenArea(), juce::Rectangle<int> (-88, 263, 1, 1));
        }
        else
        {
            EXPECT_EQ (options.getMaximumNumColumns(), 1);
            EXPECT_EQ (options.getStandardItemHeight(), 24);
            // Outside the grid case, the popup opens at the box itself.
            EXPECT_EQ (options.getTargetScreenArea(), box.getScreenBounds());
        }
        // The box is detached each round so that the panel holds only the current case's box.
        panel.removeChildComponent (&box);
    }
}

TEST_F (TalvoLnFTest, GridPopupCellsAndBorder)
{
    // The tests treat a standard item height of 26 as the grid marker, while 24 (last line below)
    // keeps the menu layout.
    const auto grid = juce::PopupMenu::Options().withStandardItemHeight (26);
    const auto menu = juce::PopupMenu::Options();

    for (bool separator : { false, true })
    {
        int w = 0, h = 0;
        lnf.getIdealPopupMenuItemSizeWithOptions ("Hotel Lobby EP", separator, 26, w, h, grid);
        // A grid cell is 162 by 26 whatever the text, and whether or not it is a separator.
        EXPECT_EQ (w, 162);
        EXPECT_EQ (h, 26);
    }
    int w = 0, h = 0;
    lnf.getIdealPopupMenuItemSizeWithOptions ("Save preset...", false, 0, w, h, menu);
    EXPECT_EQ (h, juce::roundToInt (13.5f * 1.3f)); // the framework's size for the menu font
    EXPECT_NE (w, 162);

    // The grid gets a wider border of 10, while the menu and non-grid heights keep 2.
    EXPECT_EQ (lnf.getPopupMenuBorderSizeWithOptions (grid), 10);
    EXPECT_EQ (lnf.getPopupMenuBorderSizeWithOptions (menu), 2);
    EXPECT_EQ (lnf.getPopupMenuBorderSizeWithOptions (juce::PopupMenu::Options().withStandardItemHeight (24)), 2);
}

TEST_F (TalvoLnFTest, PopupBackgroundIsOpaqueInsideRoundedCorners)
{
    struct Case { juce::PopupMenu::Options options; bool grid; };
    for (const auto& c : { Case { juce::PopupMenu::Options(), false },
                           Case { juce::PopupMenu::Options().withStandardItemHeight (26), true } })
    {
        SCOPED_TRACE (c.grid ? "grid, corner 18" : "menu, corner 10");
        auto image = blankImage (200, 100);
        {
            // The Graphics object is scoped so that it is finished before the pixels are read.
            juce::Graphics g (image);
            lnf.drawPopupMenuBackgroundWithOptions (g, 200, 100, c.options);
        }
        // The body is drawn fully opaque even though the background colour's alpha is 0xFE.
        EXPECT_EQ (image.getPixelAt (100, 50).getARGB(), 0xFF1E2124u);
        // A pixel at (1, 1) lies outside both corner radii, so it stays transparent in each case.
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0) << "corner outside the body";
        // On the diagonal a corner of 10 has begun at (4, 4), one of 18 has not.
        if (c.grid)
        {
            EXPECT_LT (image.getPixelAt (4, 4).getAlpha(), 30);
        }
        else
        {
            EXPECT_GT (image.getPixelAt (4, 4).getAlpha(), 200);
        }
        const auto edge = image.getPixelAt (100, 0);
        // The top edge is drawn in a warm outline colour, with red above green and green above
        // blue.
        EXPECT_GT (edge.getAlpha(), 60);
        EXPECT_GT (edge.getRed(), edge.getGreen()); // brown outline
        EXPECT_GT (edge.getGreen(), edge.getBlue());
    }
}

//==============================================================================
TEST_F (TalvoLnFTest, PopupItemHighlightOnlyWhenEnabled)
{
    struct Case { bool enabled, highlighted, pill; juce::Colour text; int maxTextAlpha; };
    const Case cases[] = {
        { true, false, false, Palette::beigeText, 255 },
        { true, true, true, Palette::cream, 255 },
        { false, true, false, Palette::dimText, 0x8C },
        { false, false, false, Palette::dimText, 0x8C },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.enabled ? "enabled" : "disabled") + (c.highlighted ? ", highlighted" : ""));
        // The text mixes wide and thin glyphs so that the text region reliably contains opaque
        // pixels.
        juce::PopupMenu::Item item ("HHHH IIII llll");
        item.setEnabled (c.enabled);
        const auto image = renderItem (item, c.highlighted);

        if (c.pill)
        {
            // The pill colour matches the popup highlight colour 0x4CD9782A, with the same alpha
            // of 0x4C.
            expectColourNear (image.getPixelAt (10, 13), Palette::orange.withAlpha ((juce::uint8) 0x4C), 4, "pill");
            EXPECT_EQ (image.getPixelAt (4, 1).getAlpha(), 0) << "round end of the pill";
            // Text over the pill: its brightest pixel is cream, not beige.
            const auto brightest = best (image, { 22, 0, 168, 26 }, [] (juce::Colour p) { return (int) p.getBlue(); });
            EXPECT_GT (brightest.getBlue(), 0xD8);
        }
        else
        {
            // A disabled item shows no pill even when highlighted.
            EXPECT_EQ (image.getPixelAt (10, 13).getAlpha(), 0);
            const auto text = mostOpaque (image, { 22, 0, 168, 26 });
            EXPECT_LE (text.getAlpha(), c.maxTextAlpha);
            // The most opaque text pixel must reach within 30 of the expected alpha, so an item
            // drawn fainter fails.
            EXPECT_GE (text.getAlpha(), c.maxTextAlpha - 30);
            // Alpha is forced to full before comparing, so only the hue of the text is checked.
            expectColourNear (text.withAlpha ((juce::uint8) 255), c.text, 3, "text colour");
        }
    }
}

TEST_F (TalvoLnFTest, PopupItemTickDotSubMenuArrowAndTextBox)
{
    const juce::String longText ("A sound name far too long to fit into one menu row");
    juce::PopupMenu sub;
    sub.addItem (1, "inside");

    juce::PopupMenu::Item plain (longText);
    juce::PopupMenu::Item branch (longText);
    branch.setTicked (true);
    // The item holds its own copy of the submenu, which marks it as a branch and draws the arrow.
    branch.subMenu = std::make_unique<juce::PopupMenu> (sub);

    const auto plainImage = renderItem (plain, false);
    const auto branchImage = renderItem (branch, false);

    // r = (4, 1, 192, 24): the dot at (11, 10.5), the arrow ending at R - 9.5 = 186.5.
    expectColourNear (branchImage.getPixelAt (13, 12), Palette::orange, 1, "tick dot");
    // The plain item must leave the tick-dot position empty.
    EXPECT_EQ (plainImage.getPixelAt (13, 12).getAlpha(), 0);
    // The arrow is searched for only in the last 22 columns, so the long text does not enter its
    // bounds.
    const auto arrow = extent (branchImage, { 178, 0, 22, 26 }, visible);
    EXPECT_GE (arrow.getX(), 180);
    EXPECT_LE (arrow.getRight(), 189);
    EXPECT_NEAR (arrow.getCentreY(), 13, 1);
    EXPECT_TRUE (mostOpaque (branchImage, arrow).getRed() > 200);

    // Both items use a text long enough to be cut, so each text's right edge shows where that
    // item's text area ends.
    const auto branchText = extent (branchImage, { 18, 0, 162, 26 }, visible);
    const auto plainText = extent (plainImage, { 18, 0, 182, 26 }, visible);
    EXPECT_GE (branchText.getX(), 22);
    EXPECT_LE (branchText.getRight(), 174) << "22 before the right edge of the row";
    EXPECT_GT (plainText.getRight(), 176);
    EXPECT_LE (plainText.getRight(), 190) << "6 before the right edge of the row";
}

TEST_F (TalvoLnFTest, PopupSeparatorIsAThinGreyLine)
{
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    const auto image = renderItem (separator, true, 200, 9);
    // r = (4, 1, 192, 7): the line at y 1 + 3 from x 12 to 188.
    EXPECT_EQ (image.getPixelAt (100, 4), Palette::greyOutline);
    EXPECT_EQ (image.getPixelAt (12, 4), Palette::greyOutline);
    // The line runs from x 12 up to, but not including, 188, and is one pixel thick.
    EXPECT_EQ (image.getPixelAt (11, 4).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (188, 4).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 3).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (100, 5).getAlpha(), 0);
}

TEST_F (TalvoLnFTest, SectionHeaderIsOrangeAtTheBottomLeft)
{
    auto image = blankImage (200, 24);
    {
        juce::Graphics g (image);
        // Empty options select the ordinary menu layout.
        lnf.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, 200, 24 }, "MALL KEYS", {});
    }
    const auto text = extent (image, image.getBounds(), visible);
    ASSERT_FALSE (text.isEmpty());
    EXPECT_GE (text.getX(), 12);
    EXPECT_LE (text.getX(), 14);
    // The text's bottom lies between 18 and 22 in a 24-pixel row, so it sits low, with the gap
    // above it.
    EXPECT_GE (text.getBottom(), 18) << "bottom-justified";
    EXPECT_LE (text.getBottom(), 22);
    // The most opaque pixel within the text bounds gives the header's hue.
    expectColourNear (mostOpaque (image, text).withAlpha ((juce::uint8) 255), Palette::orange, 3, "header");
}

// Pictures to look at: knobs with the embedded face at 0, 0.5 and 1, and popup rows.
TEST_F (TalvoLnFTest, Screenshots)
{
    // The strip is three 120-pixel knobs wide, each drawn with the look-and-feel's own face.
    auto strip = blankImage (3 * 120, 120);
    {
        juce::Graphics g (strip);
        g.fillAll (Palette::windowBackground);
        const double values[] = { 0.0, 0.5, 1.0 };
        for (int i = 0; i < 3; ++i)
        {
            juce::Slider knob;
            g.drawImageAt (renderKnob (knob, values[i], 120), i * 120, 0);
        }
    }
    test::saveScreenshot (strip, "knobs_0_half_1");

    const int w = 220, rowH = 26;
    // The image holds eight rows: a header, six items and spare space below. The separator row is
    // only 9 pixels high.
    auto image = blankImage (w, 8 * rowH);
    {
        juce::Graphics g (image);
        juce::PopupMenu::Options options;
        lnf.drawPopupMenuBackgroundWithOptions (g, w, image.getHeight(), options);
        lnf.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, w, rowH }, "MALL KEYS", options);

        juce::PopupMenu sub;
        sub.addItem (1, "inside");
        juce::PopupMenu::Item items[6];
        items[0].text = "Hotel Lobby EP";
        items[1].text = "Food Court Organ";
        items[2].text = "Ticked item";
        items[2].isTicked = true;
        items[3].text = "Disabled item";
        items[3].isEnabled = false;
        items[4].text = "Load preset";
        items[4].subMenu = std::make_unique<juce::PopupMenu> (sub);
        items[5].isSeparator = true;
        const bool highlighted[] = { false, true, false, true, false, false };
        // Rows start one row height down, below the header, and each row is drawn over the shared
        // background.
        for (int i = 0; i < 6; ++i)
            lnf.drawPopupMenuItemWithOptions (g, { 0, (i + 1) * rowH, w, i == 5 ? 9 : rowH }, highlighted[i],
                                              items[i], options);
    }
    test::saveScreenshot (image, "popup_rows");
}

//==============================================================================
TEST_F (TalvoLnFTest, TextButtonBodyFollowsItsState)
{
    struct Case { juce::Button::ButtonState state; juce::uint32 body; };
    const Case cases[] = { { juce::Button::buttonNormal, 0xFF414548 },
                           { juce::Button::buttonOver, 0xFF5D6163 },
                           { juce::Button::buttonDown, 0xFF323537 } };
    for (const auto& c : cases)
    {
        juce::TextButton button ("OK");
        button.setLookAndFeel (&lnf);
        button.setBounds (0, 0, 100, 20);
        // Forcing the state avoids the need for real mouse input to show hover and press colours.
        button.setState (c.state);
        const auto image = button.createComponentSnapshot (button.getLocalBounds());
        // The point (14, 10) is inside the flat part of the body, clear of the rounded ends.
        EXPECT_EQ (image.getPixelAt (14, 10).getARGB(), c.body) << (int) c.state;
        // A 20-pixel button has fully round ends (corner 9).
        EXPECT_EQ (image.getPixelAt (2, 10).getAlpha(), 255);
        EXPECT_LT (image.getPixelAt (2, 3).getAlpha(), 40);
    }
}

TEST_F (TalvoLnFTest, MessageBoxBodyAndScreenshot)
{
    juce::AlertWindow box ("TalvoLite", "The preset file could not be read.", juce::MessageBoxIconType::NoIcon);
    box.setLookAndFeel (&lnf);
    box.addButton ("OK", 1);
    // The window is captured without being shown on the desktop.
    const auto image = box.createComponentSnapshot (box.getLocalBounds());
    test::saveScreenshot (image, "message_box");

    ASSERT_GT (image.getWidth(), 100);
    // x 8 at mid-height lies inside the body, clear of the outline.
    EXPECT_EQ (image.getPixelAt (8, image.getHeight() / 2), Palette::darkBody);
    // The window is opaque, so its snapshot has no alpha: outside the rounded corner
    // nothing is drawn and the pixel stays black.
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colours::black) << "rounded corner";
    const auto edge = image.getPixelAt (image.getWidth() / 2, 0);
    EXPECT_GT (edge.getRed(), edge.getGreen()); // brown outline
    EXPECT_GT (edge.getGreen(), edge.getBlue());

    // Title and message are beige on the dark body: their brightest pixel is warm.
    const auto brightest = best (image, { 0, 0, image.getWidth(), image.getHeight() / 2 },
                                 [] (juce::Colour p) { return p.getRed() + p.getGreen() + p.getBlue(); });
    EXPECT_GT (brightest.getRed(), 0xC0);
    EXPECT_GT (brightest.getRed(), brightest.getBlue() + 20);
    box.setLookAndFeel (nullptr);
}
} // namespace

/*
 * Renders the plugin editor through EditorFixture and checks pixel colours at design-space points,
 * which are turned into pixels by multiplying by the editor's scale(). A parameterised suite
 * repeats the screenshot, colour and caption-shadow checks at widths 880, 1100 and 2200. The
 * single tests change processor parameters, a button state, the update result or the background
 * image, then take a new snapshot. Every check reads pixels from a fresh f.snapshot(), so any
 * state change has to come before the snapshot that is meant to show it.
 */
#include "EditorFixture.h"

#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
using test::EditorFixture;

// Multiplies a design point by the editor's scale and rounds it to a pixel. For example, at scale
// 2 the design point (503, 38) reads pixel (1006, 76).
juce::Colour pixelAt (const juce::Image& image, TalvoAudioProcessorEditor& e, float designX, float designY)
{
    const float s = e.scale();
    return image.getPixelAt (juce::roundToInt (designX * s), juce::roundToInt (designY * s));
}

// Takes a value in the parameter's own range, converts it to the normalised 0..1 form and sets it
// with host notification. The id must name an existing parameter.
void setPlain (TalvoAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// SetUp sizes the editor to the test's width before any test body runs, so every TEST_P here
// renders at that width.
class PanelAtEverySize : public testing::TestWithParam<int>
{
protected:
    void SetUp() override { f.setWidth (GetParam()); }
    EditorFixture f;
};

TEST_P (PanelAtEverySize, SavesAScreenshotOfTheWholePanel)
{
    const auto image = f.snapshot();
    // The snapshot has to match the requested width exactly before it is saved under a name that
    // includes the width.
    ASSERT_EQ (image.getWidth(), GetParam());
    test::saveScreenshot (image, "editor-" + juce::String (GetParam()));
}

TEST_P (PanelAtEverySize, TheBadgeAndTheStripsBelowThePictureHaveTheirColours)
{
    const auto image = f.snapshot();
    auto& e = *f.editor;
    const float s = e.scale();
    // The badge colour is compared exactly, with no tolerance, so any blending over the badge body
    // fails this check.
    EXPECT_EQ (pixelAt (image, e, 503, 38), Palette::beigeText) << "badge body";

    // The cheek strips run light to dark from left to right, below the picture.
    const int y = juce::roundToInt (940.0f * s);
    // The +1 and -1 step one pixel inward from the rounded strip edges. The left sample must be
    // near the brightened brown and the right sample near the darkened brown, each within a
    // distance of 24.
    const auto leftEdge = image.getPixelAt (juce::roundToInt (21.5f * s) + 1, y);
    const auto rightEdge = image.getPixelAt (juce::roundToInt (66.5f * s) - 1, y);
    EXPECT_LT (test::colourDistance (leftEdge, Palette::cheekBrown.brighter (0.18f)), 24);
    EXPECT_LT (test::colourDistance (rightEdge, Palette::cheekBrown.darker (0.35f)), 24);
    EXPECT_GT (leftEdge.getBrightness(), rightEdge.getBrightness());
    // The right-hand strip is sampled just inside its own left edge and must also show the
    // brightened brown, so both strips begin light on their left.
    const auto rightStrip = image.getPixelAt (juce::roundToInt (1728.0f * s) + 1, y);
    EXPECT_LT (test::colourDistance (rightStrip, Palette::cheekBrown.brighter (0.18f)), 24);

    // The wheel well darkens downwards.
    const auto wellHigh = pixelAt (image, e, 80, 880);
    // The bottom pixel row is read directly instead of through a design y, so this sample is
    // always the last row whatever rounding the height gets.
    const auto wellLow = image.getPixelAt (juce::roundToInt (80.0f * s), image.getHeight() - 1);
    EXPECT_GE (wellHigh.getBrightness(), wellLow.getBrightness());
    EXPECT_LT (test::colourDistance (wellLow, juce::Colour (0xFF17181A)), 12);
}

TEST_P (PanelAtEverySize, CaptionShadowsLieOnePixelBelowTheLettering)
{
    // Shadow and letters drawn alone on a clear image: their ink lies one pixel apart
    // (a pixel, not a design unit, whatever the size). The rasteriser inks black and
    // beige letters a little differently, hence the tolerances.
    auto& e = *f.editor;
    // The box and the font height (17 design units) are both scaled, so the caption is drawn at
    // the size it has at this width.
    const auto box = e.toPixels (320, 449, 156, 24);
    // Draws the caption alone on a transparent image and returns the total alpha and the
    // alpha-weighted centre (x, y). The sum covers the box widened by 3 pixels on each side, which
    // keeps the shadow's offset ink inside it.
    const auto inkCentre = [&] (float shadowAlpha, float textAlpha) {
        juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
        {
            juce::Graphics g (image);
            e.drawPanelText (g, "COLOR", box, 17.0f * e.scale(), juce::Justification::centred, shadowAlpha, textAlpha);
        }
        double sum = 0, sumX = 0, sumY = 0;
        for (int y = box.getY() - 3; y < box.getBottom() + 3; ++y)
            for (int x = box.getX() - 3; x < box.getRight() + 3; ++x)
            {
                const double a = image.getPixelAt (x, y).getAlpha();
                sum += a;
                sumX += a * x;
                sumY += a * y;
            }
        return std::make_tuple (sum, sumX / sum, sumY / sum);
    };
    // The alpha pairs (1, 0) and (0, 1) draw only the shadow and only the letters.
    const auto [shadowInk, shadowX, shadowY] = inkCentre (1.0f, 0.0f);
    const auto [letterInk, letterX, letterY] = inkCentre (0.0f, 1.0f);
    // Requires at least 20 fully opaque pixels' worth of alpha (255 × 20). This is checked before
    // any centre is compared, because a zero sum would make the centres meaningless.
    ASSERT_GT (letterInk, 255.0 * 20) << "the caption draws";
    EXPECT_NEAR (shadowInk, letterInk, letterInk * 0.15);
    EXPECT_NEAR (shadowX, letterX, 0.25);
    // The shadow's centre must lie 1 ± 0.2 pixels below the letters' centre and within 0.25 pixels
    // of it horizontally, at every width.
    EXPECT_NEAR (shadowY - letterY, 1.0, 0.2);
}

// Runs each PanelAtEverySize test at three editor widths.
INSTANTIATE_TEST_SUITE_P (Widths, PanelAtEverySize, testing::Values (880, 1100, 2200));

TEST (PanelRendering, SyncLampsLightExactlyWhileTheirKnobStandsAtSync)
{
    EditorFixture f;
    auto& e = *f.editor;
    // With 39 on the arp knob and 40 on the echo knob, only the arp lamp lights. The second half
    // sets 120 and 39 the other way round, so each lamp is shown to follow only its own knob.
    setPlain (*f.processor, "arptempo", 39.0f);
    setPlain (*f.processor, "echotempo", 40.0f);
    auto image = f.snapshot();
    const auto arpLamp = pixelAt (image, e, 780, 160), echoLamp = pixelAt (image, e, 1034, 520);
    EXPECT_GT (arpLamp.getGreen(), 200) << "lit: display green";
    // The unlit lamp colour is compared within a distance of 12, not exactly.
    EXPECT_LT (test::colourDistance (echoLamp, juce::Colour (0xFF1D3A24)), 12) << "unlit";

    setPlain (*f.processor, "arptempo", 120.0f);
    setPlain (*f.processor, "echotempo", 39.0f);
    image = f.snapshot();
    EXPECT_LT (test::colourDistance (pixelAt (image, e, 780, 160), juce::Colour (0xFF1D3A24)), 12);
    EXPECT_GT (pixelAt (image, e, 1034, 520).getGreen(), 200);
}

TEST (PanelRendering, ThePrevLedLightsOnlyWhileTheButtonIsHeld)
{
    EditorFixture f;
    auto& e = *f.editor;
    const juce::Colour unlit (0xFF6E1A14);
    struct Case
    {
        juce::Button::ButtonState state;
        bool lit;
    };
    // Only buttonDown lights the PREV LED; in the normal and hover states it must stay at the
    // unlit colour.
    for (const auto& c : { Case { juce::Button::buttonNormal, false }, Case { juce::Button::buttonOver, false },
                           Case { juce::Button::buttonDown, true } })
    {
        e.prevButton.setState (c.state);
        const auto image = f.snapshot();
        const auto led = pixelAt (image, e, 1592, 237);
        if (c.lit)
            EXPECT_GT (led.getRed(), 240) << "state " << (int) c.state;
        else
            EXPECT_LT (test::colourDistance (led, unlit), 12) << "state " << (int) c.state;
        // This is checked in every state, so holding PREV never lights the NEXT LED beside it.
        EXPECT_LT (test::colourDistance (pixelAt (image, e, 1676, 237), unlit), 12) << "the NEXT LED stays dark";
    }
}

TEST (PanelRendering, TheUpdateDotShowsOnTheMenuButtonOnceAVersionIsKnown)
{
    EditorFixture f;
    auto& e = *f.editor;
    // The dot centre lies 1.6·m in from the menu button's top-right corner, where m is 3.2 scaled.
    // At scale 1 that is 5.12 pixels left of the right edge and 5.12 pixels below the top. The
    // centre is recomputed from the button's current bounds on every call.
    const auto dotCentre = [&e] {
        const float m = 3.2f * e.scale();
        const auto b = e.menuButton.getBounds().toFloat();
        return juce::Point<float> (b.getRight() - 1.6f * m, b.getY() + 1.6f * m).roundToInt();
    };
    // Takes a new snapshot on each call, so the second reading shows the effect of onUpdateResult.
    const auto greenAtDot = [&] { return f.snapshot().getPixelAt (dotCentre().x, dotCentre().y).getGreen(); };

    EXPECT_LT (greenAtDot(), 160);
    // Before a version result arrives, the green at the dot stays below 160; after it, the green
    // must exceed 230.
    e.onUpdateResult ({ "1.2.0", "https://example.com/" });
    EXPECT_GT (greenAtDot(), 230);
}

TEST (PanelRendering, WithoutTheBackgroundPictureThePanelIsBlackAboveTheStrips)
{
    EditorFixture f;
    auto& e = *f.editor;
    // renderPanel is called after clearing the image so that the panel is redrawn without the
    // picture before the snapshot is taken.
    e.backgroundImage = {};
    e.renderPanel();
    const auto image = f.snapshot();
    EXPECT_EQ (pixelAt (image, e, 1000, 100), juce::Colours::black);
    // Checks the badge exactly, as in the width test, to show that only the picture has gone.
    EXPECT_EQ (pixelAt (image, e, 503, 38), Palette::beigeText) << "everything else is still drawn";
}
} // namespace

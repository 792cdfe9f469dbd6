/*
 * Draws a lamp key: a shadowed dark rounded key whose body sinks while held, with its caption and
 * a red LED. The LED lights while the toggle is on, or while a momentary key is held.
 */
#include "PanelToggle.h"

#include "Palette.h"
#include "PanelDrawing.h"

#include <cmath>

PanelToggle::PanelToggle (const juce::String& captionText, bool momentary)
    : juce::Button (captionText), caption (captionText)
{
    // A momentary key does not flip its toggle state on click; it only lights while pressed.
    setClickingTogglesState (! momentary);
}

void PanelToggle::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Three pixels are kept for the shadow, and the sizes clamp at 0 for tiny bounds.
    const float W = (float) juce::jmax (getWidth() - 3, 0);
    const float H = (float) juce::jmax (getHeight() - 3, 0);
    // The corner radius is 16% of the smaller side, for example 6.4 for a 40-pixel-high key.
    const float k = 0.16f * juce::jmin (W, H);
    const bool lit = getToggleState() || (! getClickingTogglesState() && shouldDrawButtonAsDown);

    g.setColour (juce::Colour (0x80000000));
    g.fillRoundedRectangle (0.0f, 0.0f, W + 3.0f, H + 3.0f, k + 1.0f);

    // A held key sinks by 2 pixels; everything on it moves with it.
    const float top = shouldDrawButtonAsDown ? 3.5f : 1.5f;
    // The height shrinks by the same 2 pixels, so the bottom edge stays at 1.5 + H.
    const float h = shouldDrawButtonAsDown ? juce::jmax (H - 2.0f, 0.0f) : H;
    const juce::Rectangle<float> body (1.5f, top, W, h);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2C2D2F), 1.5f, top,
                                             juce::Colour (0xFF141517), 1.5f, top + h, false));
    g.fillRoundedRectangle (body, k);

    g.setColour (juce::Colours::white.withAlpha (shouldDrawButtonAsHighlighted ? 0.14f : 0.07f));
    g.drawRoundedRectangle (2.0f, top + 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), k, 1.0f);

    auto textBox = juce::Rectangle<int> (juce::roundToInt (body.getX()), juce::roundToInt (body.getY()),
                                         juce::roundToInt (body.getWidth()), juce::roundToInt (body.getHeight()));
    // The top 28% of the key is left for the LED, which is centred at 22% of H.
    textBox.removeFromTop ((int) std::trunc (0.28f * H));
    // The font is 27% of the height, never below 7.
    g.setFont (juce::Font (juce::jmax (0.27f * H, 7.0f), juce::Font::bold));
    g.setColour (Palette::beigeText.withAlpha (lit ? 0.95f : 0.6f));
    g.drawText (caption, textBox, juce::Justification::centred, false);

    // The LED radius is 11% of the width, at least 2 pixels.
    drawLed (g, { 1.5f + W / 2.0f, top + 0.22f * H }, juce::jmax (0.11f * W, 2.0f),
             juce::Colour (0xFFFF6A5E), juce::Colour (0xFF5A1A14), lit);
}

/*
 * Paints the menu button: a translucent dark rounded body, darker when pressed, an outline that
 * brightens on hover, and three beige bars centred in it.
 */
#include "TalvoMenuButton.h"

#include "Palette.h"

void TalvoMenuButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float W = (float) juce::jmax (getWidth() - 2, 0);
    const float H = (float) juce::jmax (getHeight() - 2, 0);
    const juce::Rectangle<float> body (1.0f, 1.0f, W, H);

    g.setColour (juce::Colours::black.withAlpha (shouldDrawButtonAsDown ? 0.55f : 0.35f));
    g.fillRoundedRectangle (body, 4.0f);

    g.setColour (juce::Colours::white.withAlpha (shouldDrawButtonAsHighlighted ? 0.16f : 0.07f));
    g.drawRoundedRectangle (body, 4.0f, 1.0f);

    // The update mark is not ours: the editor paints its dot over the button.
    const float b = 0.44f * W;
    // Bars span 44% of the body's width and lie 22% of its height apart, with a 1.6-pixel floor on
    // thickness: a 30 by 30 body gets bars 13.2 wide, 2.25 thick and 6.6 apart.
    const float t = juce::jmax (0.075f * H, 1.6f);
    const float gap = 0.22f * H;
    const float x0 = 1.0f + W / 2.0f - b / 2.0f;
    const float cy = 1.0f + H / 2.0f;

    g.setColour (Palette::beigeText.withAlpha ((juce::uint8) (shouldDrawButtonAsDown ? 255 : 217)));
    for (int i = -1; i <= 1; ++i)
        g.fillRoundedRectangle (x0, cy + (float) i * gap - t / 2.0f, b, t, t / 2.0f);
}

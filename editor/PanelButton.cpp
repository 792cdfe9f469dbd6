#include "PanelButton.h"

void PanelButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Idle, the panel picture's own printed button shows through untouched.
    juce::Colour overlay;
    if (shouldDrawButtonAsDown)
        overlay = juce::Colour (0x66000000);
    else if (shouldDrawButtonAsHighlighted)
        overlay = juce::Colour (0x12ffffff);
    else
        return;

    g.setColour (overlay);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 0.18f * (float) getWidth());
}

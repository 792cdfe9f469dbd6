/*
 * Two drawing helpers shared by the panel painter and the lamp keys: a round LED, and an open
 * chevron appended to a path.
 */
#include "PanelDrawing.h"

void drawLed (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour litColour,
              juce::Colour unlitColour, bool lit)
{
    // The lamp is the square of side 2 × radius centred on the point, filled as an ellipse.
    const juce::Rectangle<float> lamp (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);

    // A radial gradient runs from a brightened centre to the full colour at one radius out.
    if (lit)
        g.setGradientFill (juce::ColourGradient (litColour.brighter (0.85f), centre.x, centre.y,
                                                 litColour, centre.x, centre.y - radius, true));
    else
        g.setColour (unlitColour);

    g.fillEllipse (lamp);
}

void addChevron (juce::Path& path, float s, float x, float y, float d)
{
    // With d = +1, both arms start 5 design units above the tip and meet at (x, y), so the arrow
    // points down. The offsets are applied before scaling by s.
    path.startNewSubPath ((x - 5.0f) * s, (y - 5.0f * d) * s);
    path.lineTo (x * s, y * s);
    path.lineTo ((x + 5.0f) * s, (y - 5.0f * d) * s);
}

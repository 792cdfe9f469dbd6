#pragma once

#include <juce_graphics/juce_graphics.h>

// An LED lamp: a radial glow when lit, a flat dark disc when not.
void drawLed (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour litColour,
              juce::Colour unlitColour, bool lit);

// Appends an open arrowhead at design point (x, y), scale s; d = +1 points down, -1 up.
void addChevron (juce::Path& path, float s, float x, float y, float d);

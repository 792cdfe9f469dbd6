#include "PanelDrawing.h"

void drawLed (juce::Graphics&, juce::Point<float>, float, juce::Colour, juce::Colour, bool) {}

void addChevron (juce::Path&, float, float, float, float) {}

#include "PanelToggle.h"

PanelToggle::PanelToggle (const juce::String& captionText, bool momentary)
    : juce::Button (captionText), caption (captionText)
{
    setClickingTogglesState (! momentary);
}

void PanelToggle::paintButton (juce::Graphics&, bool, bool) {}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A lamp key: a dark rounded key with a red LED above its caption.
class PanelToggle : public juce::Button
{
public:
    PanelToggle (const juce::String& caption, bool momentary);

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String caption;
};

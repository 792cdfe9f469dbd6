#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A push button printed on the panel picture: invisible until hovered or held.
class PanelButton : public juce::Button
{
public:
    explicit PanelButton (const juce::String& name) : juce::Button (name) {}

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

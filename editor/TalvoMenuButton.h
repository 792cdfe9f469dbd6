#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The menu button: a dark rounded body with three bars.
class TalvoMenuButton : public juce::Button
{
public:
    explicit TalvoMenuButton (const juce::String& name) : juce::Button (name) {}

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

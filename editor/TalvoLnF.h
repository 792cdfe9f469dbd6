#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's look-and-feel: knobs with a rotating face picture, the panel's
// choosers, popup menus (the sound chooser's 8-column grid), buttons, message boxes.
class TalvoLnF : public juce::LookAndFeel_V4
{
public:
    TalvoLnF();
    ~TalvoLnF() override;

    juce::Image knobImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvoLnF)
};

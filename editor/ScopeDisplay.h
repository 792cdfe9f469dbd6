#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class SynthEngine;

// The oscilloscope: a steady, self-scaling trace of the engine's output ring.
// Draws no background (the panel's display window shows through) and ignores the mouse.
class ScopeDisplay : public juce::Component, private juce::Timer
{
public:
    explicit ScopeDisplay (SynthEngine* engine);

    void paint (juce::Graphics& g) override;

    // One refresh: finds the trigger point, follows the peak and takes the window.
    // Public so that the refresh can be driven without the message loop.
    void timerCallback() override;

    // The polyline through the trace, samples clamped to +-1 and spread over the area.
    static juce::Path buildTracePath (juce::Rectangle<float> area, const std::vector<float>& trace);

    static constexpr int windowLength = 240;

    SynthEngine* source;
    std::vector<float> trace;
    float gain = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (ScopeDisplay)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class SynthEngine;

// The oscilloscope: a steady, self-scaling trace of the engine's output ring.
class ScopeDisplay : public juce::Component, private juce::Timer
{
public:
    explicit ScopeDisplay (SynthEngine* engine);

    SynthEngine* source;
    std::vector<float> trace;
    float gain = 1.0f;

private:
    void timerCallback() override {}

    JUCE_DECLARE_NON_COPYABLE (ScopeDisplay)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

// An on-screen wheel: pitch bend (kind 0, -1..1, springs back) or modulation
// (kind 1, 0..1, stays). Writes its target; shows what the engine last used.
class WheelComponent : public juce::Component, private juce::Timer
{
public:
    WheelComponent (int kind, std::atomic<float>* target, std::function<float()> source);

    int kind;
    std::atomic<float>* target;
    std::function<float()> source;
    float shownValue = 0.0f;
    bool dragging = false;
    float dragStartY = 0.0f;
    float dragStartValue = 0.0f;

private:
    void timerCallback() override {}

    JUCE_DECLARE_NON_COPYABLE (WheelComponent)
};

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
    ~WheelComponent() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // One 33 ms step: spring-back of the pitch wheel, then follow the engine.
    // Public so that the steps can be driven without the message loop.
    void timerCallback() override;

    int kind;
    std::atomic<float>* target;
    std::function<float()> source;
    float shownValue = 0.0f;
    bool dragging = false;
    float dragStartY = 0.0f;
    float dragStartValue = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (WheelComponent)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace test
{
// The visible desktop windows other than the given one (menus, boxes).
inline juce::Array<juce::Component*> otherVisibleWindows (const juce::Component& main)
{
    juce::Array<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c != &main && c->isVisible())
            windows.add (c);
    return windows;
}

// The window with every other visible desktop window drawn over it where it lies,
// as the screen shows them.
inline juce::Image captureScreenAround (juce::Component& main)
{
    auto area = main.getScreenBounds();
    const auto others = otherVisibleWindows (main);
    for (auto* c : others)
        area = area.getUnion (c->getScreenBounds());

    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (picture);
    g.fillAll (juce::Colours::black);
    const auto drawWindow = [&] (juce::Component& c) {
        const auto at = c.getScreenPosition() - area.getPosition();
        g.drawImageAt (c.createComponentSnapshot (c.getLocalBounds()), at.x, at.y);
    };
    drawWindow (main);
    for (auto* c : others)
        drawWindow (*c);
    return picture;
}
} // namespace test

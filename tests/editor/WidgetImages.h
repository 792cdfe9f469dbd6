#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/Screenshots.h"

#include <functional>

namespace test
{
// Paints a component as the editor would, over an opaque background, so pixel values
// are the composited colours.
inline juce::Image renderOver (juce::Component& component, juce::Colour background, float scale = 1.0f)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

// Paints with a free drawing function into a w x h image over the background.
inline juce::Image renderWith (int w, int h, juce::Colour background, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}

// The colour of a layer at the given alpha byte laid over an opaque background.
inline juce::Colour over (juce::Colour background, juce::Colour layer)
{
    return background.overlaidWith (layer);
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

// Places images side by side on one sheet with a gap, for one screenshot of several states.
inline juce::Image sideBySide (const juce::Array<juce::Image>& images, juce::Colour background, int gap = 8)
{
    int w = gap, h = 0;
    for (const auto& im : images)
    {
        w += im.getWidth() + gap;
        h = std::max (h, im.getHeight());
    }
    juce::Image sheet (juce::Image::RGB, w, h + 2 * gap, true);
    juce::Graphics g (sheet);
    g.fillAll (background);
    int x = gap;
    for (const auto& im : images)
    {
        g.drawImageAt (im, x, gap);
        x += im.getWidth() + gap;
    }
    return sheet;
}
} // namespace test

// The whole editor rendered at its smallest, default and largest widths, checked where
// the panel picture meets what the editor draws below it.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
juce::Colour averageAround (const juce::Image& image, int x, int y, int radius)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int py = y - radius; py <= y + radius; ++py)
        for (int px = x - radius; px <= x + radius; ++px)
        {
            const auto c = pixels.getPixelColour (px, py);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    return juce::Colour ((juce::uint8) std::lround (r / n), (juce::uint8) std::lround (g / n), (juce::uint8) std::lround (b / n));
}

int largestChannelDifference (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}
} // namespace

TEST (PanelScreenshots, CheeksRunOnIntoTheStripsBelowThePictureAtEveryWidth)
{
    TalvoAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);

    for (int width : { 880, 1100, 2200 })
    {
        const int height = (int) std::lround (width * 680.0 / 1100.0);
        editor->setSize (width, height);
        const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (shot.getWidth(), width);
        ASSERT_EQ (shot.getHeight(), height);

        // Just above and just below the picture's lower edge, across each cheek: the
        // wood of the picture and the editor's strips must be the same brown.
        const float s = (float) width / 1792.0f;
        const int edge = (int) (864.0f * s);
        const int above = edge - 2 - (int) (8.0f * s), below = edge + 2 + (int) (8.0f * s);
        for (float x : { 25.0f, 44.0f, 63.0f, 1731.0f, 1750.0f, 1769.0f })
        {
            const int px = (int) (x * s);
            const auto picture = averageAround (shot, px, above, 1);
            const auto strip = averageAround (shot, px, below, 1);
            EXPECT_LE (largestChannelDifference (picture, strip), 8)
                << "width " << width << ", x " << x << ": picture " << picture.toDisplayString (false).toStdString()
                << ", strip " << strip.toDisplayString (false).toStdString();
        }
    }
}

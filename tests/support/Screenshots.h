#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace test
{
// Where test programs save what they render, so anyone can look without a display.
inline juce::File screenshotFolder()
{
    const juce::File folder (TALVO_SCREENSHOT_DIR);
    folder.createDirectory();
    return folder;
}

inline void saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        ADD_FAILURE() << "could not write " << file.getFullPathName();
}
} // namespace test

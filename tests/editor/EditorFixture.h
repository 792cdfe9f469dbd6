#pragma once

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace test
{
// A processor and its editor, as a host's view request makes them.
struct EditorFixture
{
    EditorFixture() { open(); }
    ~EditorFixture() { close(); }

    void open()
    {
        editor.reset (dynamic_cast<TalvoAudioProcessorEditor*> (processor->createEditor()));
        if (editor == nullptr)
            ADD_FAILURE() << "the processor made no TalvoAudioProcessorEditor";
    }

    void close() { editor.reset(); }

    void setWidth (int width) { editor->setSize (width, juce::roundToInt (width * 680.0 / 1100.0)); }

    int storedWidth() const { return (int) processor->parameters.state.getProperty ("editorW", -1); }

    juce::Image snapshot() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    std::unique_ptr<TalvoAudioProcessor> processor = std::make_unique<TalvoAudioProcessor>();
    std::unique_ptr<TalvoAudioProcessorEditor> editor;
};

// How far apart two pixels are: the sum of the channels' differences.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}
} // namespace test

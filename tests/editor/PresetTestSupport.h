#pragma once

#include "editor/PluginEditor.h"
#include "editor/PresetFiles.h"
#include "processor/PluginProcessor.h"
#include "support/MessagePump.h"
#include "support/XErrors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>

#include <sys/resource.h>

namespace test
{
// A fresh folder under the system's temporary folder, removed at the end.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        // A random name: ctest runs test processes side by side.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("talvo-presets-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

// Files written past this many bytes fail (EFBIG) for as long as it lives; root
// ignores permissions, not this limit.
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, oldHandler);
    }

    rlimit previous {};
    void (*oldHandler) (int) = nullptr;
};

inline float rawValue (TalvoAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline void setValue (TalvoAudioProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline std::map<juce::String, float> allValues (TalvoAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            values[withId->getParameterID()] = rawValue (p, withId->getParameterID());
    return values;
}

// Moves every parameter away from its default, each to a value of its own.
inline void setUnusualValues (TalvoAudioProcessor& p)
{
    int n = 0;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const float normalised = ranged->getDefaultValue() < 0.5f ? 0.9f - 0.01f * (float) n : 0.1f + 0.01f * (float) n;
            ranged->setValueNotifyingHost (normalised);
            ++n;
        }
}

// An editor on a fresh processor whose presets folder is a temporary one.
class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        tolerateXErrors();
        processor = std::make_unique<TalvoAudioProcessor>();
        editor = std::make_unique<TalvoAudioProcessorEditor> (*processor);
        editor->settings->setValue ("cartellaPreset", presets.getFullPathName());
        processor->synthEngine.resetRequested.store (false);
        editor->openWebPage = [this] (const juce::String& url) { openedPages.add (url); };
    }

    void TearDown() override
    {
        editor.reset();
        pumpMessages (20);
    }

    juce::File writePreset (const juce::String& fileName, juce::File folder = {})
    {
        if (folder == juce::File())
            folder = presets;
        const auto file = folder.getChildFile (fileName);
        EXPECT_EQ (savePresetFileFor (file), juce::String());
        return file;
    }

    juce::String savePresetFileFor (const juce::File& file) { return savePresetFile (file, processor->parameters); }

    TemporaryFolder temporary;
    juce::File presets = temporary.folder.getChildFile ("presets");
    juce::File elsewhere = temporary.folder.getChildFile ("elsewhere");
    std::unique_ptr<TalvoAudioProcessor> processor;
    std::unique_ptr<TalvoAudioProcessorEditor> editor;
    juce::StringArray openedPages;
};

// The first component of the type somewhere inside parent (a dialog's browser, say).
template <typename Type>
Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
        if (auto* found = findChild<Type> (*child))
            return found;
    }
    return nullptr;
}

// A list of texts to compare with (braces alone would split a test macro's arguments).
inline juce::StringArray texts (std::initializer_list<juce::String> items)
{
    juce::StringArray result;
    for (const auto& item : items)
        result.add (item);
    return result;
}

// The message of an open alert box (the framework gives it as "title. message").
inline juce::String messageOf (const std::unique_ptr<juce::AlertWindow>& box)
{
    if (box == nullptr)
        return "<no box>";
    return box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false);
}

// The texts of an alert box's buttons.
inline juce::StringArray buttonsOf (juce::AlertWindow& box)
{
    juce::StringArray texts;
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            texts.add (button->getButtonText());
    return texts;
}

// Clicks one of an open box's buttons and lets the completion run.
inline void answer (std::unique_ptr<juce::AlertWindow>& box, const juce::String& button)
{
    ASSERT_NE (box, nullptr);
    box->triggerButtonClick (button);
    deliverPostedMessages();
}
} // namespace test

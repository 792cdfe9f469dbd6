#pragma once

#include "SettingsFile.h"

#include <juce_core/juce_core.h>

// The standalone program's own settings (audio device set-up, the plug-in state, the
// window position, the last state file), in the file and layout the framework's
// standalone application uses, ~/.config/TalvoLite.settings. The framework's window
// takes any PropertySet; this one reads and writes the file through the instrument's
// guarded reader and writer instead of a PropertiesFile, whose reader and whose save
// hand the file's text to the framework's unguarded XML parser.
class StandaloneSettings : public juce::PropertySet
{
public:
    // Reads the file (one that cannot be read safely is set aside, as the instrument's
    // settings file is). A value that holds markup reaches the framework's parser when
    // the window asks for it as XML, so it is kept only as what the guard reads of it;
    // one the guard refuses is left out, and the framework then starts from its defaults.
    explicit StandaloneSettings (const juce::File& file);
    ~StandaloneSettings() override;

    // Writes what changed since the last save; false when it could not be written.
    bool save();

    const juce::File& getFile() const noexcept { return stored.getFile(); }

    // Where the framework's standalone application keeps the program's settings.
    static juce::File defaultFile();

private:
    void propertyChanged() override;
    // Hands the values set or removed since the last call to the stored settings.
    void takeChanges();

    SettingsFile stored;
    // The properties as they were when last read or handed on.
    juce::StringPairArray handed { false };
    bool loading = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneSettings)
};

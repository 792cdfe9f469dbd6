#pragma once

#include "SafeXml.h"
#include "SettingsFile.h"

#include <juce_core/juce_core.h>

#include <cstddef>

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
    // settings file is). The window decodes some values before it shows, with decoders
    // that trust them, so each is vetted first. A value that holds markup reaches the
    // framework's parser when the window asks for it as XML, so it is kept only as what
    // the guard reads of it. The plug-in state is kept only as the framework's own
    // encoding of a block no larger than a state can be (its decoder allocates whatever
    // size the text claims). One that fails, or that would not leave room in the file
    // for the others, is left out (and cleared in the file), and the framework then
    // starts from its defaults for it.
    explicit StandaloneSettings (const juce::File& file);
    ~StandaloneSettings() override;

    // Writes what changed since the last save; false when it could not be written.
    bool save();

    const juce::File& getFile() const noexcept { return stored.getFile(); }

    // Where the framework's standalone application keeps the program's settings.
    static juce::File defaultFile();

    // The largest plug-in state block: the header, the most XML a state may hold, its
    // closing 0 byte.
    static constexpr std::size_t maxStateBytes = 8 + safexml::maxTextBytes + 1;
    // The framework's text for a block of maxStateBytes: its size, '.', 6 bits a character.
    static constexpr std::size_t maxStateChars = 7 + 1 + (maxStateBytes * 8 + 5) / 6;
    // Every other value's line in the file, and all of them together. The device set-up
    // is a few hundred bytes, the other values a number or a path.
    static constexpr std::size_t maxOtherLineBytes = 64 * 1024;
    static constexpr std::size_t maxOtherBytes = 512 * 1024;
    // The read bound of the file: the largest state beside all the other values.
    static constexpr std::size_t maxFileBytes = maxStateChars + maxOtherBytes + 4096;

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

#pragma once

#include "SafeXml.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>

// The per-user settings file, TalvoLite.settings in the folder "Orvane Audio" of the
// user's application-data folder. The editor keeps the presets folder in it, the
// update checker the last check and its answer.
juce::File talvoSettingsFile();

using SettingsValues = std::map<juce::String, juce::String>;

// The settings file's keys and values, read safely. Empty when the file is absent or
// unreadable; readable tells which (an absent file counts as readable). A file of more
// than maxBytes is unreadable.
struct SettingsFileContent
{
    bool exists = false;
    bool readable = true;
    SettingsValues values;
};
SettingsFileContent readSettingsFile (const juce::File& file, std::size_t maxBytes = safexml::maxTextBytes);

// Writes keys and values in the framework's properties file layout, each value as a
// plain attribute, replacing the file in one step once all of it is on disk. False
// when it could not be written; the old file is then as it was. A key or value that
// XML cannot hold (a control character) is left out.
bool writeSettingsFile (const juce::File& file, const SettingsValues& values);

// The settings as one object per process, shared by every editor and update checker:
// the framework's PropertiesFile would hand every value to its unguarded XML parser
// when it saves, and separate objects would write each other's older values back.
// Other processes write the file too, so a save, under a lock between processes, reads
// it again and puts over it only the keys changed here since the last save, and of
// those only the ones no other process has written since they were changed here: a
// newer value is never overwritten by an older one. Thread-safe.
class SettingsFile
{
public:
    // The process's object on the per-user file. Made, and the file read, on first use;
    // a later call reads the file again for the keys not changed here.
    static std::shared_ptr<SettingsFile> open();

    // An object on any file (tests use their own), read up to maxBytes. A file that is
    // there but cannot be read safely is moved aside to a sibling named
    // "<name>.unreadable" ("<name>.unreadable-2" and on when that is taken: an earlier
    // copy is never replaced) and the settings start empty.
    explicit SettingsFile (const juce::File& file, std::size_t maxBytes = safexml::maxTextBytes);
    // Writes what was not saved yet.
    ~SettingsFile();

    juce::String getValue (const juce::String& key, const juce::String& fallback = {}) const;
    void setValue (const juce::String& key, const juce::String& value);
    void removeValue (const juce::String& key);

    // Takes the file's values for the keys not changed here since the last save.
    void reload();

    // Writes the file now. False when it could not be written; the file is then as it
    // was, and the changes are kept for the next save (unless another process writes
    // those keys first).
    bool save();
    bool saveIfNeeded();

    const juce::File& getFile() const noexcept { return file; }
    SettingsValues getAllValues() const;

private:
    // The file's values, or nothing when the file is there but cannot be read; such a
    // file is moved aside first.
    std::optional<SettingsValues> readOrSetAside();
    // Notes a change of key here, with the file's value for it as it is now: a save
    // later finding another value there knows another process wrote after the change.
    void noteChange (const juce::String& key);

    const juce::File file;
    const std::size_t maxBytes;
    juce::CriticalSection lock;
    SettingsValues values;
    // The keys changed here since the last save (a key no longer in values was
    // removed), each with the file's value when it was changed (none: not there).
    std::map<juce::String, std::optional<juce::String>> changed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};

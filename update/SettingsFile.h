#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The per-user settings file, TalvoLite.settings in the folder "Orvane Audio" of the
// user's application-data folder. The editor and the update checker open it through
// objects of their own.
juce::File talvoSettingsFile();

// The options both objects open it with: "TalvoLite" in "Orvane Audio", XML, per user,
// saved 3000 ms after a change, no inter-process lock.
juce::PropertiesFile::Options talvoSettingsOptions();

// A properties file that other objects, in this process or another, write as well.
// Every object keeps all keys in memory, but a save never writes back a stale copy:
// each object remembers the values it last read or wrote, and only the keys it has
// changed since then override the file. Live objects on the same file in this process
// are merged together and take the result into memory, so a save through any of
// them, including the framework's own saveIfNeeded, carries the other objects' keys.
//
// The file is outside input: it is read here with a size bound and through the safe
// XML guard, values are written as plain attributes, and writes replace the file
// atomically.
class SharedSettingsFile : public juce::PropertiesFile
{
public:
    SharedSettingsFile (const juce::File& fileToUse, const Options& optionsToUse);
    ~SharedSettingsFile() override;

    // Writes the file now, merged as above. False when it could not be written.
    bool saveMerged();
    // saveMerged when this object has unsaved changes.
    bool saveMergedIfNeeded();

    // The file this object reads and writes (getFile is empty when the file found at
    // start could not be read safely and could not be moved aside either).
    const juce::File& getSettingsFile() const noexcept { return target; }

private:
    struct SaveTimer : juce::Timer
    {
        explicit SaveTimer (SharedSettingsFile& o) : owner (o) {}
        void timerCallback() override;
        SharedSettingsFile& owner;
    };

    void propertyChanged() override;
    void timerCallback() override;
    void takeUnchangedKeysFromFile();
    void applyChangesTo (juce::StringPairArray& merged) const;

    const juce::File target;
    const int millisecondsBeforeSaving;
    juce::StringPairArray synced; // the values as last read or written, under getLock()
    SaveTimer saveTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SharedSettingsFile)
};

// The settings file's keys and values, read safely. Empty when the file is absent or
// unreadable; readable tells which (an absent file counts as readable).
struct SettingsFileContent
{
    bool exists = false;
    bool readable = true;
    juce::StringPairArray values { false };
};
SettingsFileContent readSettingsFile (const juce::File& file);

// Writes keys and values as a properties file the framework reads, replacing the
// file in one step.
bool writeSettingsFile (const juce::File& file, const juce::StringPairArray& values);

// The editor's settings object (key "cartellaPreset").
std::unique_ptr<juce::PropertiesFile> openEditorSettings();

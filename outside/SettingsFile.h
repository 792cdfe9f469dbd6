#pragma once

#include "SafeXml.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>

// The per-user settings file, TalvoLite.settings in the folder "Orvane Audio" of the
// user's application-data folder. The editor keeps the presets folder in it, the
// update checker the last check and its answer.
juce::File talvoSettingsFile();

using SettingsValues = std::map<juce::String, juce::String>;
// When each value was set, in milliseconds since 1970, for the values that say so.
using SettingsTimes = std::map<juce::String, juce::int64>;

// The settings file's keys and values, read safely. Empty when the file is absent or
// unreadable; readable tells which (an absent file counts as readable). A file of more
// than maxBytes is unreadable. couldNotRead tells an unreadable file that the system
// would not let be read just now (no file descriptor left, an input error) from one
// whose bytes were refused.
struct SettingsFileContent
{
    bool exists = false;
    bool readable = true;
    bool couldNotRead = false;
    SettingsValues values;
    SettingsTimes times;
};
SettingsFileContent readSettingsFile (const juce::File& file, std::size_t maxBytes = safexml::maxTextBytes);

// Writes keys and values in the framework's properties file layout, each value as a
// plain attribute (with the time it was set, where times has one), replacing the file
// in one step once all of it is on disk. False when it could not be written; the old
// file is then as it was. A key or value that XML cannot hold (a control character)
// is left out.
bool writeSettingsFile (const juce::File& file, const SettingsValues& values, const SettingsTimes& times = {});

// True when a settings file can hold the text as a key or a value.
bool settingsCanHold (const juce::String& text);

// The lock that saves of a settings file take, beside it in its folder (where only its
// user writes): a hidden file named after it.
juce::File settingsLockFile (const juce::File& file);

// The settings as one object per process, shared by every editor and update checker:
// the framework's PropertiesFile would hand every value to its unguarded XML parser
// when it saves, and separate objects would write each other's older values back.
// Other processes write the file too, so a save, under a lock between processes, reads
// it again and puts over it only the keys changed here since the last save, and of
// those only the ones no other process has set since they were changed here: a newer
// value is never overwritten by an older one. Thread-safe.
class SettingsFile
{
public:
    // The longest a save waits for another process to finish its own.
    static constexpr int lockWaitMs = 1000;

    enum class SaveResult
    {
        written,        // the file holds every change made here
        waitingForLock, // another process holds the lock; written once it lets go
        failed          // the file could not be written; the changes are kept
    };

    // The process's object on the per-user file. Made, and the file read, on first use;
    // a later call reads the file again for the keys not changed here.
    static std::shared_ptr<SettingsFile> open();

    // An object on any file (tests use their own), read up to maxBytes. A file that is
    // there but cannot be read safely is moved aside, under the save's lock, to a
    // sibling named "<name>.unreadable" ("<name>.unreadable-2" and on when that is
    // taken: an earlier copy is never replaced) and the settings start empty.
    explicit SettingsFile (const juce::File& file, std::size_t maxBytes = safexml::maxTextBytes);
    // Writes what was not saved yet, if the lock can be had within lockWaitMs (at once
    // when saves have been waiting for it already).
    ~SettingsFile();

    juce::String getValue (const juce::String& key, const juce::String& fallback = {}) const;
    // False, changing nothing, when the file could not hold the key or the value.
    bool setValue (const juce::String& key, const juce::String& value);
    void removeValue (const juce::String& key);

    // Takes the file's values for the keys not changed here since the last save.
    void reload();

    // Writes the changes made here. A save never writes without the lock: when another
    // process holds it for longer than waitMs (or saves are waiting for it already, in
    // which case this one does not wait again), the changes are kept and written by a
    // thread of this object as soon as the lock comes free, or by a later save. When the
    // write fails the file is as it was and the changes are kept for the next save
    // (unless another process sets those keys first).
    SaveResult trySave (int waitMs = lockWaitMs);
    // True when the file holds every change made here.
    bool save() { return trySave() == SaveResult::written; }
    bool saveIfNeeded() { return save(); }
    // True while changes made here are not in the file.
    bool hasUnwrittenChanges() const;

    const juce::File& getFile() const noexcept { return file; }
    SettingsValues getAllValues() const;

private:
    // The file's values, or nothing when it is there but cannot be read. Holding the
    // lock, such a file is moved aside, unless it was the system that would not let it
    // be read (couldNotRead, where given, is then set); without the lock, it is left for
    // a save to move.
    std::optional<SettingsFileContent> read (bool locked, bool* couldNotRead = nullptr);
    // Reads the file; when it cannot be read, tries again under the lock (for up to
    // lockWaitMs) so that what is moved aside is never a file another process has just
    // written whole.
    std::optional<SettingsFileContent> readOrSetAside();
    // The merge and write of a save; the caller holds the lock between processes.
    SaveResult writeHoldingLock();
    // Starts the thread that writes the changes once the lock comes free.
    void waitForLockInBackground();
    // Notes a change of key here, with the file's value for it as it is now: a save
    // later finding another value there knows another process wrote after the change.
    void noteChange (const juce::String& key);

    const juce::File file;
    const juce::File lockFile;
    const std::size_t maxBytes;
    juce::CriticalSection lock;
    SettingsValues values;
    SettingsTimes times;
    // The keys changed here since the last save (a key no longer in values was
    // removed), each with the file's value when it was changed (none: not there).
    std::map<juce::String, std::optional<juce::String>> changed;
    // Counts the saves that took the file's values, so a read made before one is not
    // taken over it.
    std::uint64_t generation = 0;
    // A thread waits for the lock to write the changes; set and cleared under lock.
    bool waiting = false;
    std::atomic<bool> closing { false };
    std::thread waiter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};

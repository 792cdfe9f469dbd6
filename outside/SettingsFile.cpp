#include "SettingsFile.h"

#include "OutsideFiles.h"
#include "SafeXml.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const timeAttribute = "changed";

// How often a save waiting for the lock looks again: on the message thread, and on
// the thread that waits once a save has given up.
constexpr int pollMs = 5, backgroundPollMs = 20;

// Saves of one file, from this process and from others, one at a time, so that each
// reads, merges and writes the file as one step: an exclusive lock on the lock file
// beside it. Each holder opens the file itself, so threads of one process exclude
// each other too. A lock file that cannot be opened for writing, or locked, is a lock
// not taken: the save then does not go on.
class BetweenProcesses
{
public:
    BetweenProcesses() = default;
    ~BetweenProcesses() { release(); }

    // Tries for up to waitMs (0: once), looking again every intervalMs; gives up early
    // once giveUp turns true.
    bool take (const juce::File& lockFile, int waitMs, int intervalMs, const std::atomic<bool>* giveUp = nullptr)
    {
        const auto path = lockFile.getFullPathName();
        const auto end = juce::Time::getMillisecondCounterHiRes() + waitMs;
        bool madeFolder = false;
        for (;;)
        {
            fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
            if (fd < 0 && errno == ENOENT && ! madeFolder)
            {
                madeFolder = true;
                lockFile.getParentDirectory().createDirectory();
                continue;
            }
            struct stat info {};
            if (fd >= 0 && (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode)))
                release();
            if (fd >= 0)
            {
                int locked;
                while ((locked = ::flock (fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
                {
                }
                if (locked == 0)
                    return true;
                release();
            }
            if ((giveUp != nullptr && giveUp->load()) || juce::Time::getMillisecondCounterHiRes() >= end)
                return false;
            juce::Thread::sleep (intervalMs);
        }
    }

private:
    void release()
    {
        if (fd < 0)
            return;
        ::flock (fd, LOCK_UN);
        ::close (fd);
        fd = -1;
    }

    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (BetweenProcesses)
};

std::optional<juce::String> valueIn (const SettingsValues& values, const juce::String& key)
{
    const auto found = values.find (key);
    return found != values.end() ? std::optional<juce::String> (found->second) : std::nullopt;
}

std::optional<juce::int64> timeIn (const SettingsTimes& times, const juce::String& key)
{
    const auto found = times.find (key);
    return found != times.end() ? std::optional<juce::int64> (found->second) : std::nullopt;
}

// A time as it stands in the file: decimal digits, nothing else.
std::optional<juce::int64> readTime (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
        return std::nullopt;
    return text.getLargeIntValue();
}

// Moves the file to the first free sibling "<name>.unreadable", "<name>.unreadable-2"...
// An earlier copy is the user's too, so it is never replaced, not even by another
// process setting a copy aside at the same moment: the new name is taken by a link,
// which fails on a name that exists, before the old one goes.
void setAside (const juce::File& file)
{
    const auto from = file.getFullPathName();
    for (int n = 1; n <= 1000; ++n)
    {
        const auto to = from + ".unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String());
        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            ::unlink (from.toRawUTF8());
            return;
        }
        if (errno == EEXIST)
            continue;
        if (errno == ENOENT)
            return;
        // A file system without links: the name is checked first, then taken.
        if (! juce::File (to).exists())
        {
            ::rename (from.toRawUTF8(), to.toRawUTF8());
            return;
        }
    }
}
} // namespace

juce::File talvoSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Orvane Audio")
        .getChildFile ("TalvoLite.settings");
}

juce::File settingsLockFile (const juce::File& file) { return file.getSiblingFile ("." + file.getFileName() + ".lock"); }

bool settingsCanHold (const juce::String& text)
{
    std::string ignored;
    return safexml::appendAttributeValue (ignored, text);
}

SettingsFileContent readSettingsFile (const juce::File& file, std::size_t maxBytes)
{
    SettingsFileContent content;
    content.exists = file.exists();
    if (! content.exists)
        return content;
    content.readable = false;

    // Regular files only, never blocking: a pipe in its place would hang the editor.
    const auto bytes = readRegularFile (file, maxBytes, &content.couldNotRead);
    const auto xml = bytes ? safexml::parse (*bytes, maxBytes) : nullptr;
    if (xml == nullptr || ! xml->hasTagName (fileTag))
        return content;

    for (auto* e : xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute ("name");
        if (name.isEmpty())
            continue;
        // Older framework versions stored a value that was itself XML as a child element.
        content.values[name] = e->getFirstChildElement() != nullptr
                                   ? e->getFirstChildElement()->toString (
                                       juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                   : e->getStringAttribute ("val");
        if (const auto time = readTime (e->getStringAttribute (timeAttribute)))
            content.times[name] = *time;
        else
            content.times.erase (name);
    }
    content.readable = true;
    return content;
}

bool writeSettingsFile (const juce::File& file, const SettingsValues& values, const SettingsTimes& times)
{
    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    // Written as text here: the framework's writer would first try every value as XML.
    // The time a value was set follows it, where known; the framework's reader takes
    // the name and the value only.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
    for (const auto& [key, value] : values)
    {
        std::string line = "  <VALUE name=\"";
        if (! safexml::appendAttributeValue (line, key))
            continue;
        line += "\" val=\"";
        if (! safexml::appendAttributeValue (line, value))
            continue;
        line += "\"";
        if (const auto time = timeIn (times, key))
            line += std::string (" ") + timeAttribute + "=\"" + std::to_string (*time) + "\"";
        text += line + "/>\r\n";
    }
    text += "</PROPERTIES>\r\n";
    return writeFileReplacing (file, text);
}

//==============================================================================
std::shared_ptr<SettingsFile> SettingsFile::open()
{
    static std::mutex registryLock;
    static std::map<juce::String, std::weak_ptr<SettingsFile>> objects;

    const auto file = talvoSettingsFile();
    const std::lock_guard<std::mutex> guard (registryLock);
    if (auto existing = objects[file.getFullPathName()].lock())
    {
        existing->reload();
        return existing;
    }
    auto made = std::make_shared<SettingsFile> (file);
    objects[file.getFullPathName()] = made;
    return made;
}

SettingsFile::SettingsFile (const juce::File& fileToUse, std::size_t maxBytesToRead)
    : file (fileToUse), lockFile (settingsLockFile (fileToUse)), maxBytes (maxBytesToRead)
{
    if (auto content = readOrSetAside())
    {
        values = std::move (content->values);
        times = std::move (content->times);
    }
}

SettingsFile::~SettingsFile()
{
    bool lockWasBusy;
    {
        const juce::ScopedLock sl (lock);
        lockWasBusy = waiting;
        closing = true;
    }
    if (waiter.joinable())
        waiter.join();
    // Quitting waits once at most: not at all when saves have been waiting already.
    trySave (lockWasBusy ? 0 : lockWaitMs);
}

std::optional<SettingsFileContent> SettingsFile::read (bool locked, bool* couldNotRead)
{
    auto content = readSettingsFile (file, maxBytes);
    if (content.readable)
        return content;
    if (couldNotRead != nullptr)
        *couldNotRead = content.couldNotRead;

    // Kept for the user, never read again; a folder in its place is left alone, and so
    // is a file that may well read whole once the system lets it (descriptors run out).
    if (locked && content.exists && ! content.couldNotRead && ! file.isDirectory())
        setAside (file);
    return std::nullopt;
}

std::optional<SettingsFileContent> SettingsFile::readOrSetAside()
{
    // Writers replace the file in one step, so a read without the lock sees a whole
    // file. Only what cannot be read is read again under the lock, since a file another
    // process has just put in place must not be moved aside.
    if (auto content = read (false))
        return content;
    if (file.isDirectory() || ! file.exists())
        return std::nullopt;
    BetweenProcesses held;
    if (! held.take (lockFile, lockWaitMs, pollMs))
        return std::nullopt; // a save moves it aside once it has the lock
    return read (true);
}

juce::String SettingsFile::getValue (const juce::String& key, const juce::String& fallback) const
{
    const juce::ScopedLock sl (lock);
    const auto found = values.find (key);
    return found != values.end() ? found->second : fallback;
}

void SettingsFile::noteChange (const juce::String& key)
{
    // Read outside the lock: writers replace the file in one step, so this sees a whole file.
    const auto content = readSettingsFile (file, maxBytes);
    const auto now = content.readable ? valueIn (content.values, key) : std::nullopt;
    const juce::ScopedLock sl (lock);
    changed[key] = now;
    times[key] = juce::Time::currentTimeMillis();
}

bool SettingsFile::setValue (const juce::String& key, const juce::String& value)
{
    // The writer would have to leave it out, and with it the value the key held.
    if (! settingsCanHold (key) || ! settingsCanHold (value))
        return false;
    noteChange (key);
    const juce::ScopedLock sl (lock);
    values[key] = value;
    return true;
}

void SettingsFile::removeValue (const juce::String& key)
{
    noteChange (key);
    const juce::ScopedLock sl (lock);
    values.erase (key);
}

SettingsValues SettingsFile::getAllValues() const
{
    const juce::ScopedLock sl (lock);
    return values;
}

bool SettingsFile::hasUnwrittenChanges() const
{
    const juce::ScopedLock sl (lock);
    return ! changed.empty();
}

void SettingsFile::reload()
{
    std::uint64_t readAt;
    {
        const juce::ScopedLock sl (lock);
        readAt = generation;
    }
    // Read without this object's lock held: a save of this object takes the lock between
    // processes first, then this one.
    auto read = readOrSetAside();
    const juce::ScopedLock sl (lock);
    // A save since read the file later, and took it then.
    if (! read || generation != readAt)
        return;
    for (const auto& [key, before] : changed)
    {
        juce::ignoreUnused (before);
        if (const auto mine = valueIn (values, key))
            read->values[key] = *mine;
        else
            read->values.erase (key);
        if (const auto mine = timeIn (times, key))
            read->times[key] = *mine;
    }
    values = std::move (read->values);
    times = std::move (read->times);
}

SettingsFile::SaveResult SettingsFile::writeHoldingLock()
{
    const juce::ScopedLock sl (lock);
    if (changed.empty())
        return SaveResult::written;

    // Whatever another process wrote stays, but for the keys changed here; and of those,
    // one that another process set after it was changed here keeps that newer value. A
    // value written since the change but set before it (by a process that took long to
    // write it) is older, and the one set here goes over it. A file that has gone (or
    // could not be read) starts again from this object's values; one the system would
    // not let be read just now is not written over: the changes wait for a later save.
    bool couldNotRead = false;
    const auto onDisk = file.exists() ? read (true, &couldNotRead) : std::nullopt;
    if (couldNotRead)
        return SaveResult::failed;
    auto merged = onDisk ? onDisk->values : values;
    auto mergedTimes = onDisk ? onDisk->times : times;
    for (const auto& [key, before] : changed)
    {
        const auto mine = valueIn (values, key);
        const auto mineSet = timeIn (times, key);
        if (onDisk && valueIn (onDisk->values, key) != before)
        {
            const auto thereSet = timeIn (onDisk->times, key);
            if (! (thereSet && mineSet && *thereSet < *mineSet))
                continue;
        }
        if (mine)
        {
            merged[key] = *mine;
            if (mineSet)
                mergedTimes[key] = *mineSet;
        }
        else
        {
            merged.erase (key);
            mergedTimes.erase (key);
        }
    }

    if (! (onDisk && merged == onDisk->values && mergedTimes == onDisk->times)
        && ! writeSettingsFile (file, merged, mergedTimes))
        return SaveResult::failed;
    values = std::move (merged);
    times = std::move (mergedTimes);
    changed.clear();
    ++generation;
    return SaveResult::written;
}

SettingsFile::SaveResult SettingsFile::trySave (int waitMs)
{
    {
        const juce::ScopedLock sl (lock);
        if (changed.empty())
            return SaveResult::written;
        // The lock has been busy for a while already: this save does not wait again.
        if (waiting)
            waitMs = 0;
    }

    // Taken before this object's lock, so that reads and changes here go on meanwhile.
    BetweenProcesses held;
    if (held.take (lockFile, waitMs, pollMs))
        return writeHoldingLock();

    const juce::ScopedLock sl (lock);
    if (changed.empty())
        return SaveResult::written; // the waiting thread wrote them meanwhile
    waitForLockInBackground();
    return SaveResult::waitingForLock;
}

void SettingsFile::waitForLockInBackground()
{
    if (waiting || closing)
        return;
    // A thread that waited before has finished: it clears the flag last.
    if (waiter.joinable())
        waiter.join();
    waiting = true;
    waiter = std::thread ([this] {
        for (;;)
        {
            BetweenProcesses held;
            if (held.take (lockFile, 250, backgroundPollMs, &closing))
            {
                // Done while the lock between processes is still held: a save that could
                // not take it meanwhile finds its change written, or this thread gone and
                // starts another, never this one about to end without its change.
                const juce::ScopedLock sl (lock);
                // A write that fails keeps the changes for the next save.
                writeHoldingLock();
                waiting = false;
                return;
            }
            const juce::ScopedLock sl (lock);
            if (closing || changed.empty())
            {
                waiting = false;
                return;
            }
        }
    });
}

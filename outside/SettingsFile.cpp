#include "SettingsFile.h"

#include "OutsideFiles.h"
#include "SafeXml.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace
{
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";

// Saves of one file, from this process and from others, one at a time, so that each
// reads, merges and writes the file as one step. The framework's lock between
// processes is a record lock, which a process holds for all its threads, so threads
// here take a mutex first.
class SaveLock
{
public:
    explicit SaveLock (const juce::File& file)
        : inProcess (processWide()),
          betweenProcesses (file.getFileName() + "-" + juce::String::toHexString (file.getFullPathName().hashCode64()) + ".lock")
    {
        // A process stuck while holding it must not stop every save here: after a long
        // while the save goes on without it; the write itself stays whole.
        betweenProcesses.enter (10000);
    }

private:
    static std::mutex& processWide()
    {
        static std::mutex m;
        return m;
    }

    std::lock_guard<std::mutex> inProcess;
    juce::InterProcessLock betweenProcesses;
};

std::optional<juce::String> valueIn (const SettingsValues& values, const juce::String& key)
{
    const auto found = values.find (key);
    return found != values.end() ? std::optional<juce::String> (found->second) : std::nullopt;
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

SettingsFileContent readSettingsFile (const juce::File& file, std::size_t maxBytes)
{
    SettingsFileContent content;
    content.exists = file.exists();
    if (! content.exists)
        return content;
    content.readable = false;

    // Regular files only, never blocking: a pipe in its place would hang the editor.
    const auto bytes = readRegularFile (file, maxBytes);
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
    }
    content.readable = true;
    return content;
}

bool writeSettingsFile (const juce::File& file, const SettingsValues& values)
{
    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;

    // Written as text here: the framework's writer would first try every value as XML.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
    for (const auto& [key, value] : values)
    {
        std::string line = "  <VALUE name=\"";
        if (! safexml::appendAttributeValue (line, key))
            continue;
        line += "\" val=\"";
        if (! safexml::appendAttributeValue (line, value))
            continue;
        text += line + "\"/>\r\n";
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
    : file (fileToUse), maxBytes (maxBytesToRead)
{
    if (auto read = readOrSetAside())
        values = std::move (*read);
}

SettingsFile::~SettingsFile() { saveIfNeeded(); }

std::optional<SettingsValues> SettingsFile::readOrSetAside()
{
    auto content = readSettingsFile (file, maxBytes);
    if (content.readable)
        return std::move (content.values);

    // Kept for the user, never read again; a folder in its place is left alone.
    if (! file.isDirectory())
        setAside (file);
    return std::nullopt;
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
}

void SettingsFile::setValue (const juce::String& key, const juce::String& value)
{
    noteChange (key);
    const juce::ScopedLock sl (lock);
    values[key] = value;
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

void SettingsFile::reload()
{
    const juce::ScopedLock sl (lock);
    const auto read = readOrSetAside();
    if (! read)
        return;
    auto fresh = *read;
    for (const auto& [key, before] : changed)
    {
        juce::ignoreUnused (before);
        if (const auto mine = valueIn (values, key))
            fresh[key] = *mine;
        else
            fresh.erase (key);
    }
    values = std::move (fresh);
}

bool SettingsFile::save()
{
    const juce::ScopedLock sl (lock);
    const SaveLock saving (file);

    // Whatever another process wrote stays, but for the keys changed here; and of those,
    // one that another process wrote after it was changed here keeps that newer value.
    // A file that has gone (or could not be read) starts again from this object's values.
    const auto onDisk = file.exists() ? readOrSetAside() : std::nullopt;
    auto merged = onDisk.value_or (values);
    for (const auto& [key, before] : changed)
    {
        if (onDisk && valueIn (*onDisk, key) != before)
            continue;
        if (const auto mine = valueIn (values, key))
            merged[key] = *mine;
        else
            merged.erase (key);
    }

    if (! (onDisk && merged == *onDisk) && ! writeSettingsFile (file, merged))
        return false;
    values = std::move (merged);
    changed.clear();
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    const juce::ScopedLock sl (lock);
    return changed.empty() || save();
}

#include "SettingsFile.h"

#include "../processor/SafeXml.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace
{
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";

// Every live settings object by file, so that a save can merge them all. Taken
// before any object's own lock, and only by a save; an object's own lock alone
// never waits for this one.
struct Registry
{
    juce::CriticalSection lock;
    juce::Array<SharedSettingsFile*> objects;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// The framework's own reader would parse the file with its unguarded XML parser as
// soon as the object is built. A file that does not pass the guard is moved aside
// (kept for the user, not read) so that the framework starts from an empty set.
juce::File screened (const juce::File& file)
{
    // (The framework reads nothing from a folder.)
    if (file.isDirectory() || readSettingsFile (file).readable)
        return file;

    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");
    aside.deleteFile();
    if (file.moveFileTo (aside))
        return file;
    return {};
}
} // namespace

juce::File talvoSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Orvane Audio")
        .getChildFile ("TalvoLite.settings");
}

juce::PropertiesFile::Options talvoSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TalvoLite";
    options.filenameSuffix = "settings";
    options.folderName = "Orvane Audio";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

std::unique_ptr<juce::PropertiesFile> openEditorSettings()
{
    return std::make_unique<SharedSettingsFile> (talvoSettingsFile(), talvoSettingsOptions());
}

SettingsFileContent readSettingsFile (const juce::File& file)
{
    SettingsFileContent content;
    if (! file.existsAsFile())
    {
        content.exists = file.exists();
        content.readable = ! content.exists; // a folder in its place is not ours
        return content;
    }
    content.exists = true;
    content.readable = false;

    if (file.getSize() > (juce::int64) safexml::maxTextBytes)
        return content;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return content;
    juce::MemoryBlock data;
    in.readIntoMemoryBlock (data, (ssize_t) safexml::maxTextBytes + 1);
    if (data.getSize() > safexml::maxTextBytes)
        return content;

    const auto xml = safexml::parse (std::string_view (static_cast<const char*> (data.getData()), data.getSize()));
    if (xml == nullptr || ! xml->hasTagName (fileTag))
        return content;

    for (auto* e : xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        // Older framework versions stored a value that was itself XML as a child element.
        content.values.set (name, e->getFirstChildElement() != nullptr
                                      ? e->getFirstChildElement()->toString (
                                          juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                      : e->getStringAttribute (valueAttribute));
    }
    content.readable = true;
    return content;
}

bool writeSettingsFile (const juce::File& file, const juce::StringPairArray& values)
{
    if (file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement doc (fileTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }
    // Written to a temporary sibling and renamed over the file.
    return doc.writeTo (file, {});
}

//==============================================================================
SharedSettingsFile::SharedSettingsFile (const juce::File& fileToUse, const Options& optionsToUse)
    : juce::PropertiesFile (screened (fileToUse), optionsToUse),
      target (fileToUse),
      millisecondsBeforeSaving (optionsToUse.millisecondsBeforeSaving),
      synced (false)
{
    {
        const juce::ScopedLock sl (getLock());
        synced = getAllProperties();
    }
    const juce::ScopedLock rl (registry().lock);
    registry().objects.add (this);
}

SharedSettingsFile::~SharedSettingsFile()
{
    saveTimer.stopTimer();
    {
        const juce::ScopedLock rl (registry().lock);
        saveMergedIfNeeded();
        registry().objects.removeFirstMatchingValue (this);
    }
    // Never let the framework's destructor write an unmerged copy.
    setNeedsToBeSaved (false);
}

bool SharedSettingsFile::saveMergedIfNeeded()
{
    return ! needsToBeSaved() || saveMerged();
}

void SharedSettingsFile::applyChangesTo (juce::StringPairArray& merged) const
{
    const auto& current = const_cast<SharedSettingsFile&> (*this).getAllProperties();
    for (int i = 0; i < current.size(); ++i)
    {
        const auto& key = current.getAllKeys()[i];
        const auto& value = current.getAllValues()[i];
        if (! synced.getAllKeys().contains (key) || synced.getValue (key, {}) != value)
            merged.set (key, value);
    }
    for (const auto& key : synced.getAllKeys())
        if (! current.getAllKeys().contains (key))
            merged.remove (juce::StringRef (key));
}

bool SharedSettingsFile::saveMerged()
{
    const juce::ScopedLock rl (registry().lock);

    // Every object on this file holds still while the merge is written, so none can
    // change or write a key in between.
    std::vector<SharedSettingsFile*> peers;
    for (auto* object : registry().objects)
        if (object->target == target)
            peers.push_back (object);
    if (std::find (peers.begin(), peers.end(), this) == peers.end())
        peers.push_back (this);

    std::vector<std::unique_ptr<juce::ScopedLock>> locks;
    for (auto* peer : peers)
        locks.push_back (std::make_unique<juce::ScopedLock> (peer->getLock()));

    const auto onDisk = readSettingsFile (target);
    auto merged = onDisk.exists && onDisk.readable ? onDisk.values : synced;
    for (auto* peer : peers)
        peer->applyChangesTo (merged);

    if (! writeSettingsFile (target, merged))
        return false;

    for (auto* peer : peers)
    {
        peer->getAllProperties() = merged;
        peer->synced = merged;
        peer->setNeedsToBeSaved (false);
    }
    return true;
}

// Keys this object has not changed follow the file, so that the framework's own
// saveIfNeeded (which writes this object's memory as it stands) does not put back
// values another process has replaced. Called under this object's lock; it takes no
// other lock.
void SharedSettingsFile::takeUnchangedKeysFromFile()
{
    const auto onDisk = readSettingsFile (target);
    if (! onDisk.exists || ! onDisk.readable)
        return;

    auto& current = getAllProperties();
    for (int i = 0; i < onDisk.values.size(); ++i)
    {
        const auto& key = onDisk.values.getAllKeys()[i];
        const auto& value = onDisk.values.getAllValues()[i];
        const bool unchanged = current.getAllKeys().contains (key) == synced.getAllKeys().contains (key)
                            && current.getValue (key, {}) == synced.getValue (key, {});
        if (unchanged)
        {
            current.set (key, value);
            synced.set (key, value);
        }
    }
}

void SharedSettingsFile::propertyChanged()
{
    // The framework's own handling would start its timer, which a subclass cannot
    // stop; this object keeps a timer of its own.
    takeUnchangedKeysFromFile();
    sendChangeMessage();
    setNeedsToBeSaved (true);
    if (millisecondsBeforeSaving >= 0)
        saveTimer.startTimer (juce::jmax (1, millisecondsBeforeSaving));
}

void SharedSettingsFile::timerCallback()
{
    saveMergedIfNeeded();
}

void SharedSettingsFile::SaveTimer::timerCallback()
{
    stopTimer();
    owner.saveMergedIfNeeded();
}

#include "StandaloneSettings.h"

#include "BlockText.h"
#include "SafeXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <limits>
#include <optional>

namespace
{
// What the framework's parser may safely be given for a value: text without markup
// as it stands (the parser finds no element in it), markup only as the guard read it,
// written out again without instructions or comments. Nothing when the guard refuses it.
std::optional<juce::String> harmlessValue (const juce::String& value)
{
    if (! value.containsChar ('<'))
        return value;
    const auto utf8 = value.toStdString();
    const auto xml = safexml::parse (utf8);
    if (xml == nullptr)
        return std::nullopt;
    return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

const char* const stateKey = "filterState";
// The keys the framework's standalone window reads; kept before any other.
const char* const frameworkKeys[] { "audioSetup", "shouldMuteInput", "lastStateFile", "windowX", "windowY" };

// The value's line in the file, for the room it takes.
std::size_t lineBytes (const juce::String& key, const juce::String& value)
{
    std::string line;
    if (! safexml::appendAttributeValue (line, key) || ! safexml::appendAttributeValue (line, value))
        return std::numeric_limits<std::size_t>::max();
    return line.size() + 32;
}
} // namespace

juce::File StandaloneSettings::defaultFile()
{
    // The options of the framework's standalone application, so its file is found.
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return options.getDefaultFile();
}

StandaloneSettings::StandaloneSettings (const juce::File& file) : stored (file, maxFileBytes)
{
    const juce::ScopedValueSetter<bool> quiet (loading, true);
    auto values = stored.getAllValues();
    std::size_t otherBytes = 0;

    // An empty value is as good as none (the framework would read "" as 0 or false
    // where its default is something else); a value left out is cleared in the file,
    // so that what it cannot use never takes the room the state needs there.
    const auto take = [&] (const juce::String& key, const juce::String& value) {
        if (value.isEmpty())
            return;
        std::optional<juce::String> kept;
        if (key == stateKey)
        {
            if (isBlockText (value, StandaloneSettings::maxStateBytes))
                kept = value;
        }
        else if ((kept = harmlessValue (value)))
        {
            const auto bytes = lineBytes (key, *kept);
            if (bytes <= maxOtherLineBytes && otherBytes + bytes <= maxOtherBytes)
                otherBytes += bytes;
            else
                kept.reset();
        }
        if (kept)
            setValue (key, *kept);
        else
            stored.setValue (key, {});
    };

    for (const auto* key : frameworkKeys)
        if (const auto found = values.find (key); found != values.end())
        {
            take (found->first, found->second);
            values.erase (found);
        }
    for (const auto& [key, value] : values)
        take (key, value);
    handed = getAllProperties();
}

StandaloneSettings::~StandaloneSettings() { save(); }

void StandaloneSettings::propertyChanged()
{
    if (loading)
        return;
    // The framework changes a setting a few times a session (device set-up, plug-in
    // state, window position), each worth keeping at once should the program be killed.
    takeChanges();
    save();
}

void StandaloneSettings::takeChanges()
{
    // Only what the framework set or removed since it was last read or set here is a
    // change. Every other value stays as it was read: another program may have stored
    // a newer one since, which a save must not put the older one over.
    const juce::ScopedLock sl (getLock());
    const auto& now = getAllProperties();
    for (int i = 0; i < now.size(); ++i)
    {
        const auto key = now.getAllKeys()[i], value = now.getAllValues()[i];
        if (! handed.containsKey (key) || handed[key] != value)
            stored.setValue (key, value);
    }
    for (const auto& key : handed.getAllKeys())
        if (! now.containsKey (key))
            stored.removeValue (key);
    handed = now;
}

bool StandaloneSettings::save()
{
    const juce::ScopedLock sl (getLock());
    takeChanges();
    return stored.saveIfNeeded();
}

#include "StandaloneSettings.h"

#include "SafeXml.h"

#include <juce_data_structures/juce_data_structures.h>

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

StandaloneSettings::StandaloneSettings (const juce::File& file) : stored (file)
{
    const juce::ScopedValueSetter<bool> quiet (loading, true);
    for (const auto& [key, value] : stored.getAllValues())
        if (const auto harmless = harmlessValue (value))
            setValue (key, *harmless);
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

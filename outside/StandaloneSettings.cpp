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
}

StandaloneSettings::~StandaloneSettings() { save(); }

void StandaloneSettings::propertyChanged()
{
    if (loading)
        return;
    // The framework changes a setting a few times a session (device set-up, plug-in
    // state, window position), each worth keeping at once should the program be killed.
    save();
}

bool StandaloneSettings::save()
{
    const juce::ScopedLock sl (getLock());
    const auto current = stored.getAllValues();
    const auto& keys = getAllProperties().getAllKeys();
    const auto& values = getAllProperties().getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        const auto found = current.find (keys[i]);
        if (found == current.end() || found->second != values[i])
            stored.setValue (keys[i], values[i]);
    }
    return stored.saveIfNeeded();
}

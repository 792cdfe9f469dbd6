#include "PresetFiles.h"

#include "../outside/OutsideFiles.h"
#include "../outside/SafeXml.h"
#include "../processor/Parameters.h"
#include "../processor/StateTree.h"

#include <algorithm>

#include <sys/stat.h>

// Whatever a preset holds when it loads is written again within what loading reads.
static_assert (maxPresetFileBytes == safexml::maxTextBytes);

const char* const presetExtension = ".talvolite";
const char* const presetFolderKey = "cartellaPreset";
const char* const couldNotCopyText = "Could not copy the preset into the presets folder.";
const char* const couldNotCreateFolderText = "Could not create the presets folder.";
const char* const couldNotReadStateText = "Could not read the plugin state.";

juce::String notAPresetText (const juce::File& file)
{
    return file.getFileName() + " is not a " + JucePlugin_Name + " preset.";
}

juce::String couldNotWriteText (const juce::File& file) { return "Could not write " + file.getFileName() + "."; }

juce::File getPresetFolder (const SettingsFile& settings)
{
    const auto stored = settings.getValue (presetFolderKey, {});
    // A hand-edited settings file may hold anything; only an absolute path names a folder.
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored))
        if (const juce::File folder (stored); folder.isDirectory())
            return folder;

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Orvane Audio")
        .getChildFile ("TalvoLite");
}

juce::String presetDisplayName (const juce::File& file) { return file.getFileNameWithoutExtension(); }

juce::Array<juce::File> listPresetFiles (const SettingsFile& settings)
{
    const auto folder = getPresetFolder (settings);
    if (! folder.isDirectory())
        return {};

    // The framework's wildcards follow the file system's letter case; the save rule
    // accepts the extension in any case, so the listing must too.
    juce::Array<juce::File> files;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName().endsWithIgnoreCase (presetExtension))
            files.add (file);

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return presetDisplayName (a).compareIgnoreCase (presetDisplayName (b)) < 0;
    });
    return files;
}

juce::File withPresetExtension (const juce::File& chosen)
{
    return chosen.hasFileExtension (presetExtension) ? chosen : chosen.withFileExtension (presetExtension);
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat infoA {}, infoB {};
    if (::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    return a.getFullPathName() == b.getFullPathName();
}

juce::File presetFileInFolder (const juce::File& folder, const juce::String& fileName)
{
    if (fileName.isEmpty() || fileName == "." || fileName == ".."
        || fileName.containsChar (juce::File::getSeparatorChar()))
        return {};

    const auto file = folder.getChildFile (fileName);
    return file.getParentDirectory() == folder ? file : juce::File();
}

std::optional<std::string> readPresetBytes (const juce::File& file) { return readRegularFile (file, maxPresetFileBytes); }

juce::ValueTree parsePresetText (const std::string& bytes, const juce::AudioProcessorValueTreeState& parameters)
{
    // From the text in memory, never from the file: the framework's file reader
    // follows external entities to any path.
    const auto xml = safexml::parse (bytes);
    return xml != nullptr ? statetree::stateFromXml (*xml, parameters) : juce::ValueTree();
}

juce::String savePresetFile (const juce::File& file, juce::AudioProcessorValueTreeState& parameters)
{
    if (! file.getParentDirectory().createDirectory().wasOk())
        return couldNotCreateFolderText;

    // The lock is held only for the value flush and the copy, not for the writing.
    const auto state = parameters.copyState();
    const auto xml = state.createXml();
    if (xml == nullptr)
        return couldNotReadStateText;

    // The framework's text layout: declaration, empty line, CR LF line ends,
    // attributes wrapped after 60 columns.
    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat());
    // A file this instrument could not load again is not saved.
    if (text.getDataSize() > maxPresetFileBytes)
        return couldNotWriteText (file);

    if (! writeFileReplacing (file, std::string (static_cast<const char*> (text.getData()), text.getDataSize())))
        return couldNotWriteText (file);
    return {};
}

juce::String loadPresetFile (const juce::File& file, juce::AudioProcessorValueTreeState& parameters)
{
    const auto bytes = readPresetBytes (file);
    const auto state = bytes ? parsePresetText (*bytes, parameters) : juce::ValueTree();
    if (! state.isValid())
        return notAPresetText (file);

    parameters.replaceState (state);
    return {};
}

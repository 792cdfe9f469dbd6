#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include "../outside/SettingsFile.h"

#include <cstddef>
#include <optional>
#include <string>

// User presets: the parameter state tree as XML text in files named *.talvolite.
// Every operation that can fail gives an error text for the user; empty means success.

extern const char* const presetExtension; // ".talvolite"

// Settings key of the folder the user chose for presets.
extern const char* const presetFolderKey; // "cartellaPreset"

// A preset file is read whole into memory; our own are a few kilobytes.
constexpr std::size_t maxPresetFileBytes = 1 << 20;

// The chosen presets folder when it still exists, else Documents/Orvane Audio/TalvoLite.
// Creates nothing.
juce::File getPresetFolder (const SettingsFile& settings);

// The preset files lying directly in the presets folder (extension in any letter
// case, hidden ones too), by display name ignoring case.
juce::Array<juce::File> listPresetFiles (const SettingsFile& settings);

// A preset's display name: its file name without the extension.
juce::String presetDisplayName (const juce::File& file);

// The file a save dialog's result is written to: unchanged when it ends in the preset
// extension (any letter case), else with its extension replaced by it.
juce::File withPresetExtension (const juce::File& chosen);

// True when both name the same file or folder as the file system sees it (links
// followed); paths that do not exist are compared as written.
bool isSameFile (const juce::File& a, const juce::File& b);

// The file named fileName directly inside folder, or the empty File when the name
// would lead elsewhere (empty, ".", "..", or holding a path separator).
juce::File presetFileInFolder (const juce::File& folder, const juce::String& fileName);

// The bytes of a preset file: only a regular file of at most maxPresetFileBytes, read
// without blocking on pipes or devices. Nothing when the file is anything else.
std::optional<std::string> readPresetBytes (const juce::File& file);

// The state tree held by preset text whose root element is the parameter state's type
// (letter case ignored), with values that are not finite numbers removed; else an
// invalid tree. Text the safe XML reader refuses (not well-formed, document types and
// entities, deep nesting, oversize), and a state whose text as the editor may save it
// would be beyond what loading reads, give an invalid tree.
juce::ValueTree parsePresetText (const std::string& bytes, const juce::AudioProcessorValueTreeState& parameters);

// Writes the parameter state to file in the framework's XML text layout; an existing
// file is replaced only once the new text is complete.
juce::String savePresetFile (const juce::File& file, juce::AudioProcessorValueTreeState& parameters);

// Replaces the parameter state with a preset file's tree; changes nothing when the
// file is not a preset.
juce::String loadPresetFile (const juce::File& file, juce::AudioProcessorValueTreeState& parameters);

// The error texts.
juce::String notAPresetText (const juce::File& file);
extern const char* const couldNotCopyText;
extern const char* const couldNotCreateFolderText;
extern const char* const couldNotReadStateText;
juce::String couldNotWriteText (const juce::File& file);

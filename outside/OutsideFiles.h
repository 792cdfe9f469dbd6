#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

// Reading and writing the files a user or another program may also touch: presets
// and the settings file.

// The bytes of a regular file of at most maxBytes, read without blocking on pipes or
// devices. Nothing when the file is anything else, or grows past maxBytes meanwhile.
// Nothing also when the system would not let it be read just now (no file descriptor
// or memory left, an input error): then couldNotRead, where given, is set, since that
// says nothing of what the file holds.
std::optional<std::string> readRegularFile (const juce::File& file, std::size_t maxBytes, bool* couldNotRead = nullptr);

// Puts bytes in place of destination through a hidden temporary file in the same
// folder, made for this write alone and renamed over it once every byte is on disk, so
// writers at once never mix their bytes. The replacement keeps the permissions of the
// file it replaces. False when that failed; an existing destination is then as it was.
// Temporaries of the same destination whose writers died in the middle of a write are
// removed first; one whose writer may still be at work never is.
bool writeFileReplacing (const juce::File& destination, const std::string& bytes);

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The framework's text for a memory block (MemoryBlock::toBase64Encoding): the size in
// decimal, '.', then (size * 8 + 5) / 6 characters of its own alphabet. Its decoder
// allocates the size before the dot before it looks further ("-1" is 2^64 bytes), so
// text from outside reaches it only in exactly that form, of a size at most maxBytes.
bool isBlockText (const juce::String& text, std::size_t maxBytes);

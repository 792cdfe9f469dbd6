#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string_view>

// XML from outside (host state blocks, preset files, the settings file) goes through
// here. The framework's parser trusts its input: it overruns its buffer on broken
// UTF-8 and on a character reference cut off by the end of the text, loops on some
// processing instructions, expands declared entities without limit and recurses once
// per nesting level. Text we never write is refused before it reaches the parser:
// anything but plain elements with quoted attributes, text, comments and the
// declaration, and markup nested deeper than ours ever is.
namespace safexml
{
// Our own files are a few kilobytes; anything near this is not ours.
constexpr std::size_t maxTextBytes = 1 << 20;
// States and presets are two levels deep (root and parameters).
constexpr int maxDepth = 8;
// Bounds the parser's recursion however the markup is disguised: every level it
// descends consumes one '<'.
constexpr std::size_t maxTags = 1024;

bool isWellFormedUtf8 (std::string_view text);

// True when the framework's parser may be given this text.
bool isSafeToParse (std::string_view text);

// The document element of text that passes isSafeToParse and parses; else nullptr.
std::unique_ptr<juce::XmlElement> parse (std::string_view text);
} // namespace safexml

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// XML from outside (host state blocks, preset files, the settings file) is read here.
// The framework's parser trusts its input: it overruns its buffer on broken UTF-8 and
// on a character reference cut off by the end of the text, loops on some processing
// instructions, expands declared entities without limit, recurses once per nesting
// level, and slows quadratically on a long value full of references. So outside text
// is read by expat, a hardened parser that does not recurse, and the element tree is
// built from what it reports; the framework's parser never sees it.
namespace safexml
{
// Our own files are a few kilobytes; anything near this is not ours.
constexpr std::size_t maxTextBytes = 1 << 20;
// States and presets are two levels deep (root and parameters).
constexpr int maxDepth = 8;
// The framework keeps every name it meets in one sorted pool, inserting each new one
// in place, and an element's attributes in a list it walks on every addition: tens of
// thousands of distinct names take seconds. Far above anything real (a state uses five
// distinct names, 80 in all; the settings files four, one element per key), these keep
// any document within a fraction of a second. Attribute names within an element differ,
// so the first bound is also the most attributes an element can carry.
constexpr std::size_t maxDistinctNames = 256; // element and attribute names told apart
constexpr std::size_t maxNames = 65536;       // elements and attributes in all

// The document element of XML bytes from outside, or nullptr. The bytes may be UTF-8
// (with or without a byte-order mark) or UTF-16 with its byte-order mark, as the
// framework's file reader takes them. Refused: more than maxTextBytes, text that is
// not well-formed XML, a document type declaration (and with it every entity),
// elements nested deeper than maxDepth, more names than the bounds above, and names
// beyond ASCII. Text that is white space alone is dropped, as the
// framework's parser drops it.
std::unique_ptr<juce::XmlElement> parse (std::string_view bytes, std::size_t maxBytes = maxTextBytes);

// Appends the text as it stands inside a double-quoted attribute value. False, with
// nothing appended, when it holds a character that XML cannot hold at all (control
// characters other than tab and line ends, U+FFFE, U+FFFF).
bool appendAttributeValue (std::string& out, const juce::String& text);

bool isWellFormedUtf8 (std::string_view text);
} // namespace safexml

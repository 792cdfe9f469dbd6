#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// Checks on a state tree that came from outside (a host state block or a preset file)
// before it replaces the parameter state.
namespace statetree
{
// True when text is a plain decimal number (sign, digits, point, exponent; spaces
// around allowed) whose value is finite. "nan", "inf", "1e999", "" and "12abc" are not.
bool isFiniteNumberText (const juce::String& text);

// Removes every parameter's "value" that is not a finite number, so the framework
// gives that parameter its default as for a missing value. It would pass NaN on to
// the engine and read words or binary values as 0.
void dropValuesThatAreNotFiniteNumbers (juce::ValueTree& state);

// What the instrument adds to a state it took before it writes it again: a child for
// each parameter that lacks one, every value in full precision, the editor's width,
// the state block's header. Each is far more than those take.
constexpr std::size_t ownBytes = 4096;
constexpr std::size_t ownNames = 80;

// The length of the text the instrument writes for the state: the preset layout, the
// longer of its two forms (the state block's single line has no indents or line ends).
std::size_t writtenBytes (const juce::ValueTree& state);

// The state tree held by an element whose tag is the state's type (letter case not
// significant), its values checked as above; an invalid tree for any other element,
// and for a state the instrument could not read again once it has written it (its
// text, with what the instrument adds, beyond the reader's bounds), or one with a
// binary value whose stated size is not what its text holds.
juce::ValueTree stateFromXml (const juce::XmlElement& xml, const juce::Identifier& stateType);
} // namespace statetree

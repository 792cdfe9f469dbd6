#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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

// The length of the text the instrument writes for the state: the preset layout, the
// longer of its two forms (the state block's single line has no indents or line ends).
std::size_t writtenBytes (const juce::ValueTree& state);

// The state as the instrument may write it once it has taken it, at its longest: a
// child for each parameter (of parameterIds) that has none, each parameter's value as
// long as the framework spells any float unless it is longer already, and the editor's
// width likewise. Written again, what the instrument saved for a state never comes out
// longer or with more names than this, whatever the knobs are turned to.
juce::ValueTree longestWritten (const juce::ValueTree& state, const juce::StringArray& parameterIds);

// The state tree held by an element whose tag is the parameter state's type (letter
// case not significant), its values checked as above; an invalid tree for any other
// element, for a state whose text as the instrument may write it (longestWritten) is
// beyond the reader's bounds, so that whatever is taken is read again after its save,
// and for one with a binary value whose stated size is not what its text holds.
juce::ValueTree stateFromXml (const juce::XmlElement& xml, const juce::AudioProcessorValueTreeState& parameters);
} // namespace statetree

#pragma once

#include <juce_data_structures/juce_data_structures.h>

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

// The state tree held by an element whose tag is the state's type (letter case not
// significant), its values checked as above; an invalid tree for any other element.
juce::ValueTree stateFromXml (const juce::XmlElement& xml, const juce::Identifier& stateType);
} // namespace statetree

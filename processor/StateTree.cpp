#include "StateTree.h"

#include "Parameters.h"

#include "../outside/BlockText.h"
#include "../outside/SafeXml.h"

#include <cmath>
#include <map>
#include <unordered_set>
#include <vector>

namespace statetree
{
bool isFiniteNumberText (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    const auto skipDigits = [&p] {
        int count = 0;
        while (p.isDigit())
        {
            ++p;
            ++count;
        }
        return count;
    };

    if (*p == '+' || *p == '-')
        ++p;
    int digits = skipDigits();
    if (*p == '.')
    {
        ++p;
        digits += skipDigits();
    }
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (skipDigits() == 0)
            return false;
    }
    return p.isEmpty() && std::isfinite (trimmed.getDoubleValue());
}

namespace
{
bool isFiniteNumber (const juce::var& value)
{
    if (value.isString())
        return isFiniteNumberText (value.toString());
    if (value.isInt() || value.isInt64() || value.isBool())
        return true;
    return value.isDouble() && std::isfinite ((double) value);
}
} // namespace

void dropValuesThatAreNotFiniteNumbers (juce::ValueTree& state)
{
    static const juce::Identifier valueId ("value");
    // The tree keeps duplicate attributes of an element and reads the first, hence the loop.
    for (auto child : state)
        while (child.hasProperty (valueId) && ! isFiniteNumber (child.getProperty (valueId)))
            child.removeProperty (valueId, nullptr);
}

namespace
{
// The framework turns an attribute named "base64:NAME" whose value holds a dot into a
// binary property NAME, and first allocates the size written before the dot, whatever
// follows it: only the form its own writer produces is taken. A value without a dot
// stays text.
bool isWholeBinaryValue (const juce::String& name, const juce::String& value)
{
    if (! value.containsChar ('.'))
        return true;
    // No name left for the property; no block larger than the text could hold.
    return name.length() > 7 && isBlockText (value, safexml::maxTextBytes);
}

// Every binary value of the element and those beneath it whole.
bool binaryValuesAreWhole (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        const auto& element = *pending.back();
        pending.pop_back();
        for (int i = 0, count = element.getNumAttributes(); i < count; ++i)
            if (const auto& name = element.getAttributeName (i);
                name.startsWith ("base64:") && ! isWholeBinaryValue (name, element.getAttributeValue (i)))
                return false;
        for (const auto* child : element.getChildIterator())
            if (! child->isTextElement())
                pending.push_back (child);
    }
    return true;
}

// The names of the element and those beneath it within the reader's bounds. The names
// are pooled, so one text is one name.
bool namesFit (const juce::XmlElement& root)
{
    std::unordered_set<const void*> distinct;
    std::size_t names = 0;
    std::vector<const juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        const auto& element = *pending.back();
        pending.pop_back();
        ++names;
        distinct.insert (element.getTagName().getCharPointer().getAddress());
        for (int i = 0, count = element.getNumAttributes(); i < count; ++i)
        {
            ++names;
            distinct.insert (element.getAttributeName (i).getCharPointer().getAddress());
        }
        for (const auto* child : element.getChildIterator())
            if (! child->isTextElement())
                pending.push_back (child);
    }
    return names <= safexml::maxNames && distinct.size() <= safexml::maxDistinctNames;
}

// Counts what is written and keeps none of it.
struct CountingStream : juce::OutputStream
{
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return (juce::int64) count; }
    bool write (const void*, size_t bytes) override
    {
        count += bytes;
        return true;
    }
    bool writeRepeatedByte (juce::uint8, size_t times) override
    {
        count += times;
        return true;
    }

    std::size_t count = 0;
};
} // namespace

std::size_t writtenBytes (const juce::ValueTree& state)
{
    CountingStream counted;
    if (const auto xml = state.createXml())
        xml->writeTo (counted, juce::XmlElement::TextFormat());
    return counted.count;
}

namespace
{
const juce::Identifier parameterType ("PARAM"), idName ("id"), valueName ("value"), widthName ("editorW");

// The framework writes a parameter's value as the float it is, spelled as a double, at
// most 23 characters ("-0.00005511897325050086"); the editor's width is an int.
constexpr int longestValueText = 23;
constexpr int longestWidthText = 11;

std::size_t writtenLength (const juce::Identifier& name, const juce::var& value)
{
    juce::ValueTree one (parameterType);
    one.setProperty (name, value, nullptr);
    return writtenBytes (one);
}

// The property as it stands or as long as the instrument spells it, whichever is
// written longer. (An attribute written longer can only move the line breaks of those
// after it earlier, never drop one.)
void makeLongest (juce::ValueTree& tree, const juce::Identifier& name, int longestText)
{
    const juce::var longest (juce::String::repeatedString ("9", longestText));
    if (! tree.hasProperty (name) || writtenLength (name, tree[name]) < writtenLength (name, longest))
        tree.setProperty (name, longest, nullptr);
}
} // namespace

juce::ValueTree longestWritten (const juce::ValueTree& state, const juce::StringArray& parameterIds)
{
    auto written = state.createCopy();

    // The framework ties a parameter to the last child (of any type) whose "id" is the
    // parameter's, appends a child of its own where there is none, and writes the
    // value into it.
    std::map<juce::String, juce::ValueTree> tied;
    for (const auto& id : parameterIds)
        tied[id] = {};
    for (auto child : written)
        if (const auto found = tied.find (child.getProperty (idName).toString()); found != tied.end())
            found->second = child;
    for (const auto& id : parameterIds)
    {
        auto child = tied[id];
        if (! child.isValid())
        {
            child = juce::ValueTree (parameterType);
            child.setProperty (idName, id, nullptr);
            written.appendChild (child, nullptr);
        }
        makeLongest (child, valueName, longestValueText);
    }
    makeLongest (written, widthName, longestWidthText);
    return written;
}

juce::ValueTree stateFromXml (const juce::XmlElement& xml, const juce::AudioProcessorValueTreeState& parameters)
{
    // The fixed type, not the live tree's: another thread may be replacing that tree.
    if (! xml.getTagName().equalsIgnoreCase (params::stateType) || ! binaryValuesAreWhole (xml))
        return {};
    auto state = juce::ValueTree::fromXml (xml);
    dropValuesThatAreNotFiniteNumbers (state);

    juce::StringArray parameterIds;
    for (const auto* parameter : parameters.processor.getParameters())
        if (const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter))
            parameterIds.add (withId->getParameterID());

    // Measured once, on the text the instrument may write: the framework's writer spells
    // every letter beyond ASCII as a reference, so what reads as a megabyte may be
    // written as several, and the instrument adds children, values and its width.
    const auto written = longestWritten (state, parameterIds).createXml();
    CountingStream counted;
    if (written == nullptr || ! namesFit (*written))
        return {};
    written->writeTo (counted, juce::XmlElement::TextFormat());
    if (counted.count > safexml::maxTextBytes)
        return {};
    return state;
}
} // namespace statetree

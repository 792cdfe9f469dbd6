#include "StateTree.h"

#include "../outside/BlockText.h"
#include "../outside/SafeXml.h"

#include <cmath>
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

// Every binary value whole, and the names of the element and those beneath it, with
// the ones the instrument adds, within the reader's bounds. The names are pooled, so
// one text is one name.
bool namesFitAndBinaryValuesAreWhole (const juce::XmlElement& root)
{
    static const juce::Identifier ownNamesTold[] = { "PARAM", "id", "value", "editorW" };
    std::unordered_set<const void*> distinct;
    for (const auto& own : ownNamesTold)
        distinct.insert (own.getCharPointer().getAddress());
    std::size_t names = ownNames;

    std::vector<const juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        const auto& element = *pending.back();
        pending.pop_back();
        if (element.isTextElement())
            continue;

        ++names;
        distinct.insert (element.getTagName().getCharPointer().getAddress());
        for (int i = 0, count = element.getNumAttributes(); i < count; ++i)
        {
            const auto& name = element.getAttributeName (i);
            ++names;
            distinct.insert (name.getCharPointer().getAddress());
            if (name.startsWith ("base64:") && ! isWholeBinaryValue (name, element.getAttributeValue (i)))
                return false;
        }
        for (const auto* child : element.getChildIterator())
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

juce::ValueTree stateFromXml (const juce::XmlElement& xml, const juce::Identifier& stateType)
{
    if (! xml.getTagName().equalsIgnoreCase (stateType.toString()) || ! namesFitAndBinaryValuesAreWhole (xml))
        return {};
    auto state = juce::ValueTree::fromXml (xml);
    dropValuesThatAreNotFiniteNumbers (state);
    // The framework's writer spells every letter beyond ASCII as a reference: what
    // reads as a megabyte may be written as several.
    if (writtenBytes (state) + ownBytes > safexml::maxTextBytes)
        return {};
    return state;
}
} // namespace statetree

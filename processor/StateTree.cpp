#include "StateTree.h"

#include <cmath>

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
juce::ValueTree stateFromXml (const juce::XmlElement& xml, const juce::Identifier& stateType)
{
    if (! xml.getTagName().equalsIgnoreCase (stateType.toString()))
        return {};
    auto state = juce::ValueTree::fromXml (xml);
    dropValuesThatAreNotFiniteNumbers (state);
    return state;
}
} // namespace statetree

#include "PluginProcessor.h"
#include "SafeXml.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace
{
// The XML text of a state block as getXmlFromBinary decodes it: after the 8-byte
// header, as many bytes as the length field gives, cut to the data and at the first
// 0 byte. Empty when getXmlFromBinary refuses the block anyway.
std::string_view stateText (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return {};
    const std::string_view text (bytes + 8, (size_t) std::min (sizeInBytes - 8, length));
    return text.substr (0, text.find ('\0'));
}

// True when the text is a decimal number as our states spell them: optional space and
// sign, digits with an optional fraction, an optional exponent, and a finite value.
bool isDecimalNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    for (; p.isDigit(); ++p)
        ++digits;
    if (*p == '.')
        for (++p; p.isDigit(); ++p)
            ++digits;
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (! p.isDigit())
            return false;
        while (p.isDigit())
            ++p;
    }
    return p.isEmpty() && std::isfinite (trimmed.getDoubleValue());
}

// A "value" that is not a number counts as missing, so its parameter takes the default:
// the framework would read "abc" as 0 and hand "nan" on to the engine.
void dropValuesThatAreNotNumbers (juce::ValueTree& state)
{
    static const juce::Identifier valueId ("value");
    for (auto child : state)
        if (child.hasProperty (valueId) && ! isDecimalNumber (child.getProperty (valueId).toString()))
            child.removeProperty (valueId, nullptr);
}
} // namespace

void TalvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TalvoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! safexml::isSafeToParse (stateText (data, sizeInBytes)))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    dropValuesThatAreNotNumbers (state);
    parameters.replaceState (state);
}

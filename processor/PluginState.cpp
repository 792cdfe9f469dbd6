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

// The framework brings every restored value into its parameter's range except NaN
// ("nan" in the text), which it would pass on to the engine. Such a value counts as
// missing, so the parameter takes its default. The parser keeps duplicate
// attributes and the first one counts, hence the loop.
void dropValuesThatAreNotNumbers (juce::ValueTree& state)
{
    static const juce::Identifier valueId ("value");
    for (auto child : state)
        while (child.hasProperty (valueId) && std::isnan ((double) child.getProperty (valueId)))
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

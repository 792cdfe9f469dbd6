#include "PluginProcessor.h"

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

// Strict UTF-8. The framework's text decoding and XML parser walk past the end of
// text that is not well-formed UTF-8.
bool isWellFormedUtf8 (std::string_view text)
{
    const auto* p = reinterpret_cast<const uint8_t*> (text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size)
    {
        const uint8_t lead = p[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        uint8_t low = 0x80, high = 0xbf; // range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (size - i <= extra || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// The framework's XML parser loops for ever on a processing instruction inside an
// element when text follows it, as in <A><?x?>b</A>. Only the declaration before
// the root may be one.
bool hasInstructionInsideElements (std::string_view text)
{
    size_t root = 0;
    while ((root = text.find ('<', root)) != std::string_view::npos && root + 1 < text.size()
           && (text[root + 1] == '?' || text[root + 1] == '!'))
        ++root;
    return root != std::string_view::npos && text.find ("<?", root) != std::string_view::npos;
}

// A state this processor wrote is always well-formed UTF-8 without instructions past
// the declaration; text that the framework's parser cannot take safely is not ours.
bool isSafeToParse (std::string_view text) { return isWellFormedUtf8 (text) && ! hasInstructionInsideElements (text); }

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
    if (! isSafeToParse (stateText (data, sizeInBytes)))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    dropValuesThatAreNotNumbers (state);
    parameters.replaceState (state);
}

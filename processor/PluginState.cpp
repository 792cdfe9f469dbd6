#include "PluginProcessor.h"

#include <algorithm>
#include <cstdint>

namespace
{
// Strict UTF-8 up to the first 0 byte or the end. The framework's text decoding and
// XML parser walk past the end of text that is not well-formed UTF-8, and a state
// this processor wrote always is, so anything else is not a state of ours.
bool isWellFormedUtf8 (const uint8_t* text, size_t size)
{
    size_t i = 0;
    while (i < size && text[i] != 0)
    {
        const uint8_t lead = text[i];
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

        if (size - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Checks the text that getXmlFromBinary would decode: after the 8-byte header, as
// many bytes as the length field gives, cut to the data. Blocks it refuses pass.
bool stateTextIsWellFormed (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;
    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return true;
    return isWellFormedUtf8 (bytes + 8, (size_t) std::min (sizeInBytes - 8, length));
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
    if (! stateTextIsWellFormed (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

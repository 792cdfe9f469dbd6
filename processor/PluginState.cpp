#include "PluginProcessor.h"
#include "../outside/SafeXml.h"
#include "Parameters.h"
#include "StateTree.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace
{
// "VC2!", as copyXmlToBinary writes it.
constexpr juce::uint32 magic = 0x21324356;

// The XML text of a state block as getXmlFromBinary decodes it: after the 8-byte
// header (its magic checked), as many bytes as the length field gives, cut to the data
// and at the first 0 byte. Empty when getXmlFromBinary would refuse the block.
std::string_view stateText (const void* data, int sizeInBytes)
{
    const auto* bytes = static_cast<const char*> (data);
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};
    const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return {};
    const std::string_view text (bytes + 8, (size_t) std::min (sizeInBytes - 8, length));
    return text.substr (0, text.find ('\0'));
}

} // namespace

void TalvoAudioProcessor::storeEditorWidth (int width)
{
    const juce::ScopedLock lock (stateTreeLock);
    parameters.state.setProperty ("editorW", width, nullptr);
}

juce::var TalvoAudioProcessor::storedEditorWidth() const
{
    const juce::ScopedLock lock (stateTreeLock);
    return parameters.state.getProperty ("editorW");
}

void TalvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = [this] {
        const juce::ScopedLock lock (stateTreeLock);
        return parameters.copyState();
    }();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TalvoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Read as getXmlFromBinary would, but by the safe reader.
    const auto xml = safexml::parse (stateText (data, sizeInBytes));
    if (xml == nullptr)
        return;
    if (const auto state = statetree::stateFromXml (*xml, parameters); state.isValid())
    {
        const juce::ScopedLock lock (stateTreeLock);
        parameters.replaceState (state);
    }
}

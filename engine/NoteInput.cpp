#include "SynthEngine.h"

#include <algorithm>

namespace
{
constexpr int voicePoly = 0;
constexpr int voiceLegato = 2;

bool anyHeldVoice (const std::array<SynthVoice, SynthEngine::numVoices>& voices)
{
    return std::any_of (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.active && v.keyHeld; });
}

// Removes the lowest entry holding note; returns false when the note is not stacked.
bool removeFromStack (std::array<int32_t, SynthEngine::maxHeldKeys>& notes,
                      std::array<float, SynthEngine::maxHeldKeys>& velocities,
                      int32_t& size,
                      int note)
{
    for (int i = 0; i < size; ++i)
    {
        if (notes[(size_t) i] != note)
            continue;
        for (int j = i + 1; j < size; ++j)
        {
            notes[(size_t) (j - 1)] = notes[(size_t) j];
            velocities[(size_t) (j - 1)] = velocities[(size_t) j];
        }
        --size;
        return true;
    }
    return false;
}
} // namespace

void SynthEngine::handleMidiEvent (const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const int size = message.getRawDataSize();
    if (raw == nullptr || size < 1)
        return;

    // Short or truncated messages read their missing data bytes as 0.
    const int status = raw[0] & 0xf0;
    const int data1 = size > 1 ? raw[1] : 0;
    const int data2 = size > 2 ? raw[2] : 0;

    if (status == 0x90 && data2 > 0)
        handleNoteOn (data1, (float) data2 / 127.0f);
    else if (status == 0x80 || status == 0x90)
        handleNoteOff (data1);
    else if (status == 0xe0)
        midiPitchWheel = (float) ((data2 * 128 + data1) - 8192) / 8192.0f;
    else if (status == 0xb0 && data1 == 1)
        midiModWheel = (float) data2 / 127.0f;
    else if (status == 0xd0)
        midiPressure = (float) data1 / 127.0f;
    else if (status == 0xa0)
        midiPressure = (float) data2 / 127.0f;
    else if (status == 0xb0 && data1 == 64)
    {
        if (data2 >= 64)
        {
            sustainPedalDown = true;
        }
        else
        {
            sustainPedalDown = false;
            for (auto& v : voices)
            {
                if (v.active && v.sustained)
                {
                    v.sustained = false;
                    v.envStage = envRelease;
                }
            }
        }
    }
    else if (status == 0xb0 && (data1 == 123 || data1 == 120))
    {
        // Pedal state stays: these fade the voices, they do not lift the pedal.
        releaseAllVoices();
        monoStackSize = 0;
    }
}

void SynthEngine::handleNoteOn (int note, float velocity)
{
    const int mode = blockSettings.voiceMode;
    if (mode == voicePoly)
    {
        startChordNote (note, velocity);
        return;
    }

    // A key struck again only moves up; the oldest key is dropped only when a new
    // key really needs the room.
    removeFromStack (monoStack, monoVelocities, monoStackSize, note);
    if (monoStackSize >= maxHeldKeys)
    {
        std::copy (monoStack.begin() + 1, monoStack.end(), monoStack.begin());
        std::copy (monoVelocities.begin() + 1, monoVelocities.end(), monoVelocities.begin());
        monoStackSize = maxHeldKeys - 1;
    }
    monoStack[(size_t) monoStackSize] = note;
    monoVelocities[(size_t) monoStackSize] = velocity;
    ++monoStackSize;

    if (! anyHeldVoice (voices))
    {
        startChordNote (note, velocity);
    }
    else if (mode == voiceLegato)
    {
        glideHeldVoicesTo (note);
    }
    else
    {
        // A new key in MONO always cuts the held voices into release, pedal or not.
        for (auto& v : voices)
        {
            if (v.active && v.keyHeld)
            {
                v.keyHeld = false;
                v.envStage = envRelease;
            }
        }
        startChordNote (note, velocity);
    }
}

void SynthEngine::handleNoteOff (int note)
{
    const int mode = blockSettings.voiceMode;
    if (mode == voicePoly)
    {
        // The key is up: forget it in the last-note stack too, so a later MONO or
        // LEGATO release cannot fall back to a key nobody holds.
        removeFromStack (monoStack, monoVelocities, monoStackSize, note);
        releaseNote (note);
        return;
    }

    const bool wasOnTop = monoStackSize > 0 && monoStack[(size_t) (monoStackSize - 1)] == note;
    const bool wasStacked = removeFromStack (monoStack, monoVelocities, monoStackSize, note);

    if (! wasStacked)
    {
        // Only voices started before a switch from POLY can still hold this key;
        // release them rather than leave them hanging.
        releaseNote (note);
        return;
    }
    if (! wasOnTop)
        return;

    if (monoStackSize == 0)
    {
        releaseNote (note);
        return;
    }

    const int top = monoStack[(size_t) (monoStackSize - 1)];
    const float topVelocity = monoVelocities[(size_t) (monoStackSize - 1)];
    if (mode == voiceLegato)
    {
        glideHeldVoicesTo (top);
    }
    else
    {
        releaseNote (note);
        startChordNote (top, topVelocity);
    }
}

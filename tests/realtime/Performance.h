#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

// A restless player for the audio-path tests: chords, runs, note-offs, the sustain
// pedal, wheels, pressure and the panic controllers, on every channel.
namespace rt
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;

class Player
{
public:
    explicit Player (juce::int64 seed) : random (seed) {}

    // Appends one block's worth of events (positions 0..numSamples-1, plus the odd
    // event at numSamples, which the engine must ignore or defer).
    void addEvents (juce::MidiBuffer& midi, int numSamples)
    {
        const auto position = [&] { return numSamples > 0 ? random.nextInt (numSamples) : 0; };
        const auto channel = [&] { return random.nextInt (4) == 0 ? 1 + random.nextInt (16) : 1; };

        ++block;
        if (random.nextInt (5) == 0)
        {
            // A chord, sometimes a fistful that overflows the 16-key list.
            const int size = random.nextInt (10) == 0 ? 20 : 1 + random.nextInt (4);
            const int root = 36 + random.nextInt (48);
            for (int i = 0; i < size; ++i)
                pressKey (midi, juce::jlimit (0, 127, root + i * (2 + random.nextInt (4))), position(), channel());
        }
        if (! held.empty() && random.nextInt (4) == 0)
        {
            const int count = 1 + random.nextInt ((int) held.size());
            for (int i = 0; i < count && ! held.empty(); ++i)
            {
                const auto it = held.begin() + random.nextInt ((int) held.size());
                // Both spellings of a note-off.
                midi.addEvent (random.nextBool() ? juce::MidiMessage::noteOff (1, *it, (juce::uint8) random.nextInt (128))
                                                 : juce::MidiMessage::noteOn (1, *it, (juce::uint8) 0),
                               position());
                held.erase (it);
            }
        }
        if (block % 40 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel(), 64, pedalDown ? 0 : 127), position());
        if (block % 40 == 0)
            pedalDown = ! pedalDown;
        if (random.nextInt (3) == 0)
            midi.addEvent (juce::MidiMessage::pitchWheel (channel(), random.nextInt (16384)), position());
        if (random.nextInt (4) == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (channel(), 1, random.nextInt (128)), position());
        if (random.nextInt (6) == 0)
            midi.addEvent (juce::MidiMessage::channelPressureChange (channel(), random.nextInt (128)), position());
        if (random.nextInt (8) == 0)
            midi.addEvent (juce::MidiMessage::aftertouchChange (channel(), random.nextInt (128), random.nextInt (128)),
                           position());
        if (random.nextInt (150) == 0)
            panic (midi, 123, position());
        if (random.nextInt (230) == 0)
            panic (midi, 120, position());
        if (random.nextInt (25) == 0)
            pressKey (midi, 60 + random.nextInt (12), numSamples, 1); // at the block end: not this block's
    }

private:
    void pressKey (juce::MidiBuffer& midi, int note, int position, int channel)
    {
        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random.nextInt (127))), position);
        if (std::find (held.begin(), held.end(), note) == held.end())
            held.push_back (note);
    }

    void panic (juce::MidiBuffer& midi, int controller, int position)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + random.nextInt (16), controller, 0), position);
        held.clear();
    }

    juce::Random random;
    std::vector<int> held;
    bool pedalDown = false;
    int block = 0;
};

// A host transport at a steady tempo; the test moves it on after every block.
class SteadyPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeInSamples (samples);
        info.setIsPlaying (playing);
        return info;
    }

    void advance (int numSamples)
    {
        samples += numSamples;
        ppq += numSamples * bpm / (60.0 * sampleRate);
    }

    double bpm = 133.0;
    double ppq = 0.0;
    juce::int64 samples = 0;
    bool playing = true;
};

// Sets a parameter from its plain value, as a host automation change would.
inline void setParameter (TalvoAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// The first sample that is not finite or lies beyond full scale, or -1.
inline int firstBadSample (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (data[i]) || std::abs (data[i]) > 1.0f)
                return i;
    }
    return -1;
}
} // namespace rt

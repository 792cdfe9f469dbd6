#pragma once

#include "engine/SynthEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

namespace test
{
// Settings that play a factory sound as the processor would (trim from the gain
// table), with every effect that can be switched off switched off.
inline BlockSettings drySettings (int soundIndex = vw::defaultSoundIndex)
{
    BlockSettings s;
    s.soundIndex = soundIndex;
    s.sound = vw::factorySounds[(size_t) soundIndex];
    s.sound.trim = vw::soundTrimTable[(size_t) soundIndex];
    s.chord = s.sound.chord;
    s.crush = s.tape = s.chorus = s.dust = s.echo = s.haze = 0.0f;
    s.width = 0.5f;
    s.vibrato = 0.0f;
    s.strum = 0.0f;
    return s;
}

struct TimedMessage
{
    int position;
    juce::MidiMessage message;
};

inline juce::MidiBuffer makeMidi (std::initializer_list<TimedMessage> events)
{
    juce::MidiBuffer midi;
    for (const auto& e : events)
        midi.addEvent (e.message, e.position);
    return midi;
}

inline juce::MidiMessage noteOn (int note, juce::uint8 velocity = 100, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, note, velocity);
}

inline juce::MidiMessage noteOff (int note, int channel = 1) { return juce::MidiMessage::noteOff (channel, note); }

inline juce::MidiMessage controller (int number, int value, int channel = 1)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}

// A prepared engine plus a stereo buffer; the engine is large, so it lives on the heap.
struct EngineHarness
{
    explicit EngineHarness (double sampleRate = 48000.0, int maxBlock = 512)
        : maxBlockSize (maxBlock), buffer (2, maxBlock)
    {
        engine->prepare (sampleRate, maxBlock);
        engine->blockSettings = drySettings();
    }

    // Renders one block of n samples (n <= maxBlockSize) and returns the buffer.
    juce::AudioBuffer<float>& render (int n, const juce::MidiBuffer& midi = {})
    {
        buffer.setSize (2, n, false, false, true);
        engine->process (buffer, midi);
        return buffer;
    }

    // Renders total samples in blocks of blockSize and returns them all.
    juce::AudioBuffer<float> renderLong (int total, int blockSize, const juce::MidiBuffer& firstBlockMidi = {})
    {
        juce::AudioBuffer<float> out (2, total);
        int done = 0;
        while (done < total)
        {
            const int n = std::min (blockSize, total - done);
            render (n, done == 0 ? firstBlockMidi : juce::MidiBuffer {});
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, done, buffer, ch, 0, n);
            done += n;
        }
        return out;
    }

    SynthEngine& operator*() { return *engine; }
    SynthEngine* operator->() { return engine.get(); }

    std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
    int maxBlockSize;
    juce::AudioBuffer<float> buffer;
};

inline float peak (const juce::AudioBuffer<float>& b, int start = 0, int num = -1)
{
    if (num < 0)
        num = b.getNumSamples() - start;
    float p = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        p = std::max (p, b.getMagnitude (ch, start, num));
    return p;
}

inline float rms (const juce::AudioBuffer<float>& b, int channel, int start = 0, int num = -1)
{
    if (num < 0)
        num = b.getNumSamples() - start;
    return b.getRMSLevel (channel, start, num);
}
} // namespace test

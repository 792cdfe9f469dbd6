#pragma once

// The benchmark scenarios, shared by the timed benchmark (ScenarioBench.cpp) and the
// fixed-length driver for instruction counts (ProfileMain.cpp): a processor at 48 kHz
// with 512-sample blocks, set up as choosing the sound in the editor would, keys
// struck once and again every restrikeBlocks blocks.

#include "processor/PluginProcessor.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scenarios
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Percussive sounds die away; keys are struck again this often to keep the voices busy.
constexpr int restrikeBlocks = 94; // about one second
constexpr int warmUpBlocks = 100;  // past the strum delays and attacks

inline void setParameter (TalvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline std::vector<int> keysFrom (int first, int count, int step)
{
    std::vector<int> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back (first + i * step);
    return keys;
}

inline void allEffectsUp (TalvoAudioProcessor& p)
{
    for (const char* id : { "crush", "tape", "chorus", "dust", "echo", "haze", "width" })
        setParameter (p, id, 100.0f);
}

inline void allEffectsOff (TalvoAudioProcessor& p)
{
    for (const char* id : { "crush", "tape", "chorus", "dust", "echo", "haze" })
        setParameter (p, id, 0.0f);
}

struct Scenario
{
    std::string name;
    int sound = 4;
    std::vector<int> keys;
    std::function<void (TalvoAudioProcessor&)> knobs; // after the sound's own knob values
};

inline std::vector<Scenario> all()
{
    return {
        // The default sound and knobs, no note.
        { "idle", 4, {}, {} },
        // The default sound (a MAJ7 chord memory), eight keys held: 32 voices.
        { "default_eight_keys", 4, keysFrom (48, 8, 3), {} },
        // Sixteen keys of the default sound: the pool of 32 voices stays full and steals.
        { "default_sixteen_keys", 4, keysFrom (48, 16, 2), {} },
        // Worst case: sound 19 (four saws, DREAM chord) on 32 voices, every effect at 100.
        { "worst_saws_all_effects", 19, keysFrom (40, 7, 5), allEffectsUp },
        // The same 32 voices with every effect off: the cost of the voices themselves.
        { "saws_effects_off", 19, keysFrom (40, 7, 5), allEffectsOff },
        // FM worst case: sound 6 (three sines with FM) on 32 voices, color at 100.
        { "fm_color_full", 6, keysFrom (36, 32, 1), [] (TalvoAudioProcessor& p) { setParameter (p, "color", 100.0f); } },
        // The arpeggiator at 1/32 over four octaves at 500 BPM, a four-key chord.
        { "arp_fast", 4, { 60, 64, 67, 71 }, [] (TalvoAudioProcessor& p) {
             setParameter (p, "arpon", 1.0f);
             setParameter (p, "arprate", 5.0f);
             setParameter (p, "arpoct", 3.0f);
             setParameter (p, "arptempo", 500.0f);
         } },
    };
}

// A prepared processor playing one scenario; block() renders the next block.
class Player
{
public:
    explicit Player (const Scenario& s) : processor (std::make_unique<TalvoAudioProcessor>()), buffer (2, blockSize)
    {
        auto& p = *processor;
        p.prepareToPlay (sampleRate, blockSize);
        const char* knobIds[] = { "color", "tone", "reso", "attack", "release", "glide", "vibrato", "strum",
                                  "crush", "tape", "chorus", "dust", "echo", "haze", "width", "level" };
        const auto& sound = vw::factorySounds[(size_t) s.sound];
        setParameter (p, "engine", (float) s.sound);
        for (int k = 0; k < vw::numKnobs; ++k)
            setParameter (p, knobIds[k], sound.knobDefaults[(size_t) k]);
        if (s.knobs)
            s.knobs (p);

        strike.ensureSize (4096);
        none.ensureSize (4096);
        midi.ensureSize (4096);
        for (int key : s.keys)
            strike.addEvent (juce::MidiMessage::noteOff (1, key), 0);
        for (int key : s.keys)
            strike.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

        for (int b = 0; b < warmUpBlocks; ++b)
            block();
    }

    // Renders one block; returns the voices sounding after it.
    int block()
    {
        midi = (blockCount++ % restrikeBlocks == 0) ? strike : none;
        processor->processBlock (buffer, midi);
        int sounding = 0;
        for (const auto& v : processor->synthEngine.voices)
            sounding += v.active ? 1 : 0;
        return sounding;
    }

    const juce::AudioBuffer<float>& output() const { return buffer; }

private:
    std::unique_ptr<TalvoAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer strike, none, midi;
    int blockCount = 0;
};
} // namespace scenarios

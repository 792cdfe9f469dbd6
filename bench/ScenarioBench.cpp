// The audio path under load, as a host drives it: processBlock at 48 kHz in
// 512-sample blocks on one thread. Counters, from the thread's own CPU time:
//   rtf         seconds of audio rendered per second of CPU time
//   ns/voice    CPU nanoseconds per sounding voice and sample (where voices sound)
//   voices      sounding voices, on average

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Percussive sounds die away; keys are struck again this often to keep the voices busy.
constexpr int restrikeBlocks = 94; // about one second

struct Scenario
{
    int sound = 4;
    std::vector<int> keys;
    std::function<void (TalvoAudioProcessor&)> knobs;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void setParameter (TalvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void run (benchmark::State& state, const Scenario& scenario)
{
    auto processor = std::make_unique<TalvoAudioProcessor>();
    auto& p = *processor;
    p.prepareToPlay (sampleRate, blockSize);

    // The sound's own knob values, as choosing it in the editor would set them.
    const auto& sound = vw::factorySounds[(size_t) scenario.sound];
    const char* knobIds[] = { "color", "tone", "reso", "attack", "release", "glide", "vibrato", "strum",
                              "crush", "tape", "chorus", "dust", "echo", "haze", "width", "level" };
    setParameter (p, "engine", (float) scenario.sound);
    for (int k = 0; k < vw::numKnobs; ++k)
        setParameter (p, knobIds[k], sound.knobDefaults[(size_t) k]);
    if (scenario.knobs)
        scenario.knobs (p);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer strike, none;
    strike.ensureSize (4096);
    none.ensureSize (4096);
    for (int key : scenario.keys)
        strike.addEvent (juce::MidiMessage::noteOff (1, key), 0);
    for (int key : scenario.keys)
        strike.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

    // Warm up past the strum delays and attacks, so the measured blocks are steady.
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    for (int b = 0; b < 100; ++b)
    {
        midi = b == 0 ? strike : none;
        p.processBlock (buffer, midi);
    }

    long long voiceSamples = 0;
    int block = 0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        midi = (++block % restrikeBlocks == 0) ? strike : none;
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        int sounding = 0;
        for (const auto& v : p.synthEngine.voices)
            sounding += v.active ? 1 : 0;
        voiceSamples += (long long) sounding * blockSize;
    }

    const double cpuSeconds = threadCpuSeconds() - cpuStart;

    // Plain numbers: rate counters would print with a "/s" or "s" unit.
    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["rtf"] = audioSeconds / cpuSeconds;
    if (voiceSamples > 0)
        state.counters["ns/voice"] = cpuSeconds * 1.0e9 / (double) voiceSamples;
    state.counters["voices"] = (double) voiceSamples / ((double) state.iterations() * blockSize);
}

std::vector<int> keysFrom (int first, int count, int step)
{
    std::vector<int> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back (first + i * step);
    return keys;
}

void allEffectsUp (TalvoAudioProcessor& p)
{
    for (const char* id : { "crush", "tape", "chorus", "dust", "echo", "haze", "width" })
        setParameter (p, id, 100.0f);
}
} // namespace

// 1: the default sound and knobs, no note.
BENCHMARK_CAPTURE (run, idle, Scenario { 4, {}, {} });

// 2: the default sound (a MAJ7 chord memory), eight keys held.
BENCHMARK_CAPTURE (run, default_eight_keys, Scenario { 4, keysFrom (48, 8, 3), {} });

// 3: worst case: sound 19 (four saws, DREAM chord) on 32 voices, every effect at 100.
BENCHMARK_CAPTURE (run, worst_saws_all_effects, Scenario { 19, keysFrom (40, 7, 5), allEffectsUp });

// 4: FM worst case: sound 6 (three sines with FM) on 32 voices, color at 100.
BENCHMARK_CAPTURE (run, fm_color_full, Scenario { 6, keysFrom (36, 32, 1), [] (TalvoAudioProcessor& p) {
                       setParameter (p, "color", 100.0f);
                   } });

// 5: the arpeggiator at 1/32 over four octaves at 500 BPM, a four-key chord.
BENCHMARK_CAPTURE (run, arp_fast, Scenario { 4, { 60, 64, 67, 71 }, [] (TalvoAudioProcessor& p) {
                       setParameter (p, "arpon", 1.0f);
                       setParameter (p, "arprate", 5.0f);
                       setParameter (p, "arpoct", 3.0f);
                       setParameter (p, "arptempo", 500.0f);
                   } });

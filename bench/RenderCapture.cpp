// Renders a fixed set of takes with a fixed random seed and writes them to, or
// compares them with, raw float files: the check that a speed-up of the audio path
// changed nothing but float rounding, and that a change meant for one part of the
// spectrum left the rest alone.
//
//   talvo_render_capture write DIR      store every take as DIR/<take>.raw
//   talvo_render_capture compare DIR    print per take the largest difference, each
//                                       channel's mean before and now, and the
//                                       largest change of a third-octave band's level
//                                       from 20 Hz up
//
// The takes: the five benchmark scenarios with their effects and dry, every factory
// sound with a chord, a soft and a top-of-range note, bend, modulation, pressure,
// vibrato and release, glide in MONO and LEGATO at 48 and 44.1 kHz, hand-made sounds
// for the shapes the catalogue leaves out (TRISAW, FM beyond its limit), and every
// factory sound at its own knobs holding a five-note chord (measured from its first
// second on). Blocks go straight to the engine, so no wall-clock gap check can step in.

#include "processor/PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const knobIds[] = { "color", "tone", "reso", "attack", "release", "glide", "vibrato", "strum",
                                "crush", "tape", "chorus", "dust", "echo", "haze", "width", "level" };

void setParameter (TalvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

struct Event
{
    int sample; // from the start of the take
    juce::MidiMessage message;
};

struct Take
{
    std::string name;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int sound = vw::defaultSoundIndex;
    double seconds = 4.0;
    std::function<void (TalvoAudioProcessor&)> knobs; // after the sound's own knob values
    std::function<void (BlockSettings&)> patch;        // applied to every block's settings
    std::vector<Event> events;
    double measuredFrom = 0.0; // seconds: where the means and the band levels start
};

Take named (std::string name)
{
    Take t;
    t.name = std::move (name);
    return t;
}

juce::MidiMessage key (int note, int velocity)
{
    return velocity > 0 ? juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity)
                        : juce::MidiMessage::noteOff (1, note);
}

std::vector<float> render (const Take& take)
{
    auto processor = std::make_unique<TalvoAudioProcessor>();
    auto& p = *processor;
    p.prepareToPlay (take.sampleRate, take.blockSize);
    const auto& sound = vw::factorySounds[(size_t) take.sound];
    setParameter (p, "engine", (float) take.sound);
    for (int k = 0; k < vw::numKnobs; ++k)
        setParameter (p, knobIds[k], sound.knobDefaults[(size_t) k]);
    if (take.knobs)
        take.knobs (p);
    p.synthEngine.random.setSeed (987654321);

    const int total = (int) (take.seconds * take.sampleRate);
    std::vector<float> out;
    out.reserve ((size_t) total * 2);
    juce::AudioBuffer<float> buffer (2, take.blockSize);
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += take.blockSize)
    {
        const int n = std::min (take.blockSize, total - done);
        buffer.setSize (2, n, false, false, true);
        midi.clear();
        for (const auto& e : take.events)
            if (e.sample >= done && e.sample < done + n)
                midi.addEvent (e.message, e.sample - done);

        juce::ScopedNoDenormals noDenormals;
        p.synthEngine.blockSettings = p.makeBlockSettings();
        if (take.patch)
            take.patch (p.synthEngine.blockSettings);
        p.synthEngine.process (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}

// As the benchmark plays them: struck at the start and again every 94 blocks.
void strikeLikeTheBenchmark (Take& take, const std::vector<int>& keys)
{
    for (int b = 0; b * take.blockSize < take.seconds * take.sampleRate; b += 94)
    {
        for (int k : keys)
            take.events.push_back ({ b * take.blockSize, key (k, 0) });
        for (int k : keys)
            take.events.push_back ({ b * take.blockSize, key (k, 100) });
    }
}

std::vector<int> keysFrom (int first, int count, int step)
{
    std::vector<int> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back (first + i * step);
    return keys;
}

// Effects that can be off are off, and the level keeps the final clipper linear,
// so the take shows the voices themselves.
void dry (TalvoAudioProcessor& p)
{
    for (const char* id : { "crush", "tape", "chorus", "dust", "echo", "haze" })
        setParameter (p, id, 0.0f);
    setParameter (p, "width", 50.0f);
    setParameter (p, "level", 40.0f);
}

void allEffectsUp (TalvoAudioProcessor& p)
{
    for (const char* id : { "crush", "tape", "chorus", "dust", "echo", "haze", "width" })
        setParameter (p, id, 100.0f);
}

void addScenarioTakes (std::vector<Take>& takes)
{
    using Knobs = std::function<void (TalvoAudioProcessor&)>;
    for (const bool wet : { false, true })
    {
        const std::string suffix = wet ? "_wet" : "_dry";
        auto with = [wet] (Knobs more) -> Knobs {
            return [wet, more] (TalvoAudioProcessor& p) {
                if (! wet)
                    dry (p);
                if (more)
                    more (p);
            };
        };

        auto idle = named ("idle" + suffix);
        idle.knobs = with ({});
        takes.push_back (idle);

        auto eightKeys = named ("default_eight_keys" + suffix);
        eightKeys.knobs = with ({});
        strikeLikeTheBenchmark (eightKeys, keysFrom (48, 8, 3));
        takes.push_back (eightKeys);

        auto worst = named ("worst_saws_all_effects" + suffix);
        worst.sound = 19;
        worst.knobs = wet ? Knobs (allEffectsUp) : with ({});
        strikeLikeTheBenchmark (worst, keysFrom (40, 7, 5));
        takes.push_back (worst);

        auto fm = named ("fm_color_full" + suffix);
        fm.sound = 6;
        fm.knobs = with ([] (TalvoAudioProcessor& p) { setParameter (p, "color", 100.0f); });
        strikeLikeTheBenchmark (fm, keysFrom (36, 32, 1));
        takes.push_back (fm);

        auto arp = named ("arp_fast" + suffix);
        arp.knobs = with ([] (TalvoAudioProcessor& p) {
            setParameter (p, "arpon", 1.0f);
            setParameter (p, "arprate", 5.0f);
            setParameter (p, "arpoct", 3.0f);
            setParameter (p, "arptempo", 500.0f);
        });
        strikeLikeTheBenchmark (arp, { 60, 64, 67, 71 });
        takes.push_back (arp);
    }
}

void addSoundTakes (std::vector<Take>& takes)
{
    constexpr int fs = 48000;
    for (int s = 0; s < vw::numFactorySounds; ++s)
    {
        auto t = named ("sound" + std::to_string (s));
        t.sound = s;
        t.blockSize = 300; // events land inside blocks, stretches of all lengths
        t.seconds = 3.0;
        t.knobs = [] (TalvoAudioProcessor& p) {
            dry (p);
            setParameter (p, "vibrato", 60.0f);
        };
        t.events = { { 17, key (60, 110) }, { 123, key (67, 90) }, { fs / 2 + 5, key (36, 30) },
                     { fs / 2 + 9, key (96, 50) } };
        for (int i = 0; i < 20; ++i)
            t.events.push_back ({ fs + 1 + i * 211, juce::MidiMessage::pitchWheel (1, 8192 + i * 400) });
        for (int i = 0; i < 10; ++i)
            t.events.push_back ({ fs * 3 / 2 + i * 97, juce::MidiMessage::controllerEvent (1, 1, i * 12) });
        t.events.push_back ({ fs * 3 / 2 + 2000, juce::MidiMessage::channelPressureChange (1, 60) });
        for (int k : { 60, 67, 36, 96 })
            t.events.push_back ({ fs * 2 + 33, key (k, 0) });
        // Top and bottom of the range: band-limit fade, sine blends, FM beyond its limit.
        t.events.push_back ({ fs * 2 + 4000, key (125, 100) });
        t.events.push_back ({ fs * 2 + 4100, key (118, 100) });
        t.events.push_back ({ fs * 2 + 4200, key (21, 127) });
        takes.push_back (t);
    }
}

void addGlideTakes (std::vector<Take>& takes)
{
    for (int s : { 4, 19, 31, 40 })
        for (int mode : { 1, 2 })
            for (double rate : { 48000.0, 44100.0 })
            {
                auto t = named ("glide" + std::to_string (s) + (mode == 1 ? "_mono_" : "_legato_")
                                + std::to_string ((int) rate));
                t.sound = s;
                t.sampleRate = rate;
                t.blockSize = 256;
                t.seconds = 3.0;
                t.knobs = [mode] (TalvoAudioProcessor& p) {
                    dry (p);
                    setParameter (p, "mode", (float) mode);
                    setParameter (p, "glide", 70.0f);
                    setParameter (p, "vibrato", 100.0f);
                };
                int at = 100;
                for (int k : { 48, 60, 55, 72, 43, 84 })
                {
                    t.events.push_back ({ at, key (k, 100) });
                    at += 7000;
                }
                t.events.push_back ({ at + 100, key (84, 0) });
                t.events.push_back ({ at + 150, key (72, 0) });
                takes.push_back (t);
            }
}

void addHandMadeTakes (std::vector<Take>& takes)
{
    for (int variant = 0; variant < 4; ++variant)
    {
        auto t = named ("handmade" + std::to_string (variant));
        t.sound = 19;
        t.sampleRate = variant % 2 ? 44100.0 : 48000.0;
        t.blockSize = 200 + 37 * variant;
        t.seconds = 3.0;
        t.knobs = [] (TalvoAudioProcessor& p) {
            dry (p);
            setParameter (p, "vibrato", 80.0f);
            setParameter (p, "strum", 60.0f);
        };
        t.patch = [variant] (BlockSettings& b) {
            auto& s = b.sound;
            if (variant < 2)
            {
                s.osc[0] = { vw::TRISAW, 1.0f, 3.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.3f };
                s.osc[1] = { vw::TRI, 2.0f, -5.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.5f };
                s.osc[2] = { vw::SQUARE, 0.5f, 7.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.2f };
                s.osc[3] = { vw::NOISE, 1.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.5f };
                s.blip = 0.6f;
                s.blipDecay = 0.05f;
                s.colorToDetune = 1.5f;
                s.sustain = variant == 0 ? 0.5f : 0.0f;
                s.decay = 0.8f;
            }
            else
            {
                s.osc[0] = { vw::SINE, 1.0f, 0.0f, 0.4f, 1.0f, 3.0f, 0.5f, 0.5f };
                s.osc[1] = { vw::SINE, 3.0f, 2.0f, 0.3f, 7.0f, 5.0f, 0.0f, 0.5f };
                s.osc[2] = { vw::SINE, 0.5f, -3.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.5f };
                s.osc[3] = { vw::SINE, 2.0f, 0.0f, 0.2f, 19.0f, 40.0f, 1.0f, 0.5f };
                s.colorToFm = 2.0f;
                s.blip = 0.3f;
                s.blipDecay = 0.0f;
                s.sustain = variant == 2 ? 0.7f : 0.0f;
            }
        };
        const int notes[] = { 36, 48, 60, 72, 84, 96, 108, 115, 120, 127 };
        int at = 50;
        for (int k : notes)
        {
            t.events.push_back ({ at, key (k, 40 + k / 2) });
            at += 9000;
        }
        t.events.push_back ({ 20000, juce::MidiMessage::pitchWheel (1, 16383) });
        t.events.push_back ({ 60000, juce::MidiMessage::pitchWheel (1, 0) });
        t.events.push_back ({ 70000, juce::MidiMessage::controllerEvent (1, 1, 127) });
        for (int k : notes)
            t.events.push_back ({ at + 1000, key (k, 0) });
        takes.push_back (t);
    }
}

// As a player meets each sound: its own knobs, effects and all, a chord held.
void addHeldChordTakes (std::vector<Take>& takes)
{
    for (int s = 0; s < vw::numFactorySounds; ++s)
    {
        auto t = named ("chord" + std::to_string (s));
        t.sound = s;
        t.seconds = 2.5;
        t.measuredFrom = 1.0;
        for (int k : { 48, 55, 60, 64, 67 })
            t.events.push_back ({ 0, key (k, 100) });
        takes.push_back (t);
    }
}

std::vector<Take> allTakes()
{
    std::vector<Take> takes;
    addScenarioTakes (takes);
    addSoundTakes (takes);
    addGlideTakes (takes);
    addHandMadeTakes (takes);
    addHeldChordTakes (takes);
    return takes;
}

// One channel of an interleaved stereo take, from a sample on.
std::vector<float> channelOf (const std::vector<float>& interleaved, int channel, size_t from)
{
    std::vector<float> x;
    for (size_t i = 2 * from + (size_t) channel; i < interleaved.size(); i += 2)
        x.push_back (interleaved[i]);
    return x;
}

double meanOf (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += v;
    return x.empty() ? 0.0 : sum / (double) x.size();
}

// Power in third-octave bands from 20 Hz to 20 kHz (edges 20 x 2^(k/3) Hz), from frames
// of 65536 samples overlapping by half, each less its own mean, under a four-term
// Blackman-Harris window: a bin is 0.73 Hz at 48 kHz and the window's main lobe 3 Hz
// either side, and with its side lobes 92 dB down an offset that moves below a few
// hertz does not leak into what counts as sound above 20 Hz.
std::vector<double> bandPowers (const std::vector<float>& x, double sampleRate)
{
    constexpr int order = 16, size = 1 << order;
    constexpr int numBands = 30;
    std::vector<double> bands (numBands, 0.0);
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * size);
    for (size_t start = 0; start + size <= x.size(); start += size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        double mean = 0.0;
        for (int i = 0; i < size; ++i)
            mean += x[start + (size_t) i];
        mean /= size;
        for (int i = 0; i < size; ++i)
        {
            const double w = juce::MathConstants<double>::twoPi * i / size;
            const double window = 0.35875 - 0.48829 * std::cos (w) + 0.14128 * std::cos (2.0 * w)
                                - 0.01168 * std::cos (3.0 * w);
            frame[(size_t) i] = (float) ((x[start + (size_t) i] - mean) * window);
        }
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int bin = 1; bin < size / 2; ++bin)
        {
            const double hz = bin * sampleRate / size;
            const int band = (int) std::floor (3.0 * std::log2 (hz / 20.0));
            if (band >= 0 && band < numBands)
                bands[(size_t) band] += (double) frame[(size_t) bin] * frame[(size_t) bin];
        }
    }
    return bands;
}

// The largest change, in dB, of a band within 60 dB of the loudest one.
double largestBandChange (const std::vector<double>& before, const std::vector<double>& now)
{
    const double loudest = *std::max_element (before.begin(), before.end());
    double worst = 0.0;
    for (size_t b = 0; b < before.size(); ++b)
        if (before[b] > loudest * 1.0e-6 && before[b] > 0.0)
            worst = std::max (worst, std::abs (10.0 * std::log10 (std::max (now[b], 1.0e-30) / before[b])));
    return worst;
}

struct TakeComparison
{
    double difference = 0.0, peak = 0.0, bandChange = 0.0;
    std::array<double, 2> meanBefore {}, meanNow {};
};

TakeComparison compareTake (const Take& take, const std::vector<float>& reference, const std::vector<float>& data)
{
    TakeComparison c;
    for (size_t i = 0; i < data.size(); ++i)
    {
        const double d = std::isfinite (data[i]) ? std::abs ((double) data[i] - (double) reference[i]) : 1.0e9;
        c.difference = std::max (c.difference, d);
        c.peak = std::max (c.peak, (double) std::abs (reference[i]));
    }
    const auto from = (size_t) (take.measuredFrom * take.sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto before = channelOf (reference, ch, from), now = channelOf (data, ch, from);
        c.meanBefore[(size_t) ch] = meanOf (before);
        c.meanNow[(size_t) ch] = meanOf (now);
        c.bandChange = std::max (c.bandChange, largestBandChange (bandPowers (before, take.sampleRate),
                                                                  bandPowers (now, take.sampleRate)));
    }
    return c;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode != "write" && mode != "compare")
    {
        std::fprintf (stderr, "usage: %s write|compare DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[2];

    double worstDry = 0.0, worstWet = 0.0, worstBandChords = 0.0, worstBandOthers = 0.0, worstMeanBefore = 0.0,
           worstMeanNow = 0.0;
    for (const auto& take : allTakes())
    {
        const auto data = render (take);
        const std::string path = dir + "/" + take.name + ".raw";
        if (mode == "write")
        {
            std::ofstream file (path, std::ios::binary);
            file.write (reinterpret_cast<const char*> (data.data()), (std::streamsize) (data.size() * sizeof (float)));
            if (! file)
            {
                std::fprintf (stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            continue;
        }

        std::vector<float> reference (data.size());
        std::ifstream file (path, std::ios::binary);
        file.read (reinterpret_cast<char*> (reference.data()), (std::streamsize) (reference.size() * sizeof (float)));
        if (! file)
        {
            std::fprintf (stderr, "missing or short reference %s\n", path.c_str());
            return 1;
        }

        const auto c = compareTake (take, reference, data);
        std::printf ("%-28s peak %.4f  max difference %.3g  mean L %+.4f -> %+.4f  R %+.4f -> %+.4f  "
                     "bands from 20 Hz within %.2f dB\n",
                     take.name.c_str(), c.peak, c.difference, c.meanBefore[0], c.meanNow[0], c.meanBefore[1],
                     c.meanNow[1], c.bandChange);
        auto& worst = take.name.find ("_wet") != std::string::npos ? worstWet : worstDry;
        worst = std::max (worst, c.difference);
        const bool chord = take.name.rfind ("chord", 0) == 0;
        auto& worstBand = chord ? worstBandChords : worstBandOthers;
        worstBand = std::max (worstBand, c.bandChange);
        if (chord)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                worstMeanBefore = std::max (worstMeanBefore, std::abs (c.meanBefore[ch]));
                worstMeanNow = std::max (worstMeanNow, std::abs (c.meanNow[ch]));
            }
    }
    if (mode == "compare")
    {
        std::printf ("largest difference: %.3g (dry takes), %.3g (with effects)\n", worstDry, worstWet);
        std::printf ("largest band change from 20 Hz: %.2f dB (held chords), %.2f dB (the other takes)\n",
                     worstBandChords, worstBandOthers);
        std::printf ("largest mean of a held chord's channel: %.4f before, %.4f now\n", worstMeanBefore, worstMeanNow);
    }
    return 0;
}

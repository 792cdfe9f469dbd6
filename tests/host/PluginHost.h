#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A small VST3 host around the built TalvoLite.vst3: loads it as a DAW would, sets its
// parameters through the host-side parameter objects, drives blocks with MIDI and an
// optional transport, and measures what comes out.
namespace host
{
// The bundle's single plug-in description (the scan runs once per process).
const juce::PluginDescription& talvoDescription();

// A fresh instance; nullptr (with a test failure recorded) when loading fails.
std::unique_ptr<juce::AudioPluginInstance> createTalvo (double sampleRate = 48000.0, int blockSize = 512);

// Finds a host-side parameter by its display name, as a DAW user would.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name);

// A host transport: a fixed tempo, rolling from a start position as blocks go by.
struct Transport : juce::AudioPlayHead
{
    double bpm = 120.0;
    double startPpq = 0.0;
    bool playing = true;
    double sampleRate = 48000.0;
    juce::int64 samplesDone = 0;

    juce::Optional<PositionInfo> getPosition() const override;
};

struct TimedMessage
{
    int position; // samples from the start of the render
    juce::MidiMessage message;
};

// A host's automation lane: before every block the parameter is set, through its
// host-side object, to the lane's plain value (as a user would type it) at the
// block's start, seconds from the start of the render. Hosts send automation so: one
// new value at the start of each block.
struct Automation
{
    juce::String name;
    std::function<double (double seconds)> value;
};

// One loaded, prepared instance and the helpers the tests use on it.
class Session
{
public:
    explicit Session (double sampleRate = 48000.0, int blockSize = 512);
    ~Session();

    bool loaded() const { return plugin != nullptr; }
    juce::AudioPluginInstance& instance() { return *plugin; }
    double sampleRate() const { return rate; }
    int samples (double seconds) const { return juce::roundToInt (seconds * rate); }

    juce::AudioProcessorParameter& parameter (const juce::String& name);

    // Sets a parameter from the text a user would type ("30", "LEGATO", "0.03").
    void set (const juce::String& name, const juce::String& text);
    juce::String text (const juce::String& name);
    void selectSound (int index);
    // The sound with its own 16 knob values, as choosing it on the panel sets them.
    void selectSoundWithItsKnobs (int index);

    // Every effect that can be off, off; width neutral; no vibrato, strum or glide.
    void makeDry();

    void useTransport (Transport* transport);

    // Renders numSamples in host-sized blocks; events are placed in the blocks they
    // fall into. Parameter changes made before the call apply from its first block;
    // the automation lanes set theirs before each block. beforeBlock, when given, runs
    // before every block with the samples already done, as a host's pacing would.
    juce::AudioBuffer<float> render (int numSamples, const std::vector<TimedMessage>& events = {},
                                     const std::vector<Automation>& automation = {},
                                     const std::function<void (int samplesDone)>& beforeBlock = {});

private:
    double rate;
    int blockSize;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Transport* transport = nullptr;
};

juce::MidiMessage noteOn (int note, int velocity = 100, int channel = 1);
juce::MidiMessage noteOff (int note, int channel = 1);

// Measurements on rendered audio. A channel of -1 means both channels.
bool allFinite (const juce::AudioBuffer<float>& buffer);
float peak (const juce::AudioBuffer<float>& buffer, int channel = -1, int start = 0, int num = -1);
float rms (const juce::AudioBuffer<float>& buffer, int channel = -1, int start = 0, int num = -1);
// Amplitude of one frequency in a Hann-windowed stretch of the mid signal.
double toneLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, double hz, int start, int num);
// Share of the mid signal's energy between two frequencies over a stretch.
double bandShare (const juce::AudioBuffer<float>& buffer, double sampleRate, double lowHz, double highHz, int start, int num);
// RMS of consecutive frames of the mid signal.
std::vector<float> frameLevels (const juce::AudioBuffer<float>& buffer, int frame, int start, int num);
// Sample positions where the signal rises above the threshold after having been
// below a tenth of it for at least quietSamples.
std::vector<int> onsets (const juce::AudioBuffer<float>& buffer, float threshold, int quietSamples);
// First sample whose magnitude reaches the threshold, or -1.
int firstAbove (const juce::AudioBuffer<float>& buffer, float threshold);
// The plug-in's state tree inside the host's state, as the plug-in saved it.
struct HostState
{
    std::unique_ptr<juce::XmlElement> wrapper;
    juce::MemoryBlock component;
};
HostState readHostState (juce::AudioPluginInstance& plugin);
juce::ValueTree pluginTree (juce::AudioPluginInstance& plugin);
// Hands the plug-in a host state holding the tree in place of its own; false when the
// host state could not be read.
bool setPluginTree (juce::AudioPluginInstance& plugin, const juce::ValueTree& tree);
// The same with the state's XML text as it stands, byte for byte.
bool setPluginStateText (juce::AudioPluginInstance& plugin, const std::string& text);
// The same around a host state read before (of any instance), which spares reading the
// plug-in's current state first.
bool setPluginStateText (juce::AudioPluginInstance& plugin, const std::string& text, const HostState& like);

} // namespace host

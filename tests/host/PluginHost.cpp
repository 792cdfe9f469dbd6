/*
 * Hosts the built VST3 bundle for tests and measures what it renders. talvoDescription scans the
 * bundle once and caches the result; createTalvo and Session build instances from it. Session
 * drives one instance block by block, with MIDI events, per-block automation and an optional
 * Transport play head. The free functions then read levels, tone strength, spectral share and
 * onsets from the rendered stereo buffers, mostly from both channels or their mid signal. The
 * state helpers unwrap the host's saved XML down to the plug-in's own tree, and rebuild that
 * wrapper around edited text.
 */
#include "PluginHost.h"

#include "../../engine/Sound.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace host
{
namespace
{
    // Average of channels 0 and 1. The buffer must have at least two channels and i must be in
    // range, as no check is made here.
    float midSample (const juce::AudioBuffer<float>& buffer, int i)
    {
        return 0.5f * (buffer.getSample (0, i) + buffer.getSample (1, i));
    }

    // Start is clamped into [0, size]. A negative num, or one running past the end, takes
    // everything from start to the end. With 1000 samples, start 900 and num 300 give num 100,
    // while start 1200 becomes 1000 with num 0.
    void clampRange (const juce::AudioBuffer<float>& buffer, int& start, int& num)
    {
        start = juce::jlimit (0, buffer.getNumSamples(), start);
        if (num < 0 || start + num > buffer.getNumSamples())
            num = buffer.getNumSamples() - start;
    }
} // namespace

const juce::PluginDescription& talvoDescription()
{
    // Function-local static: the bundle is scanned on the first call only, and later calls return
    // the same description. If the scan throws, the next call tries again.
    static const juce::PluginDescription description = []
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, TALVO_VST3_BUNDLE);
        // Anything other than exactly one type in the bundle throws, so no test builds from an
        // empty or ambiguous scan.
        if (types.size() != 1)
            throw std::runtime_error ("expected one plug-in in " TALVO_VST3_BUNDLE ", found "
                                      + std::to_string (types.size()));
        return *types[0];
    }();
    return description;
}

std::unique_ptr<juce::AudioPluginInstance> createTalvo (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (talvoDescription(), sampleRate, blockSize, error);
    // A failed creation is recorded as a non-fatal test failure and nullptr is still returned;
    // Session checks for it before preparing.
    if (instance == nullptr)
        ADD_FAILURE() << "could not create the plug-in: " << error;
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    // Linear search by the name truncated to 1024 characters. The first match wins, so duplicate
    // names resolve to the lower index.
    for (auto* p : plugin.getParameters())
        if (p->getName (1024) == name)
            return p;
    return nullptr;
}

// Derived from samplesDone on every call. At 48000 Hz and 120 BPM with startPpq 0, 24000 samples
// give 0.5 s and ppq 1.0.
juce::Optional<juce::AudioPlayHead::PositionInfo> Transport::getPosition() const
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeInSamples (samplesDone);
    info.setTimeInSeconds ((double) samplesDone / sampleRate);
    info.setPpqPosition (startPpq + (double) samplesDone / sampleRate * bpm / 60.0);
    info.setIsPlaying (playing);
    return info;
}

Session::Session (double sampleRate, int size) : rate (sampleRate), blockSize (size)
{
    plugin = createTalvo (sampleRate, blockSize);
    if (plugin != nullptr)
    {
        // Buses are enabled before prepareToPlay, so the plug-in prepares with every bus it offers
        // active. A failed creation leaves plugin null and skips both calls.
        plugin->enableAllBuses();
        plugin->prepareToPlay (sampleRate, blockSize);
    }
}

Session::~Session()
{
    if (plugin != nullptr)
    {
        // The play head is detached before resources are released, because useTransport hands over
        // a raw Transport pointer that the session does not own.
        plugin->setPlayHead (nullptr);
        plugin->releaseResources();
    }
}

// Throws rather than returning null, so set, text and automation lanes fail loudly on a misspelt
// name.
juce::AudioProcessorParameter& Session::parameter (const juce::String& name)
{
    if (auto* p = findParameter (*plugin, name))
        return *p;
    throw std::runtime_error (("no parameter named " + name).toStdString());
}

void Session::set (const juce::String& name, const juce::String& text)
{
    auto& p = parameter (name);
    // The text goes through the parameter's own parser, so inputs such as "133" or "LEGATO" land
    // on whatever normalised value the plug-in maps them to.
    p.setValueNotifyingHost (p.getValueForText (text));
}

juce::String Session::text (const juce::String& name) { return parameter (name).getCurrentValueAsText(); }

void Session::selectSound (int index)
{
    // The index is divided by 56 to give a normalised value; 12 gives about 0.214.
    parameter ("Sound").setValueNotifyingHost ((float) index / 56.0f);
}

void Session::selectSoundWithItsKnobs (int index)
{
    // Listed in the order of each sound's knobDefaults. Giving more names than vw::numKnobs fails
    // to compile.
    static const char* const knobNames[vw::numKnobs] = { "Color",   "Tone",    "Reso",  "Attack", "Release", "Glide",
                                                         "Vibrato", "Strum",   "Crush", "Tape",   "Chorus",  "Dust",
                                                         "Echo",    "Haze",    "Width", "Level" };
    // The sound is selected first, so the knob values written afterwards are the ones left in
    // place.
    selectSound (index);
    const auto& sound = vw::factorySounds[(size_t) index];
    for (int k = 0; k < vw::numKnobs; ++k)
        set (knobNames[k], juce::String (sound.knobDefaults[(size_t) k]));
}

void Session::makeDry()
{
    for (const auto* name : { "Crush", "Tape", "Chorus", "Dust", "Echo", "Haze", "Vibrato", "Strum", "Glide" })
        set (name, "0");
    set ("Width", "50");
}

void Session::useTransport (Transport* newTransport)
{
    transport = newTransport;
    // Passing nullptr detaches both the sample counter used in render and the plug-in's play head.
    plugin->setPlayHead (newTransport);
}

juce::AudioBuffer<float> Session::render (int numSamples, const std::vector<TimedMessage>& events,
                                          const std::vector<Automation>& automation,
                                          const std::function<void (int samplesDone)>& beforeBlock)
{
    juce::AudioBuffer<float> out (2, numSamples);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (blockSize, numSamples - done);
        // avoidReallocating keeps the existing storage when the last block is shorter. Clearing
        // wipes the audio and MIDI left over from the previous block.
        block.setSize (2, n, false, false, true);
        block.clear();
        midi.clear();
        // Events are routed by absolute position. With blockSize 512, an event at 1300 lands in
        // the block starting at 1024, at offset 276. Events at or past numSamples are never sent.
        for (const auto& e : events)
            if (e.position >= done && e.position < done + n)
                midi.addEvent (e.message, e.position - done);
        // Each lane is sampled once per block, at the block's start time in seconds, so automation
        // moves in block-sized steps.
        for (const auto& lane : automation)
        {
            auto& p = parameter (lane.name);
            p.setValueNotifyingHost (p.getValueForText (juce::String (lane.value ((double) done / rate))));
        }

        // Runs after the block's MIDI and automation are set but before processing, so a pause
        // here falls between blocks.
        if (beforeBlock)
            beforeBlock (done);
        plugin->processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, done, block, ch, 0, n);
        // Advances only while playing, and only after the block, so getPosition reports each
        // block's start position.
        if (transport != nullptr && transport->playing)
            transport->samplesDone += n;
        done += n;
    }
    return out;
}

juce::MidiMessage noteOn (int note, int velocity, int channel)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

juce::MidiMessage noteOff (int note, int channel) { return juce::MidiMessage::noteOff (channel, note); }

// Scans every channel and sample, returning at the first NaN or infinity.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// A negative channel means the louder of channels 0 and 1. An empty window gives 0.
float peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
{
    clampRange (buffer, start, num);
    if (num <= 0)
        return 0.0f;
    if (channel >= 0)
        return buffer.getMagnitude (channel, start, num);
    return juce::jmax (buffer.getMagnitude (0, start, num), buffer.getMagnitude (1, start, num));
}

float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
{
    clampRange (buffer, start, num);
    if (num <= 0)
        return 0.0f;
    if (channel >= 0)
        return buffer.getRMSLevel (channel, start, num);
    // Combined as the root of the mean square: 0.3 and 0.4 give sqrt (0.125), about 0.354.
    const float l = buffer.getRMSLevel (0, start, num), r = buffer.getRMSLevel (1, start, num);
    return std::sqrt (0.5f * (l * l + r * r));
}

// A single-bin DFT of the mid signal at hz under a Hann window. Doubling and dividing by the
// window sum turns the result into the sine's amplitude, so a steady mid-signal sine of amplitude
// 0.5 at hz reads about 0.5.
double toneLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, double hz, int start, int num)
{
    clampRange (buffer, start, num);
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < num; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (num - 1));
        const double x = w * midSample (buffer, start + i);
        const double phase = juce::MathConstants<double>::twoPi * hz * i / sampleRate;
        re += x * std::cos (phase);
        im -= x * std::sin (phase);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / juce::jmax (windowSum, 1.0e-12);
}

double bandShare (const juce::AudioBuffer<float>& buffer, double sampleRate, double lowHz, double highHz, int start, int num)
{
    clampRange (buffer, start, num);
    // Finds the largest power-of-two size that fits in num, capped at order 16. num 3000 gives
    // order 11 and size 2048, and only the first size samples of the window are analysed.
    int order = 0;
    while ((2 << order) <= num && order < 16)
        ++order;
    const int size = 1 << order;

    juce::dsp::FFT fft (order);
    // Twice size floats, because performFrequencyOnlyForwardTransform needs 2 * size of working
    // space.
    std::vector<float> data ((size_t) size * 2, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = midSample (buffer, start + i)
                         * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (size - 1)));
    fft.performFrequencyOnlyForwardTransform (data.data());

    double inBand = 0.0, total = 0.0;
    // Bin 0 and the bins from size / 2 upward are skipped, so an offset does not count toward the
    // total. At 48000 Hz with size 2048, each bin is about 23.4 Hz wide.
    for (int bin = 1; bin < size / 2; ++bin)
    {
        const double energy = (double) data[(size_t) bin] * data[(size_t) bin];
        const double hz = bin * sampleRate / size;
        total += energy;
        if (hz >= lowHz && hz < highHz)
            inBand += energy;
    }
    return total > 0.0 ? inBand / total : 0.0;
}

std::vector<float> frameLevels (const juce::AudioBuffer<float>& buffer, int frame, int start, int num)
{
    clampRange (buffer, start, num);
    std::vector<float> levels;
    // Whole frames only: num 1000 with frame 300 gives three levels, and the trailing 100 samples
    // are dropped.
    for (int f = start; f + frame <= start + num; f += frame)
    {
        double sum = 0.0;
        for (int i = f; i < f + frame; ++i)
            sum += (double) midSample (buffer, i) * midSample (buffer, i);
        levels.push_back ((float) std::sqrt (sum / frame));
    }
    return levels;
}

// Uses hysteresis. A sample reaching threshold counts as an onset only while armed, and re-arming
// needs quietSamples consecutive samples below a tenth of threshold; with threshold 0.2, that
// means samples under 0.02.
std::vector<int> onsets (const juce::AudioBuffer<float>& buffer, float threshold, int quietSamples)
{
    std::vector<int> found;
    bool armed = true; // the start counts as quiet
    int quiet = 0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float m = juce::jmax (std::abs (buffer.getSample (0, i)), std::abs (buffer.getSample (1, i)));
        if (m >= threshold)
        {
            if (armed)
                found.push_back (i);
            armed = false;
            quiet = 0;
        }
        else if (m < 0.1f * threshold)
        {
            if (++quiet >= quietSamples)
                armed = true;
        }
        else
        {
            quiet = 0; // rising or falling, but not quiet: keeps the current state
        }
    }
    return found;
}

// Returns the earliest index where either channel reaches threshold in magnitude, or -1 if none
// does.
int firstAbove (const juce::AudioBuffer<float>& buffer, float threshold)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (0, i)) >= threshold || std::abs (buffer.getSample (1, i)) >= threshold)
            return i;
    return -1;
}
// The host wraps what the plug-in component saves (the plug-in's binary XML, then the
// framework's private block) as base64 in its own XML.
HostState readHostState (juce::AudioPluginInstance& plugin)
{
    HostState state;
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    state.wrapper = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    // A block that is not binary XML, or that has no IComponent child, leaves wrapper null or
    // component empty instead of throwing.
    if (state.wrapper != nullptr)
        if (auto* part = state.wrapper->getChildByName ("IComponent"))
            state.component.fromBase64Encoding (part->getAllSubText());
    return state;
}

juce::ValueTree pluginTree (juce::AudioPluginInstance& plugin)
{
    const auto state = readHostState (plugin);
    // The component holds a second layer of the same binary XML format. An empty tree is returned
    // if it does not parse.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.component.getData(), (int) state.component.getSize()))
        return juce::ValueTree::fromXml (*xml);
    return {};
}

bool setPluginTree (juce::AudioPluginInstance& plugin, const juce::ValueTree& tree)
{
    // Serialises the tree as single-line XML, using the plug-in's current saved state as the
    // template for the wrapper.
    return setPluginStateText (plugin, tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString());
}

bool setPluginStateText (juce::AudioPluginInstance& plugin, const std::string& text)
{
    return setPluginStateText (plugin, text, readHostState (plugin));
}

bool setPluginStateText (juce::AudioPluginInstance& plugin, const std::string& text, const HostState& like)
{
    // Returns false without touching the plug-in when there is no wrapper, no IComponent part, or
    // a component too short to hold the 8-byte header.
    if (like.wrapper == nullptr)
        return false;
    // Works on a copy, so the template passed in as like is left unchanged.
    HostState state { std::make_unique<juce::XmlElement> (*like.wrapper), like.component };
    auto* part = state.wrapper->getChildByName ("IComponent");
    if (part == nullptr || state.component.getSize() < 8)
        return false;

    // The binary XML block: magic, text length, the text and its terminator; what
    // follows is the framework's private block, kept as it was.
    const auto textLength = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.component.getData()) + 4);
    // A stored text length of 100 puts the private block at 109. jmin keeps a bad length from
    // pointing past the data.
    const size_t privateStart = juce::jmin (state.component.getSize(), 8 + textLength + 1);

    juce::MemoryBlock component;
    component.append ("VC2!", 4);
    // The length is written little-endian, matching how textLength is read back from an existing
    // component.
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
    component.append (&length, 4);
    component.append (text.data(), text.size());
    component.append ("", 1);
    component.append (static_cast<const char*> (state.component.getData()) + privateStart,
                      state.component.getSize() - privateStart);

    // The old base64 text is removed first, so the part holds only the rebuilt component.
    part->deleteAllTextElements();
    part->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*state.wrapper, block);
    plugin.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

} // namespace host

#include "PluginProcessor.h"

#include "../editor/PluginEditor.h"
#include "Parameters.h"

namespace
{
// Blocks further apart than this mean the host stopped feeding us: drop held notes.
constexpr double maxBlockGapMs = 500.0;

vw::Sound soundWithTrim (int index)
{
    auto sound = vw::factorySounds[(size_t) index];
    sound.trim = vw::soundTrimTable[(size_t) index];
    return sound;
}
} // namespace

bool isBlockGapTooLong (double lastBlockMs, double nowMs) noexcept
{
    return lastBlockMs > 0.0 && nowMs - lastBlockMs > maxBlockGapMs;
}

TalvoAudioProcessor::TalvoAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", params::createParameterLayout())
{
}

TalvoAudioProcessor::~TalvoAudioProcessor() = default;

void TalvoAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    synthEngine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    lastBlockMs = 0.0;
}

void TalvoAudioProcessor::releaseResources() { synthEngine.resetState(); }

void TalvoAudioProcessor::reset() { synthEngine.releaseRequested.store (true); }

bool TalvoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

int TalvoAudioProcessor::currentSoundIndex() const
{
    const float raw = parameters.getRawParameterValue ("engine")->load();
    return juce::jlimit (0, vw::numFactorySounds - 1, (int) raw);
}

vw::Sound TalvoAudioProcessor::currentSound() const { return soundWithTrim (currentSoundIndex()); }

BlockSettings TalvoAudioProcessor::makeBlockSettings() const
{
    const auto raw = [this] (const char* id) { return parameters.getRawParameterValue (id)->load(); };
    const auto percent = [&raw] (const char* id) { return raw (id) * 0.01f; };

    BlockSettings s;
    // One read of "engine" for index, chord and record, so they always agree.
    s.soundIndex = currentSoundIndex();
    s.chord = vw::factorySounds[(size_t) s.soundIndex].chord;
    s.sound = soundWithTrim (s.soundIndex);
    s.color = percent ("color");
    s.tone = percent ("tone");
    s.reso = percent ("reso");
    s.attack = raw ("attack");
    s.release = raw ("release");
    s.glide = percent ("glide");
    s.vibrato = percent ("vibrato");
    s.strum = percent ("strum");
    s.crush = percent ("crush");
    s.tape = percent ("tape");
    s.chorus = percent ("chorus");
    s.dust = percent ("dust");
    s.echo = percent ("echo");
    s.haze = percent ("haze");
    s.width = percent ("width");
    s.level = percent ("level");
    s.voiceMode = (int) raw ("mode");
    s.arpOn = raw ("arpon") > 0.5f;
    s.arpMode = (int) raw ("arpmode");
    s.arpRate = (int) raw ("arprate");
    s.arpOctaves = (int) raw ("arpoct") + 1;
    s.arpGate = percent ("arpgate");
    s.arpLatch = raw ("arplatch") > 0.5f;
    s.arpTempo = raw ("arptempo");
    s.echoTempo = raw ("echotempo");
    s.guiPitchWheel = guiPitchWheel.load();
    s.guiModWheel = guiModWheel.load();

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                s.hostBpm = (float) *bpm;
            if (const auto ppq = position->getPpqPosition())
            {
                s.hostPpq = *ppq;
                s.hasHostPpq = true;
            }
            s.hostPlaying = position->getIsPlaying();
        }
    }
    return s;
}

void TalvoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const double now = juce::Time::getMillisecondCounterHiRes();
    if (isBlockGapTooLong (lastBlockMs, now))
        synthEngine.releaseRequested.store (true);
    lastBlockMs = now;

    synthEngine.blockSettings = makeBlockSettings();

    // A block without samples has nowhere to place the on-screen keyboard's queued
    // notes (they would land outside the block and a queued note-off would be lost,
    // leaving a voice hanging), so they wait for the next block that has samples.
    const int numSamples = buffer.getNumSamples();
    if (numSamples > 0)
        keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    synthEngine.process (buffer, midi);
}

void TalvoAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
    synthEngine.releaseRequested.store (true);
}

juce::AudioProcessorEditor* TalvoAudioProcessor::createEditor() { return new TalvoAudioProcessorEditor (*this); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TalvoAudioProcessor(); }

#include "PluginProcessor.h"

#include "../editor/PluginEditor.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace
{
// A block that starts this long after the previous block's audio ended means the host
// stopped calling: held notes go.
constexpr double maxBlockGapMs = 500.0;

// Room for the MIDI of one piece of an oversized block without growing on the audio thread.
constexpr size_t pieceMidiBytes = 32 * 1024;

// The parameters a block reads, in the order of their cached pointers.
enum BlockParameterIndex
{
    pEngine, pColor, pTone, pReso, pAttack, pRelease, pGlide, pVibrato, pStrum, pCrush, pTape, pChorus, pDust,
    pEcho, pHaze, pWidth, pLevel, pMode, pArpOn, pArpMode, pArpRate, pArpOct, pArpGate, pArpLatch, pArpTempo,
    pEchoTempo, numBlockParameterIds
};
constexpr const char* blockParameterIds[] = { params::id::engine,    params::id::color,      params::id::tone,
                                              params::id::reso,      params::id::attack,     params::id::release,
                                              params::id::glide,     params::id::vibrato,    params::id::strum,
                                              params::id::crush,     params::id::tape,       params::id::chorus,
                                              params::id::dust,      params::id::echo,       params::id::haze,
                                              params::id::width,     params::id::level,      params::id::voiceMode,
                                              params::id::arpOn,     params::id::arpMode,    params::id::arpRate,
                                              params::id::arpOctaves, params::id::arpGate,   params::id::arpLatch,
                                              params::id::arpTempo,  params::id::echoTempo };
static_assert (std::size (blockParameterIds) == numBlockParameterIds);

// A choice or sound index truncated toward zero; the framework keeps raw values in
// range, the limit only keeps the conversion defined whatever is stored.
int truncatedIndex (float raw) { return (int) juce::jlimit (-1000.0f, 1000.0f, raw); }

// The on-screen wheels: a value that is not a number counts as the wheel at rest.
float usableWheel (const std::atomic<float>& wheel)
{
    const float value = wheel.load();
    return std::isfinite (value) ? value : 0.0f;
}

vw::Sound soundWithTrim (int index)
{
    auto sound = vw::factorySounds[(size_t) index];
    sound.trim = vw::soundTrimTable[(size_t) index];
    return sound;
}
} // namespace

bool isBlockGapTooLong (double lastBlockMs, double lastBlockLengthMs, double nowMs) noexcept
{
    return lastBlockMs > 0.0 && nowMs - lastBlockMs - lastBlockLengthMs > maxBlockGapMs;
}

TalvoAudioProcessor::TalvoAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, params::stateType, params::createParameterLayout())
{
    static_assert (numBlockParameterIds == numBlockParameters);
    for (size_t i = 0; i < blockParameters.size(); ++i)
    {
        blockParameters[i].value = parameters.getRawParameterValue (blockParameterIds[i]);
        blockParameters[i].parameter = parameters.getParameter (blockParameterIds[i]);
        jassert (blockParameters[i].value != nullptr && blockParameters[i].parameter != nullptr);
    }
}

// A parameter's raw value as the engine may use it. The framework's VST3 path hands a
// host's non-number straight to the parameter; such a value counts as the default.
float TalvoAudioProcessor::usableValue (int which) const
{
    const auto& p = blockParameters[(size_t) which];
    const float value = p.value->load();
    if (std::isfinite (value))
        return value;
    return p.parameter->convertFrom0to1 (p.parameter->getDefaultValue());
}

TalvoAudioProcessor::~TalvoAudioProcessor() = default;

void TalvoAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedBlockSize = std::max (1, maximumExpectedSamplesPerBlock);
    synthEngine.prepare (sampleRate, preparedBlockSize);
    pieceMidi.ensureSize (pieceMidiBytes);
    lastBlockMs = lastBlockLengthMs = 0.0;
}

void TalvoAudioProcessor::releaseResources() { synthEngine.resetState(); }

void TalvoAudioProcessor::reset() { synthEngine.releaseRequested.store (true); }

bool TalvoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

int TalvoAudioProcessor::currentSoundIndex() const
{
    const float raw = usableValue (pEngine);
    return juce::jlimit (0, vw::numFactorySounds - 1, truncatedIndex (raw));
}

vw::Sound TalvoAudioProcessor::currentSound() const { return soundWithTrim (currentSoundIndex()); }

BlockSettings TalvoAudioProcessor::makeBlockSettings() const
{
    const auto raw = [this] (int which) { return usableValue (which); };
    const auto percent = [this] (int which) { return usableValue (which) * 0.01f; };

    BlockSettings s;
    // One read of the sound parameter for index, chord and record, so they always agree.
    s.soundIndex = currentSoundIndex();
    s.chord = vw::factorySounds[(size_t) s.soundIndex].chord;
    s.sound = soundWithTrim (s.soundIndex);
    s.color = percent (pColor);
    s.tone = percent (pTone);
    s.reso = percent (pReso);
    s.attack = raw (pAttack);
    s.release = raw (pRelease);
    s.glide = percent (pGlide);
    s.vibrato = percent (pVibrato);
    s.strum = percent (pStrum);
    s.crush = percent (pCrush);
    s.tape = percent (pTape);
    s.chorus = percent (pChorus);
    s.dust = percent (pDust);
    s.echo = percent (pEcho);
    s.haze = percent (pHaze);
    s.width = percent (pWidth);
    s.level = percent (pLevel);
    s.voiceMode = truncatedIndex (raw (pMode));
    s.arpOn = raw (pArpOn) > 0.5f;
    s.arpMode = truncatedIndex (raw (pArpMode));
    s.arpRate = truncatedIndex (raw (pArpRate));
    s.arpOctaves = truncatedIndex (raw (pArpOct)) + 1;
    s.arpGate = percent (pArpGate);
    s.arpLatch = raw (pArpLatch) > 0.5f;
    s.arpTempo = raw (pArpTempo);
    s.echoTempo = raw (pEchoTempo);
    s.guiPitchWheel = usableWheel (guiPitchWheel);
    s.guiModWheel = usableWheel (guiModWheel);

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            // A tempo or position that makes no sense counts as not given.
            if (const auto bpm = position->getBpm(); bpm && hosttransport::isUsableTempo (*bpm))
                s.hostBpm = (float) *bpm;
            if (const auto ppq = position->getPpqPosition(); ppq && hosttransport::isUsablePosition (*ppq))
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

    const int numSamples = buffer.getNumSamples();

    // An offline render may take any time between blocks; the first real-time block
    // after one counts as the first after preparation.
    if (isNonRealtime())
    {
        lastBlockMs = lastBlockLengthMs = 0.0;
    }
    else
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (isBlockGapTooLong (lastBlockMs, lastBlockLengthMs, now))
            synthEngine.releaseRequested.store (true);
        lastBlockMs = now;
        lastBlockLengthMs = 1000.0 * numSamples / synthEngine.sampleRate;
    }

    auto settings = makeBlockSettings();

    // Never prepared: the engine has no room in its delay lines yet.
    if (preparedBlockSize <= 0)
    {
        buffer.clear();
        return;
    }

    if (numSamples <= preparedBlockSize)
    {
        renderPiece (buffer, midi, settings);
        return;
    }

    // The host sent more than prepareToPlay promised.
    if (wrapperType == wrapperType_VST3)
    {
        // The framework's VST3 client hands us its own scratch buffer, which it sized by
        // the promise, under the host's length: only the promised samples are ours to
        // write. They are rendered, with every event of the block (later ones at the
        // last sample, so no key is left hanging); the rest is the client's to answer for.
        pieceMidi.clear();
        for (const auto meta : midi)
            pieceMidi.addEvent (meta.data, meta.numBytes, std::min (meta.samplePosition, preparedBlockSize - 1));
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, preparedBlockSize);
        renderPiece (piece, pieceMidi, settings);
        return;
    }

    // Elsewhere the block is rendered in pieces of the prepared size, exactly as if the
    // host had split it itself: each piece gets the events that fall into it, re-based,
    // and the transport as it stands at its start.
    const auto wholeBlock = settings;
    const bool advancePosition = wholeBlock.hasHostPpq && wholeBlock.hostBpm > 0.0f;
    const double beatsPerSample = advancePosition ? (double) wholeBlock.hostBpm / 60.0 / synthEngine.sampleRate : 0.0;
    auto* const* channels = buffer.getArrayOfWritePointers(); // also marks the block as written
    const int numChannels = buffer.getNumChannels();

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const int length = std::min (preparedBlockSize, numSamples - start);
        const bool first = start == 0, last = start + length >= numSamples;

        // Events before the block go with the first piece, events after it with the
        // last, where the host's own split would have put them.
        pieceMidi.clear();
        for (auto it = first ? midi.begin() : midi.findNextSamplePosition (start); it != midi.end(); ++it)
        {
            const auto meta = *it;
            if (meta.samplePosition >= start + length && ! last)
                break;
            pieceMidi.addEvent (meta.data, meta.numBytes, meta.samplePosition - start);
        }

        if (advancePosition)
            settings.hostPpq = wholeBlock.hostPpq + (double) start * beatsPerSample;

        juce::AudioBuffer<float> piece (channels, numChannels, start, length);
        renderPiece (piece, pieceMidi, settings);
    }
}

void TalvoAudioProcessor::renderPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                       const BlockSettings& settings)
{
    synthEngine.blockSettings = settings;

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

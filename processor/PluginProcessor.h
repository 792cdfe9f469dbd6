#pragma once

#include "../engine/SynthEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

// True when a block starting at nowMs starts more than the gap after which held notes
// go after the previous block's audio ended: that block started at lastBlockMs (0
// meaning none since preparation) and held lastBlockLengthMs of audio.
bool isBlockGapTooLong (double lastBlockMs, double lastBlockLengthMs, double nowMs) noexcept;

class TalvoAudioProcessor : public juce::AudioProcessor
{
public:
    TalvoAudioProcessor();
    ~TalvoAudioProcessor() override;

    const juce::String getName() const override { return "TalvoLite"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // Single precision only; the double-precision entries stay the base's.
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 12.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Hosts and validators list the single program by name; an empty one shows blank.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    int currentSoundIndex() const;
    vw::Sound currentSound() const;

    // The settings record processBlock hands to the engine, built from the current
    // parameter values, wheels and play head.
    BlockSettings makeBlockSettings() const;

    // The editor's width ("editorW") in the state tree, as stored (void when absent). A
    // host may copy or replace the state on another thread; these and those wait for
    // each other.
    void storeEditorWidth (int width);
    juce::var storedEditorWidth() const;

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    std::atomic<float> guiPitchWheel { 0.0f };
    std::atomic<float> guiModWheel { 0.0f };
    SynthEngine synthEngine;
    // Start and length of the previous real-time block, for the gap rule.
    double lastBlockMs = 0.0;
    double lastBlockLengthMs = 0.0;

private:
    // One piece of a block, no longer than the prepared block size: keyboard merge, then the engine.
    void renderPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const BlockSettings& settings);

    // The parameters every block reads, looked up by name once: the lookup is a string
    // search, too slow for each block.
    struct BlockParameter
    {
        const std::atomic<float>* value = nullptr;
        const juce::RangedAudioParameter* parameter = nullptr;
    };
    static constexpr int numBlockParameters = 26;
    std::array<BlockParameter, numBlockParameters> blockParameters;
    float usableValue (int which) const;

    juce::CriticalSection stateTreeLock;

    // The largest block prepareToPlay promised; 0 before the first preparation.
    int preparedBlockSize = 0;
    // The MIDI of one piece of an oversized block; room made in prepareToPlay.
    juce::MidiBuffer pieceMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvoAudioProcessor)
};

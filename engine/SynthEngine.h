#pragma once

#include "BlockSettings.h"
#include "ChorusStage.h"
#include "DcBlocker.h"
#include "DelayLines.h"
#include "HazeReverb.h"
#include "KnobRamp.h"
#include "SynthVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

struct ArpNote
{
    int32_t note = 0;
    float velocity = 0.0f;
};

// Hard limiter used after the level stage: linear up to 0.7, then a tanh knee that
// never exceeds 1 and keeps value and slope continuous.
float softClip (float x);

// The sound engine. Everything but the atomics is owned by the audio thread
// (prepare and resetState also run from the host's set-up calls while no block is
// processed). Members are public: the processor, the editor and the tests read them.
class SynthEngine
{
public:
    static constexpr int numVoices = 32;
    static constexpr int maxHeldKeys = 16;
    static constexpr int maxArpSteps = 64;
    static constexpr int scopeSize = 1024;
    static constexpr int scopeDecimationFactor = 8;

    SynthEngine();
    ~SynthEngine();

    void prepare (double newSampleRate, int maximumBlockSize);
    void resetState();
    void process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    // Voice renderer
    void renderVoices (juce::AudioBuffer<float>& buffer, int start, int numSamples);
    float renderOscillators (SynthVoice& voice, const vw::Sound& sound, float color, double frequency);
    void updateVoiceFilter (SynthVoice& voice, double frequency);

    // Note input and voice modes
    void handleMidiEvent (const juce::MidiMessage& message);
    void handleNoteOn (int note, float velocity);
    void handleNoteOff (int note);

    // Voice allocation
    void startChordNote (int note, float velocity);
    void allocateVoice (int note, int interval, int chordIndex, int chordSize, float velocity);
    void glideHeldVoicesTo (int note);
    void releaseNote (int note);
    void releaseAllVoices();

    // Note routing and arpeggiator
    void routeWithArpeggiator (const juce::MidiBuffer& midi, int numSamples);
    void exitArpeggiator();
    void runLatchFilter (const juce::MidiBuffer& midi, int heldBeforePrePass);
    void exitLatch();
    void plainPass (const juce::MidiBuffer& midi, int numSamples);
    void arpAddNote (int note, float velocity);
    void arpRemoveNote (int note);
    void rebuildArpSequence();
    void arpStep (juce::MidiBuffer& events, int position);
    void arpNoteOff (juce::MidiBuffer& events, int position);
    void runArpClock (juce::MidiBuffer& events, int numSamples, int firstSample = 0);
    static bool arpNoteLess (const ArpNote& a, const ArpNote& b) { return a.note < b.note; }

    // Effects chain
    void processCrush (juce::AudioBuffer<float>& buffer);
    void processTape (juce::AudioBuffer<float>& buffer);
    void processChorus (juce::AudioBuffer<float>& buffer);
    void processDust (juce::AudioBuffer<float>& buffer);
    void processEcho (juce::AudioBuffer<float>& buffer);
    void processHaze (juce::AudioBuffer<float>& buffer);
    void removeOffset (juce::AudioBuffer<float>& buffer);
    void processWidthAndLevel (juce::AudioBuffer<float>& buffer);
    void feedScope (juce::AudioBuffer<float>& buffer);

    double sampleRate = 44100.0;
    BlockSettings blockSettings;
    std::array<SynthVoice, numVoices> voices {};
    juce::Random random;
    double lastNoteHz = 220.0;
    bool sustainPedalDown = false;
    float smoothedBendRatio = 1.0f;
    float bendRatio = 1.0f;
    float midiPitchWheel = 0.0f;
    float midiModWheel = 0.0f;
    float midiPressure = 0.0f;
    float modAmount = 0.0f;
    std::atomic<float> displayPitchWheel { 0.0f };
    std::atomic<float> displayModWheel { 0.0f };

    std::array<int32_t, maxHeldKeys> heldNotes {};
    std::array<float, maxHeldKeys> heldVelocities {};
    int32_t numHeldNotes = 0;

    std::array<int32_t, maxHeldKeys> monoStack {};
    std::array<float, maxHeldKeys> monoVelocities {};
    int32_t monoStackSize = 0;

    std::array<ArpNote, maxHeldKeys> arpNotes {};
    int32_t numArpNotes = 0;
    std::array<int32_t, maxHeldKeys> arpKeysDown {};
    int32_t numArpKeysDown = 0;
    bool arpWasOn = false;
    bool latchWasOn = false;
    std::array<int32_t, maxArpSteps> arpSequence {};
    std::array<float, maxArpSteps> arpSequenceVelocities {};
    int32_t arpSequenceLength = 0;
    int32_t arpStepIndex = 0;
    int32_t arpDirection = 1;
    int32_t arpSoundingNote = -1;
    int32_t arpGateCountdown = 0;
    double arpPhase = 0.0;
    int64_t arpLastHostStep = -1;
    bool arpRestart = true;

    StereoDelay tapeDelay; // read with third-order Lagrange interpolation
    double wowPhase = 0.0, flutterPhase = 0.0;
    int32_t driftCountdown = 0;
    float driftTarget = 0.0f, driftValue = 0.0f;
    std::array<float, 2> tapeToneState {};
    KnobRamp tapeRamp; // the knob, for the depths, the drive, the make-up and the tone
    float crushPhase = 1.0f;
    std::array<float, 2> crushHeld {};
    ChorusStage chorusUnit;
    HazeReverb reverb;
    DcBlocker outputDcBlocker; // before the width and level stage
    float dustImpulse = 0.0f;
    std::array<float, 2> dustNoiseState {};
    StereoDelay echoDelay; // read with linear interpolation
    std::array<float, 2> echoToneState {};
    std::array<float, 2> echoDelaySamples { 19845.0f, 26460.0f };
    bool echoSnap = true;
    KnobRamp echoRamp; // the knob, for the feedback and the wet level
    KnobRamp widthRamp, levelRamp; // the spread and the gain

    std::array<float, scopeSize> scopeBuffer {};
    std::atomic<int32_t> scopeWriteIndex { 0 };
    int32_t scopeDecimation = 0;

    std::atomic<bool> resetRequested { false };
    std::atomic<bool> releaseRequested { false };

    // The block's own event list: emptied at the start of every block, so after a block
    // it holds what the routing handed to the voices; storage kept from prepare.
    juce::MidiBuffer blockEvents;

private:
    void honourReleaseRequest();
    void updateHeldKeys (const juce::MidiBuffer& midi);
    void updateWheels();

    JUCE_DECLARE_NON_COPYABLE (SynthEngine)
};

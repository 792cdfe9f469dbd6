/*
 * Runs the synth on the audio thread. prepare must come first: it sizes the delays and the event
 * list, then clears all state. Each process call answers the reset and release flags raised by
 * other threads, updates the held-key list from the raw MIDI, and routes events into blockEvents
 * through the arpeggiator, the latch filter or a plain copy. It then renders the voices in
 * stretches split at each event and runs the effect chain in a fixed order, from crush to the
 * scope feed.
 */
#include "SynthEngine.h"

#include "MidiBytes.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace midibytes;

// Enough for a busy block of notes, controllers and arpeggiator steps without
// the event list ever growing on the audio thread.
constexpr size_t blockEventBytes = 32 * 1024;
} // namespace

SynthEngine::SynthEngine() = default;
SynthEngine::~SynthEngine() = default;

void SynthEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    // The block size is kept at one or more, and there are always two channels.
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 };

    // Room for 0.1 s plus eight samples; at 48 kHz that is 4808 samples, and the echo line below
    // holds 96008.
    tapeDelay.setMaximumDelayInSamples (8 + (int) (0.1 * newSampleRate));
    tapeDelay.prepare (spec);
    echoDelay.setMaximumDelayInSamples (8 + (int) (2.0 * newSampleRate));
    echoDelay.prepare (spec);
    chorusUnit.prepare (spec);
    // JUCE's chorus takes its centre delay in milliseconds; with no feedback, only the modulated
    // copy is mixed in.
    chorusUnit.setCentreDelay (12.0f);
    chorusUnit.setFeedback (0.0f);
    reverb.setSampleRate (newSampleRate);
    outputDcBlocker.prepare (newSampleRate);

    // The event storage is reserved here, so process only clears and refills it.
    blockEvents.ensureSize (blockEventBytes);
    // Voices and effect memories start empty at the new rate.
    resetState();
}

// Returns every voice, effect memory, ramp, MIDI stack and arpeggiator field to its start value.
// Called from prepare and at the head of a block when resetRequested is set.
void SynthEngine::resetState()
{
    for (auto& v : voices)
        v = SynthVoice {};

    outputDcBlocker.reset();
    tapeDelay.reset();
    echoDelay.reset();
    chorusUnit.reset();
    reverb.reset();

    wowPhase = flutterPhase = 0.0;
    driftCountdown = 0;
    driftTarget = driftValue = 0.0f;
    tapeToneState = {};
    tapeRamp = {};
    crushHeld = {};
    crushPhase = 1.0f;
    dustImpulse = 0.0f;
    dustNoiseState = {};
    echoToneState = {};
    echoSnap = true;
    echoRamp = {};
    widthRamp = levelRamp = {};

    sustainPedalDown = false;
    bendRatio = smoothedBendRatio = 1.0f;

    monoStackSize = numHeldNotes = numArpNotes = numArpKeysDown = arpSequenceLength = 0;
    arpStepIndex = arpGateCountdown = 0;
    arpDirection = 1;
    arpSoundingNote = -1;
    arpPhase = 0.0;
    arpLastHostStep = -1;
    arpRestart = true;

    scopeBuffer.fill (0.0f);
    scopeDecimation = 0;
    scopeWriteIndex.store (0);
}

// Lets every sounding voice fade out through its release, rather than cutting it, and forgets all
// held, latched and arpeggiated keys.
void SynthEngine::honourReleaseRequest()
{
    for (auto& v : voices)
    {
        // Voices already silent are left alone, so none is pushed into a release.
        if (! v.active)
            continue;
        // Both flags are cleared so neither the key nor the pedal can hold the voice.
        v.keyHeld = v.sustained = false;
        v.envStage = envRelease;
    }

    // The arpeggiator's voices were just released, so no note-off is sent for them;
    // arpWasOn stays, and the next pattern starts without the entry actions.
    monoStackSize = numHeldNotes = numArpNotes = numArpKeysDown = arpSequenceLength = 0;
    arpSoundingNote = -1;
    arpGateCountdown = 0;
    arpRestart = true;
    sustainPedalDown = false;
    latchWasOn = false;
    midiPressure = 0.0f;
}

// Keeps heldNotes in the order the keys went down, with a matching velocity per slot.
void SynthEngine::updateHeldKeys (const juce::MidiBuffer& midi)
{
    for (const auto meta : midi)
    {
        const auto* d = meta.data;
        const int size = meta.numBytes;

        if (isNoteOn (d, size))
        {
            const int note = d[1];
            // 127 maps to 1.0 and 64 to about 0.504.
            const float velocity = (float) d[2] / 127.0f;
            auto* end = heldNotes.begin() + numHeldNotes;
            // A repeated note-on only refreshes the velocity, so a key is never listed twice. Once
            // maxHeldKeys are held, new keys are dropped.
            if (auto* it = std::find (heldNotes.begin(), end, note); it != end)
                heldVelocities[(size_t) (it - heldNotes.begin())] = velocity;
            else if (numHeldNotes < maxHeldKeys)
            {
                heldNotes[(size_t) numHeldNotes] = note;
                heldVelocities[(size_t) numHeldNotes] = velocity;
                ++numHeldNotes;
            }
        }
        else if (isNoteOff (d, size))
        {
            auto* end = heldNotes.begin() + numHeldNotes;
            if (auto* it = std::find (heldNotes.begin(), end, (int32_t) d[1]); it != end)
            {
                const auto index = it - heldNotes.begin();
                // Both arrays shift left past the removed slot, keeping the order and the pairing:
                // [60, 64, 67] with 64 released becomes [60, 67].
                std::copy (it + 1, end, it);
                std::copy (heldVelocities.begin() + index + 1, heldVelocities.begin() + numHeldNotes,
                           heldVelocities.begin() + index);
                --numHeldNotes;
            }
        }
        else if (isAllNotesOrSoundOff (d, size))
        {
            numHeldNotes = 0;
        }
    }
}

// Sums the MIDI and on-screen wheels once per block, before any voice renders.
void SynthEngine::updateWheels()
{
    // The on-screen wheels come from the editor; a value that is not a number would
    // reach every voice's pitch and filter, so it counts as the wheel at rest.
    const auto atRestIfNotANumber = [] (float value) { return std::isfinite (value) ? value : 0.0f; };

    const float pitch = juce::jlimit (-1.0f, 1.0f, midiPitchWheel + atRestIfNotANumber (blockSettings.guiPitchWheel));
    // Full bend is two semitones: pitch 1 gives 2^(1/6), about 1.122, and -1 gives about 0.891.
    bendRatio = std::exp2 (2.0f * pitch / 12.0f);
    displayPitchWheel.store (pitch);

    const float wheel = juce::jlimit (0.0f, 1.0f, midiModWheel + atRestIfNotANumber (blockSettings.guiModWheel));
    displayModWheel.store (wheel);
    // Channel pressure adds to the mod wheel, and the sum is capped at 1.
    modAmount = juce::jlimit (0.0f, 1.0f, wheel + midiPressure);
}

void SynthEngine::process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();
    // Whatever the host left in the buffer is discarded, and the block is built from silence.
    buffer.clear (0, numSamples);

    // exchange reads and clears each flag in one step, so a request raised during a block is
    // caught at the next one and not lost.
    if (resetRequested.exchange (false))
        resetState();
    if (releaseRequested.exchange (false))
        honourReleaseRequest();

    // The count from before this block's keys, which the latch filter uses to compare against.
    const int heldBeforePrePass = numHeldNotes;
    // Runs before routing, so the arpeggiator and the latch already see this block's keys.
    updateHeldKeys (midi);

    blockEvents.clear();
    if (blockSettings.arpOn)
    {
        routeWithArpeggiator (midi, numSamples);
    }
    else
    {
        if (arpWasOn)
            exitArpeggiator();
        if (blockSettings.arpLatch)
            runLatchFilter (midi, heldBeforePrePass);
        else
        {
            exitLatch();
            plainPass (midi, numSamples);
        }
    }

    updateWheels();

    // Voices render up to each event's sample, then the event applies. With events at 100 and 300
    // in 512 samples, the stretches are 0–100, 100–300 and 300–512.
    int start = 0;
    for (const auto meta : blockEvents)
    {
        // A position outside the block is clamped to its edge, so no stretch is negative or runs
        // past the end.
        const int position = juce::jlimit (0, numSamples, meta.samplePosition);
        renderVoices (buffer, start, position - start);
        handleMidiEvent (meta.getMessage());
        start = position;
    }
    renderVoices (buffer, start, numSamples - start);

    // Below 0.001 the stage counts as off and is skipped entirely.
    if (blockSettings.crush > 0.001f)
        processCrush (buffer);
    // A stage turned off has its knob at nothing: turned on again, it moves up from
    // there, not from the value it last used.
    if (blockSettings.tape > 0.001f)
        processTape (buffer);
    else
        tapeRamp.settleAt (0.0f);
    processChorus (buffer);
    if (blockSettings.dust > 0.001f)
        processDust (buffer);
    if (blockSettings.echo > 0.001f)
        processEcho (buffer);
    else
        echoRamp.settleAt (0.0f);
    processHaze (buffer);
    // The offset is removed before the width and level stage.
    removeOffset (buffer);
    processWidthAndLevel (buffer);
    feedScope (buffer);
    // The block's event list is done with; it is emptied when the next block starts.
}

// Copies the MIDI unchanged. Events placed before or after this block are dropped.
void SynthEngine::plainPass (const juce::MidiBuffer& midi, int numSamples)
{
    for (const auto meta : midi)
        if (meta.samplePosition >= 0 && meta.samplePosition < numSamples)
            blockEvents.addEvent (meta.data, meta.numBytes, meta.samplePosition);
}

#include "SynthEngine.h"

#include "MidiBytes.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace midibytes;

enum ArpMode : int32_t
{
    arpUp = 0,
    arpDown = 1,
    arpUpDown = 2,
    arpDownUp = 3,
    arpRandom = 4,
    arpPlayed = 5
};

constexpr float minGate = 0.05f;
constexpr float legatoGate = 0.98f;
// In steps: absorbs rounding in the step arithmetic, far below a sample.
constexpr double stepTolerance = 1.0e-9;

// The notes the engine makes itself all go out on channel 1.
void addNoteOn (juce::MidiBuffer& events, int note, float velocity, int position)
{
    const uint8_t bytes[] { 0x90, (uint8_t) (note & 0x7f),
                            (uint8_t) juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f)) };
    events.addEvent (bytes, 3, position);
}

void addNoteOff (juce::MidiBuffer& events, int note, int position)
{
    const uint8_t bytes[] { 0x80, (uint8_t) (note & 0x7f), 0 };
    events.addEvent (bytes, 3, position);
}

void addAllNotesOff (juce::MidiBuffer& events, int position)
{
    const uint8_t bytes[] { 0xb0, 0x7b, 0 };
    events.addEvent (bytes, 3, position);
}

template <typename Array>
int indexOf (const Array& items, int32_t count, int32_t value)
{
    for (int32_t i = 0; i < count; ++i)
        if (items[(size_t) i] == value)
            return i;
    return -1;
}

template <typename Array>
void removeAt (Array& items, int32_t& count, int index)
{
    std::copy (items.begin() + index + 1, items.begin() + count, items.begin() + index);
    --count;
}

bool hasHostTempo (const BlockSettings& s) { return hosttransport::isUsableTempo (s.hostBpm); }

double arpTempoBpm (const BlockSettings& s)
{
    if (tempoknob::isOwnTempo (s.arpTempo))
        return s.arpTempo;
    if (hasHostTempo (s))
        return s.hostBpm;
    return tempoknob::fallbackBpm;
}

// The host-locked step number at a position in beats. The position is bounded where
// the host-locked clock is chosen; the limit only keeps the conversion defined.
int64_t hostStepNumber (double beats, double stepBeats)
{
    const double step = std::floor (beats / stepBeats + stepTolerance);
    return (int64_t) juce::jlimit (-1.0e15, 1.0e15, step);
}

// Samples of note per step; 0 means legato (the note lasts until the next step).
int gateSamplesFor (float arpGate, int stepSamples)
{
    const float gate = arpGate < minGate ? minGate : std::min (arpGate, 1.0f);
    if (gate >= legatoGate)
        return 0;
    return std::max (1, (int) ((float) stepSamples * gate));
}
} // namespace

void SynthEngine::routeWithArpeggiator (const juce::MidiBuffer& midi, int numSamples)
{
    if (! arpWasOn)
    {
        for (auto& v : voices)
        {
            if (! v.active)
                continue;
            v.keyHeld = v.sustained = false;
            v.envStage = envRelease;
        }
        monoStackSize = numArpNotes = numArpKeysDown = 0;
        arpPhase = 0.0;
        arpLastHostStep = -1;
        arpRestart = true;
        for (int32_t i = 0; i < numHeldNotes; ++i)
            arpAddNote (heldNotes[(size_t) i], heldVelocities[(size_t) i]);
        arpWasOn = true;
    }

    // Every key change of the block is applied before the clock runs, so a key
    // pressed anywhere in the block can sound from the block's first step; after a
    // stop or panic in the block, from that point on (a loop's wrap sends one just
    // before the notes it starts again with).
    int clockFrom = 0;
    for (const auto meta : midi)
    {
        const auto* d = meta.data;
        if (isNoteOn (d, meta.numBytes))
            arpAddNote (d[1], (float) d[2] / 127.0f);
        else if (isNoteOff (d, meta.numBytes))
            arpRemoveNote (d[1]);
        else
        {
            // A host's stop or panic: the pattern ends with the voices, latched or not,
            // and the next key starts a fresh one.
            if (isAllNotesOrSoundOff (d, meta.numBytes))
            {
                arpNoteOff (blockEvents, meta.samplePosition);
                numArpNotes = numArpKeysDown = 0;
                arpRestart = true;
                clockFrom = std::min (meta.samplePosition, numSamples);
            }
            blockEvents.addEvent (d, meta.numBytes, meta.samplePosition);
        }
    }

    if (! blockSettings.arpLatch && numArpKeysDown == 0 && numArpNotes > 0)
        numArpNotes = 0;

    // Key changes rebuild the pattern themselves; rebuilding once per block as well
    // picks up a new pattern or octave count while the same keys are held or latched.
    // Unchanged settings give the same steps and leave the position alone.
    rebuildArpSequence();

    if (arpSequenceLength == 0)
    {
        if (arpSoundingNote >= 0)
        {
            addNoteOff (blockEvents, arpSoundingNote, 0);
            arpSoundingNote = -1;
            arpGateCountdown = 0;
        }
        arpPhase = 0.0;
        arpLastHostStep = -1;
        arpRestart = true;
        return;
    }

    runArpClock (blockEvents, numSamples, clockFrom);
}

void SynthEngine::exitArpeggiator()
{
    if (arpSoundingNote >= 0)
    {
        addNoteOff (blockEvents, arpSoundingNote, 0);
        arpSoundingNote = -1;
    }
    arpGateCountdown = numArpNotes = numArpKeysDown = arpSequenceLength = 0;
    arpWasOn = false;

    // Keys still down sound at once as played notes.
    for (int32_t i = 0; i < numHeldNotes; ++i)
        addNoteOn (blockEvents, heldNotes[(size_t) i], heldVelocities[(size_t) i], 0);
}

void SynthEngine::runLatchFilter (const juce::MidiBuffer& midi, int heldBeforePrePass)
{
    int keysDown = heldBeforePrePass;
    for (const auto meta : midi)
    {
        const auto* d = meta.data;
        if (isNoteOn (d, meta.numBytes))
        {
            // A fresh press with no key down ends the notes left ringing.
            if (keysDown == 0)
                addAllNotesOff (blockEvents, meta.samplePosition);
            blockEvents.addEvent (d, meta.numBytes, meta.samplePosition);
            ++keysDown;
        }
        else if (isNoteOff (d, meta.numBytes))
        {
            keysDown = std::max (0, keysDown - 1);
        }
        else
        {
            blockEvents.addEvent (d, meta.numBytes, meta.samplePosition);
        }
    }
    latchWasOn = true;
}

void SynthEngine::exitLatch()
{
    // With keys still down the ringing notes belong to them and go on sounding.
    if (latchWasOn && numHeldNotes == 0)
        addAllNotesOff (blockEvents, 0);
    latchWasOn = false;
}

void SynthEngine::arpAddNote (int note, float velocity)
{
    // With latch, a fresh press replaces the latched pattern.
    if (blockSettings.arpLatch && numArpKeysDown == 0)
        numArpNotes = 0;

    if (indexOf (arpKeysDown, numArpKeysDown, note) < 0 && numArpKeysDown < maxHeldKeys)
        arpKeysDown[(size_t) numArpKeysDown++] = note;

    int index = -1;
    for (int32_t i = 0; i < numArpNotes && index < 0; ++i)
        if (arpNotes[(size_t) i].note == note)
            index = i;

    if (index >= 0)
        arpNotes[(size_t) index].velocity = velocity;
    else if (numArpNotes < maxHeldKeys)
        arpNotes[(size_t) numArpNotes++] = { note, velocity };
    else
        return;

    rebuildArpSequence();
}

void SynthEngine::arpRemoveNote (int note)
{
    if (const int key = indexOf (arpKeysDown, numArpKeysDown, note); key >= 0)
        removeAt (arpKeysDown, numArpKeysDown, key);

    if (blockSettings.arpLatch)
        return;

    for (int32_t i = 0; i < numArpNotes; ++i)
    {
        if (arpNotes[(size_t) i].note == note)
        {
            removeAt (arpNotes, numArpNotes, i);
            break;
        }
    }
    rebuildArpSequence();
}

void SynthEngine::rebuildArpSequence()
{
    arpSequenceLength = 0;
    if (numArpNotes <= 0)
        return;

    const int32_t mode = blockSettings.arpMode;
    const int n = std::min (numArpNotes, (int32_t) maxHeldKeys);

    std::array<ArpNote, maxHeldKeys> order;
    std::copy (arpNotes.begin(), arpNotes.begin() + n, order.begin());
    if (mode != arpRandom && mode != arpPlayed)
        std::sort (order.begin(), order.begin() + n, arpNoteLess);

    const int octaves = juce::jlimit (1, 4, (int) blockSettings.arpOctaves);
    const bool descending = mode == arpDown || mode == arpDownUp;

    for (int o = 0; o < octaves; ++o)
    {
        const int shift = 12 * (descending ? octaves - 1 - o : o);
        for (int k = 0; k < n; ++k)
        {
            const auto& entry = order[(size_t) (descending ? n - 1 - k : k)];
            const int32_t note = entry.note + shift;
            if (note > 127 || arpSequenceLength >= maxArpSteps)
                continue;
            arpSequence[(size_t) arpSequenceLength] = note;
            arpSequenceVelocities[(size_t) arpSequenceLength] = entry.velocity;
            ++arpSequenceLength;
        }
    }

    if (arpStepIndex >= arpSequenceLength)
        arpStepIndex = 0;
}

void SynthEngine::arpStep (juce::MidiBuffer& events, int position)
{
    const int32_t length = arpSequenceLength;
    if (length <= 0)
        return;

    arpNoteOff (events, position);

    int32_t index = 0;
    switch (blockSettings.arpMode)
    {
        case arpUpDown:
        case arpDownUp:
        {
            // Bounce without repeating the ends: 0 1 2 3 2 1 0 1 ...
            index = juce::jlimit (0, length - 1, arpStepIndex);
            if (length > 1)
            {
                int32_t next = arpStepIndex + arpDirection;
                if (next >= length)
                {
                    arpDirection = -1;
                    next = length - 2;
                }
                if (next < 0)
                {
                    arpDirection = 1;
                    next = 1;
                }
                arpStepIndex = next;
            }
            break;
        }
        case arpRandom:
            index = random.nextInt (length);
            break;
        default:
            index = arpStepIndex % length;
            arpStepIndex = (arpStepIndex + 1) % length;
            break;
    }

    arpSoundingNote = arpSequence[(size_t) index];
    addNoteOn (events, arpSoundingNote, arpSequenceVelocities[(size_t) index], position);
}

void SynthEngine::arpNoteOff (juce::MidiBuffer& events, int position)
{
    if (arpSoundingNote >= 0)
    {
        addNoteOff (events, arpSoundingNote, position);
        arpSoundingNote = -1;
    }
    arpGateCountdown = 0;
}

void SynthEngine::runArpClock (juce::MidiBuffer& events, int numSamples, int firstSample)
{
    const auto& s = blockSettings;
    const double stepBeats = vw::arpRateBeats[(size_t) juce::jlimit (0, vw::numArpRates - 1, (int) s.arpRate)];
    const double beatsPerSample = arpTempoBpm (s) / 60.0 / sampleRate;
    // At the slowest tempo a step is some million samples; the limit keeps it an int.
    const int stepSamples = (int) juce::jlimit (1.0, 1.0e9, stepBeats / beatsPerSample);
    const int gateSamples = gateSamplesFor (s.arpGate, stepSamples);
    const bool hostLocked = s.arpTempo < tempoknob::minOwnBpm && s.hasHostPpq && s.hostPlaying && hasHostTempo (s)
                            && hosttransport::isUsablePosition (s.hostPpq);

    // The phase is a running sum, which rounds a hair short of whole steps (120 BPM
    // at 48 kHz would land on sample 12001). The same tolerance as the host-locked
    // step number keeps steps on the sample where they fall in exact arithmetic.
    const double dueBeats = stepBeats * (1.0 - stepTolerance);

    if (arpRestart)
    {
        arpRestart = false;
        // One sample short of a full step, so the first free-running sample completes it.
        arpPhase = std::max (0.0, stepBeats - beatsPerSample);
        arpLastHostStep = -1;
        arpStepIndex = 0;
        arpDirection = 1;
    }

    // Before firstSample the pattern has just ended: nothing sounds and no step is due.
    for (int i = std::max (0, firstSample); i < numSamples; ++i)
    {
        bool due = false;
        if (hostLocked)
        {
            const auto step = hostStepNumber ((double) i * beatsPerSample + s.hostPpq, stepBeats);
            if (step != arpLastHostStep)
            {
                arpLastHostStep = step;
                due = true;
            }
        }
        else
        {
            arpPhase += beatsPerSample;
            if (arpPhase >= dueBeats)
            {
                arpPhase -= stepBeats;
                due = true;
            }
        }

        if (due)
        {
            arpStep (events, i);
            arpGateCountdown = gateSamples;
        }
        else if (arpGateCountdown > 0 && --arpGateCountdown == 0 && arpSoundingNote >= 0)
        {
            addNoteOff (events, arpSoundingNote, i);
            arpSoundingNote = -1;
        }
    }
}

#include "SynthEngine.h"

#include "Oscillators.h"

#include <algorithm>
#include <cmath>

namespace
{
// Glide settings at or below this count as off.
constexpr float glideOffThreshold = 0.001f;

// Per-sample share of the remaining distance: a time constant of 20 ms plus
// up to 330 ms more at full glide.
float glideCoefficient (float glide, double sampleRate)
{
    const float fs = (float) sampleRate;
    return 1.0f - std::exp (-1.0f / ((glide * 0.33f + 0.02f) * fs));
}

double intervalRatio (int interval) { return std::exp2 ((double) interval / 12.0); }

// A lower note of the chord now being started: untouched since allocateVoice set it up.
bool isEarlierNoteOfSameChord (const SynthVoice& v, int note, int chordIndex)
{
    return v.active && v.keyHeld && v.note == note && v.chordIndex < chordIndex && v.envStage == envAttack
           && v.envLevel == 0.0f && v.noteTime == 0.0;
}

int pickVoice (const std::array<SynthVoice, SynthEngine::numVoices>& voices, int note, int chordIndex)
{
    for (int i = 0; i < SynthEngine::numVoices; ++i)
        if (! voices[(size_t) i].active)
            return i;

    // All busy: a releasing voice always goes before a sounding one, quietest first.
    // A voice just started scores lowest of the sounding ones, so the chord's own
    // lower notes are passed over, or a full pool would keep only its top note.
    int best = -1;
    float bestScore = 0.0f;
    for (int i = 0; i < SynthEngine::numVoices; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (isEarlierNoteOfSameChord (v, note, chordIndex))
            continue;
        const float score = (v.envStage == envRelease ? 0.0f : 10.0f) + v.envLevel;
        if (best < 0 || score < bestScore)
        {
            best = i;
            bestScore = score;
        }
    }
    return best < 0 ? 0 : best;
}
} // namespace

void SynthEngine::startChordNote (int note, float velocity)
{
    const auto& row = vw::chordIntervals[(size_t) juce::jlimit (0, vw::numChords - 1, (int) blockSettings.chord)];

    std::array<int32_t, vw::maxChordNotes> intervals {};
    int n = 0;
    for (const auto interval : row)
        if (interval != vw::noInterval)
            intervals[(size_t) n++] = interval;

    for (int i = 0; i < n; ++i)
        allocateVoice (note, intervals[(size_t) i], i, n, velocity);

    // Set only now, so every note of the chord glides from the same previous key.
    lastNoteHz = osc::midiNoteToHz ((double) note);
}

void SynthEngine::allocateVoice (int note, int interval, int chordIndex, int chordSize, float velocity)
{
    auto& v = voices[(size_t) pickVoice (voices, note, chordIndex)];
    v = SynthVoice {}; // a stolen voice stops dead

    v.active = true;
    v.keyHeld = true;
    v.note = note;
    v.chordIndex = chordIndex;
    v.interval = interval;
    v.velocity = velocity;

    const double strum = juce::jlimit (0.0, 1.0, (double) blockSettings.strum);
    v.startDelay = (int32_t) (strum * (double) chordIndex * 0.12 * sampleRate);

    // The jitter draw comes first, then the eight phases: the draw order is part
    // of what makes a run repeatable from a given seed.
    const float r = random.nextFloat();
    const float spread = ((float) chordIndex - (float) (chordSize - 1) * 0.5f) * 0.14f;
    v.pan = juce::jlimit (-0.6f, 0.6f, spread + (r - 0.5f) * 0.24f);

    for (size_t k = 0; k < 4; ++k)
    {
        v.oscPhase[k] = (double) random.nextFloat();
        v.fmPhase[k] = (double) random.nextFloat();
    }
    v.fmEnvelope.fill (1.0f);

    const double ratio = intervalRatio (interval);
    v.targetHz = osc::midiNoteToHz ((double) note) * ratio;
    const float glide = blockSettings.glide;
    if (glide > glideOffThreshold)
    {
        v.currentHz = lastNoteHz * ratio;
        v.glideCoeff = glideCoefficient (glide, sampleRate);
    }
    else
    {
        v.currentHz = v.targetHz;
        v.glideCoeff = 1.0f;
    }

    v.chordGain = 1.0f / std::pow ((float) std::max (chordSize, 1), 0.7f);
}

void SynthEngine::glideHeldVoicesTo (int note)
{
    const double keyHz = osc::midiNoteToHz ((double) note);
    const float glide = blockSettings.glide;

    for (auto& v : voices)
    {
        if (! (v.active && v.keyHeld))
            continue;

        v.note = note;
        v.targetHz = keyHz * intervalRatio (v.interval);
        if (glide > glideOffThreshold)
        {
            v.glideCoeff = glideCoefficient (glide, sampleRate);
        }
        else
        {
            v.currentHz = v.targetHz;
            v.glideCoeff = 1.0f;
        }
    }

    lastNoteHz = keyHz;
}

void SynthEngine::releaseNote (int note)
{
    for (auto& v : voices)
    {
        if (! (v.active && v.keyHeld && v.note == note))
            continue;

        v.keyHeld = false;
        if (sustainPedalDown)
            v.sustained = true;
        else
            v.envStage = envRelease;
    }
}

void SynthEngine::releaseAllVoices()
{
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        v.keyHeld = false;
        v.sustained = false;
        v.envStage = envRelease;
    }
}

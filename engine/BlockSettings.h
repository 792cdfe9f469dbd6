#pragma once

#include "Sound.h"

#include <cstdint>

// What a host's transport may say. A tempo or position outside these bounds (0, negative,
// not a number, infinite, or so large that step numbers overflow) counts as not given.
namespace hosttransport
{
constexpr double minBpm = 1.0;
constexpr double maxBpm = 100000.0;
constexpr double maxPpq = 1.0e12;

inline bool isUsableTempo (double bpm) noexcept { return bpm >= minBpm && bpm <= maxBpm; }
inline bool isUsablePosition (double ppq) noexcept { return ppq > -maxPpq && ppq < maxPpq; }
} // namespace hosttransport

// The arpeggiator's and the echo's tempo knobs. Below minOwnBpm a knob shows "SYNC" and
// the tempo comes from elsewhere: the host's, or fallbackBpm when it gives none.
namespace tempoknob
{
constexpr float minOwnBpm = 40.0f;
constexpr float fallbackBpm = 100.0f;

// False for a value that is not a number, which also counts as SYNC.
inline bool isOwnTempo (float bpm) noexcept { return bpm >= minOwnBpm; }
} // namespace tempoknob

// Everything the engine needs for one block, built fresh by the processor for every
// block and copied whole into the engine. Percent knobs arrive as 0..1.
struct BlockSettings
{
    int32_t soundIndex = 0;
    int32_t chord = 0;
    vw::Sound sound {};

    float color = 0.5f, tone = 0.6f, reso = 0.15f;
    float attack = 0.01f, release = 1.0f; // seconds
    float glide = 0.0f;
    float vibrato = 0.0f;
    float strum = 0.0f;
    float crush = 0.0f, tape = 0.0f, chorus = 0.0f, dust = 0.0f, echo = 0.0f, haze = 0.0f;
    float width = 0.8f, level = 0.6f;

    int32_t voiceMode = 0; // 0 POLY, 1 MONO, 2 LEGATO
    bool arpOn = false;
    int32_t arpMode = 0; // 0 UP, 1 DOWN, 2 UP-DN, 3 DN-UP, 4 RANDOM, 5 PLAYED
    int32_t arpRate = 1;
    int32_t arpOctaves = 1;
    float arpGate = 0.6f;
    bool arpLatch = false;
    float arpTempo = 39.0f;  // below tempoknob::minOwnBpm: follow the host
    float echoTempo = 39.0f; // below tempoknob::minOwnBpm: arpTempo, else the host

    float guiPitchWheel = 0.0f;
    float guiModWheel = 0.0f;

    float hostBpm = 0.0f; // 0: no usable host tempo
    double hostPpq = 0.0;
    bool hasHostPpq = false;
    bool hostPlaying = false;
};

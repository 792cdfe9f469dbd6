#pragma once

#include <array>
#include <cstdint>

// One voice of the engine's pool: started by the allocator, played by the renderer.
struct SynthVoice
{
    bool active = false;
    bool keyHeld = false;
    bool sustained = false;
    int32_t note = -1;
    int32_t chordIndex = 0;
    int32_t interval = 0;
    float chordGain = 1.0f;
    float velocity = 1.0f;
    int32_t startDelay = 0; // samples (strum)
    std::array<double, 4> oscPhase {};
    std::array<double, 4> fmPhase {};
    std::array<float, 4> fmEnvelope {};
    double currentHz = 220.0;
    double targetHz = 220.0;
    float glideCoeff = 1.0f;
    int32_t envStage = 0; // 0 attack, 1 decay, 2 sustain, 3 release
    float envLevel = 0.0f;
    float blipEnvelope = 1.0f;
    double noteTime = 0.0;
    double vibratoPhase = 0.0;
    float pan = 0.0f;
    std::array<float, 2> filterState {};
    float filterG = 0.1f;
    float filterK = 1.7f;
};

enum EnvStage : int32_t
{
    envAttack = 0,
    envDecay = 1,
    envSustain = 2,
    envRelease = 3
};

#pragma once

#include <array>
#include <cstdint>

// The factory sound records and their tables. Compiled-in constant data: nothing
// changes them at run time, and a sound's index in factorySounds is its identity.
namespace vw
{
enum Wave : int32_t
{
    OFF = 0,
    SINE = 1,
    SAW = 2,
    SQUARE = 3,
    TRI = 4,
    NOISE = 5,
    TRISAW = 6
};

struct Oscillator
{
    int32_t wave = OFF;
    float ratio = 1.0f;
    float detune = 0.0f;     // cents
    float level = 0.0f;
    float fmRatio = 0.0f;
    float fmIndex = 0.0f;
    float fmDecay = 0.5f;    // seconds
    float pulseWidth = 0.5f; // SQUARE width, TRISAW slope point
};

constexpr int numOscillators = 4;
constexpr int numKnobs = 16;

struct Sound
{
    const char* name = nullptr;
    int32_t category = 0;
    std::array<Oscillator, numOscillators> osc {};
    float decay = 1.0f;
    float sustain = 1.0f;
    float blip = 0.0f;
    float blipDecay = 0.1f;
    float colorToFm = 1.0f;
    float colorToDetune = 0.0f;
    // In knob order: color tone reso attack release glide vibrato strum
    // crush tape chorus dust echo haze width level (percent, attack/release in s).
    std::array<float, numKnobs> knobDefaults {};
    int32_t chord = 0;
    float trim = 1.0f;
};

struct SoundCategory
{
    const char* name;
    int32_t first;
    int32_t count;
};

struct SoundParamSpec
{
    const char* id;
    const char* name;
    const char* label;
    float minValue;
    float maxValue;
    float defaultValue;
    float skew;
    int32_t oscIndex; // 0..3 for an oscillator field, -1 for a voice field
    bool isChoice;
    float (*getter) (const Sound&);
    void (*setter) (Sound&, float);
};

constexpr int numFactorySounds = 57;
constexpr int numCategories = 8;
constexpr int numChords = 8;
constexpr int maxChordNotes = 5;
constexpr int32_t noInterval = -128; // marks an unused chord slot
constexpr int numArpRates = 6;
constexpr int numSoundParams = 39;
constexpr int defaultSoundIndex = 4;

extern const std::array<Sound, numFactorySounds> factorySounds;
extern const std::array<SoundCategory, numCategories> soundCategories;
extern const std::array<std::array<int32_t, maxChordNotes>, numChords> chordIntervals;
extern const std::array<const char*, numChords> chordNames;
extern const std::array<const char*, 7> waveNames;
extern const std::array<float, numFactorySounds> soundTrimTable;
extern const std::array<double, numArpRates> arpRateBeats;
extern const std::array<SoundParamSpec, numSoundParams> soundParamSpecs;
} // namespace vw

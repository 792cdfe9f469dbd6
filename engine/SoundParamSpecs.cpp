/*
 * Builds the table that exposes a sound's fields as numbered, ranged parameters: eight rows for
 * each of the four oscillators, then seven voice rows, 39 in all to fill numSoundParams. Each row
 * carries its range, default, skew, owning oscillator (or -1) and a getter and setter that read
 * and write one field of a Sound. The accessors are template instances over a member pointer, so
 * each is a plain function with no captured state and fits the function-pointer fields.
 */
#include "Sound.h"

#include <cmath>

namespace vw
{
namespace
{
    // The oscillator index and the member are template arguments, so every row gets its own
    // function that reaches straight into s.osc[k].
    template <int k, float Oscillator::*field>
    float getOsc (const Sound& s) { return s.osc[k].*field; }

    template <int k, float Oscillator::*field>
    void setOsc (Sound& s, float v) { s.osc[k].*field = v; }

    // The wave is stored as an integer, so it is read back as a whole-numbered float in 0..6.
    template <int k>
    float getWave (const Sound& s) { return (float) s.osc[k].wave; }

    // Choice values are rounded half up and kept inside the wave list.
    template <int k>
    void setWave (Sound& s, float v)
    {
        // Adding 0.5 and truncating rounds to nearest for values from zero up: 2.5 gives 3 and
        // 2.49 gives 2.
        const auto rounded = std::trunc (v + 0.5f);
        // Out-of-range values clamp to OFF or TRISAW: -3 gives 0 and 9.7 gives 6.
        s.osc[k].wave = rounded < 0.0f ? 0 : (rounded > 6.0f ? 6 : (int32_t) rounded);
    }

    // Voice rows use the same scheme with a member of Sound itself.
    template <float Sound::*field>
    float getVoice (const Sound& s) { return s.*field; }

    template <float Sound::*field>
    void setVoice (Sound& s, float v) { s.*field = v; }

// The id is built from the second argument and the display name from the first, so TALVO_OSC_ROWS
// (0, 1) gives the id "o1wave" and the name "Osc 0 Wave". Only the wave row is a choice.
#define TALVO_OSC_ROWS(k, n)                                                                                               \
    SoundParamSpec { "o" #n "wave", "Osc " #k " Wave", "WAVE", 0.0f, 6.0f, 0.0f, 1.0f, k, true, getWave<k>, setWave<k> }, \
    SoundParamSpec { "o" #n "ratio", "Osc " #k " Ratio", "RATIO", 0.25f, 16.0f, 1.0f, 0.35f, k, false,                    \
                     getOsc<k, &Oscillator::ratio>, setOsc<k, &Oscillator::ratio> },                                      \
    SoundParamSpec { "o" #n "det", "Osc " #k " Detune", "DETUNE", -50.0f, 50.0f, 0.0f, 1.0f, k, false,                    \
                     getOsc<k, &Oscillator::detune>, setOsc<k, &Oscillator::detune> },                                    \
    SoundParamSpec { "o" #n "lvl", "Osc " #k " Level", "LEVEL", 0.0f, 1.0f, 0.0f, 1.0f, k, false,                         \
                     getOsc<k, &Oscillator::level>, setOsc<k, &Oscillator::level> },                                      \
    SoundParamSpec { "o" #n "pw", "Osc " #k " Pulse", "PULSE", 0.05f, 0.95f, 0.5f, 1.0f, k, false,                        \
                     getOsc<k, &Oscillator::pulseWidth>, setOsc<k, &Oscillator::pulseWidth> },                            \
    SoundParamSpec { "o" #n "fmr", "Osc " #k " FM Ratio", "FM RATIO", 0.0f, 16.0f, 0.0f, 0.4f, k, false,                  \
                     getOsc<k, &Oscillator::fmRatio>, setOsc<k, &Oscillator::fmRatio> },                                  \
    SoundParamSpec { "o" #n "fmi", "Osc " #k " FM Index", "FM INDEX", 0.0f, 8.0f, 0.0f, 0.5f, k, false,                   \
                     getOsc<k, &Oscillator::fmIndex>, setOsc<k, &Oscillator::fmIndex> },                                  \
    SoundParamSpec { "o" #n "fmd", "Osc " #k " FM Decay", "FM DECAY", 0.01f, 5.0f, 0.5f, 0.35f, k, false,                 \
                     getOsc<k, &Oscillator::fmDecay>, setOsc<k, &Oscillator::fmDecay> }
} // namespace

// Rows 0 to 31 are the oscillators in order, eight per oscillator, and rows 32 to 38 are the voice
// fields.
const std::array<SoundParamSpec, numSoundParams> soundParamSpecs { {
    TALVO_OSC_ROWS (0, 1),
    TALVO_OSC_ROWS (1, 2),
    TALVO_OSC_ROWS (2, 3),
    TALVO_OSC_ROWS (3, 4),
    { "vdecay", "Voice Decay", "DECAY", 0.01f, 10.0f, 1.0f, 0.35f, -1, false, getVoice<&Sound::decay>, setVoice<&Sound::decay> },
    { "vsus", "Voice Sustain", "SUSTAIN", 0.0f, 1.0f, 1.0f, 1.0f, -1, false, getVoice<&Sound::sustain>, setVoice<&Sound::sustain> },
    { "vblip", "Filter Blip", "BLIP", 0.0f, 1.0f, 0.0f, 1.0f, -1, false, getVoice<&Sound::blip>, setVoice<&Sound::blip> },
    { "vblipd", "Blip Decay", "BLIP DEC", 0.01f, 1.0f, 0.1f, 0.5f, -1, false, getVoice<&Sound::blipDecay>, setVoice<&Sound::blipDecay> },
    { "vcolfm", "Color to FM", "COL>FM", 0.0f, 3.0f, 1.0f, 1.0f, -1, false, getVoice<&Sound::colorToFm>, setVoice<&Sound::colorToFm> },
    { "vcoldet", "Color to Det", "COL>DET", 0.0f, 3.0f, 0.0f, 1.0f, -1, false, getVoice<&Sound::colorToDetune>, setVoice<&Sound::colorToDetune> },
    { "vtrim", "Sound Trim", "TRIM", 0.05f, 6.0f, 1.0f, 0.4f, -1, false, getVoice<&Sound::trim>, setVoice<&Sound::trim> },
} };

#undef TALVO_OSC_ROWS
} // namespace vw

#pragma once

#include "Sound.h"
#include "SynthVoice.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// What the voice renderer's stages share: the window length, the per-sample control
// values of a window, and the oscillator bank of a call.
namespace voicerun
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

// Voices are rendered in windows of up to this many samples, one stage at a time:
// control values first, then each oscillator in a loop of its own, then the filters
// of a few voices side by side with the output. The working buffers live on the stack.
constexpr int runLength = 64;

inline double clamp01 (double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
inline float clamp01 (float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The wave code of an oscillator resolved once per call; a sine with FM is its own kind.
enum class Shape
{
    sine,
    fmSine,
    saw,
    square,
    triangle,
    triSaw,
    noise,
    unknown
};

// What one oscillator of the sound does during a whole call.
struct OscillatorSetup
{
    Shape shape = Shape::unknown;
    int32_t slot = 0;            // index into the voice's phase and envelope arrays
    float level = 0.0f;
    double incrementPerHz = 0.0; // detune factor x ratio / fs: dt = incrementPerHz x frequency
    double fmRatio = 0.0;
    float fmIndex = 0.0f;        // peak index already raised by the color knob
    double pulseWidth = 0.5;
};

// The audible oscillators only: off and zero-level ones cost nothing and keep their phase.
struct OscillatorBank
{
    std::array<OscillatorSetup, vw::numOscillators> osc {};
    int numLive = 0;
    int numNoise = 0;
};

OscillatorBank makeOscillatorBank (const vw::Sound& sound, float color, double sampleRate);

// Per-sample values of one run of a voice that its oscillators read, filled by the control stage.
struct RunControl
{
    std::array<double, runLength> frequency;
    std::array<std::array<float, vw::numOscillators>, runLength> fmEnvelope;
};

// One sample of every oscillator of a voice: the general path, kept as the reference
// the run loops must match.
float renderBank (const OscillatorBank& bank, SynthVoice& voice, double frequency, juce::Random& random);

// The oscillators of one voice over a run of length samples, summed into x.
void renderBankRun (const OscillatorBank& bank, SynthVoice& voice, const RunControl& c, int length,
                    juce::Random& random, float* x);
} // namespace voicerun

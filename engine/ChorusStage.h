#pragma once

#include "DelayLines.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The chorus stage: the framework's dsp::Chorus as the engine uses it (feedback 0,
// linear mixing), with the same oscillator phase, smoothing, delay interpolation and
// mix arithmetic; its sines are taken four at a time (within two units in the last
// place of the library's), and the delay is read four samples at a time. At a mix of
// 0 it only keeps its delay and oscillator running, since the output is then the
// input itself; silence in, with silence all through the delay, stays silence.
// The chorus oscillator's phase after n steps of increment from phase (0..2 pi),
// wrapped at 2 pi, as n float additions one after the other give it, to the bit; the
// phase before each step goes to phasesBefore unless it is null. Where the sums keep
// one rounding grid, a run of steps is one exact multiplication.
float steppedPhase (float phase, float increment, int n, float* phasesBefore) noexcept;

class ChorusStage
{
public:
    ChorusStage();

    // Allocates, so never on the audio thread.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset();

    void setRate (float hz);
    void setDepth (float depth);
    void setCentreDelay (float ms);
    void setFeedback (float) {} // the engine's chorus has none
    void setMix (float mix);

    void process (float* left, float* right, int numSamples) noexcept;

private:
    void update();
    void advanceOscillator (float* values, int n) noexcept; // values may be null: phase only

    double sampleRate = 44100.0;
    float rate = 1.0f, depth = 0.25f, mix = 0.5f, centreDelay = 7.0f;

    // The framework's oscillator: a phase in 0..2 pi, smoothed frequency, std::sin.
    float phase = 0.0f;
    juce::SmoothedValue<float> frequency { 440.0f };
    juce::SmoothedValue<float> oscVolume, dryVolume, wetVolume;

    StereoDelay delay;

    static constexpr int maxChunk = 256;
    std::array<float, maxChunk> delayTimes {}, wetLeft {}, wetRight {};
};

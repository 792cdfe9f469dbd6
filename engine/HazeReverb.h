#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

// The haze stage's reverb: the framework's Reverb (eight parallel combs and four
// series all-passes per channel, the same tunings, smoothing and scaling; without its
// undenormalising roundings, which leaves the output within some 1e-7 of the
// framework's), arranged for speed. The
// combs of both channels run four at a time in vector lanes, and every delay is
// read in contiguous pieces instead of wrapping its index sample by sample.
class HazeReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    HazeReverb();

    // Sizes the delays; allocates, so never on the audio thread.
    void setSampleRate (double sampleRate);
    void setParameters (const Parameters& p);
    void reset();
    void processStereo (float* left, float* right, int numSamples) noexcept;

    // True when the wet gains have settled at 0: nothing of the combs and all-passes
    // reaches the output, which is the dry gain times the input.
    bool isDryOnly() const noexcept;

    // What processStereo gives while isDryOnly(), without running the reverb: its
    // tank is emptied once instead, so a haze turned up again starts from silence
    // rather than from a tail held since the knob went down.
    void processDryOnly (float* left, float* right, int numSamples) noexcept;

    static constexpr int numCombs = 8, numAllPasses = 4;

private:
    // One delay of fixed length, read and written at the same index: a FIFO. Its
    // buffer runs on past the end by a piece, so a piece that crosses the end is one
    // contiguous span: open() copies the ring's start after its end, close() copies
    // what the piece wrote there back to the start and moves on.
    struct Delay
    {
        std::vector<float> data; // length, then room for a piece
        int length = 1, index = 0;
        int size() const { return length; }
        void resize (int newLength, int room)
        {
            length = newLength;
            data.assign ((size_t) (length + room), 0.0f);
            index = 0;
        }
        float* open (int n) noexcept
        {
            if (const int over = index + n - length; over > 0)
                std::copy (data.data(), data.data() + over, data.data() + length);
            return data.data() + index;
        }
        void close (int n) noexcept
        {
            index += n;
            if (index >= length)
            {
                index -= length;
                std::copy (data.data() + length, data.data() + length + index, data.data());
            }
        }
    };

    void processCombs (const float* input, int numSamples) noexcept;
    void processCombsSmoothing (const float* input, int numSamples) noexcept;
    void processAllPasses (std::array<Delay, numAllPasses>& chain, float* samples, int numSamples) noexcept;

    // Combs in lane order: left 0..7, then right 0..7.
    std::array<Delay, 2 * numCombs> combs;
    std::array<float, 2 * numCombs> combLast {};
    std::array<std::array<Delay, numAllPasses>, 2> allPasses;
    int pieceLength = 1; // no longer than any comb or all-pass, in whole fours where it can
    bool empty = true; // every comb, all-pass and comb filter state is zero

    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
    float gain = 0.015f;
    Parameters parameters;

    // Working buffers of one piece.
    static constexpr int maxChunk = 256;
    std::array<float, maxChunk> inputChunk {}, outLeft {}, outRight {};
};

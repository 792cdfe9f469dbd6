#include "HazeReverb.h"

#include <xsimd/xsimd.hpp>

#include <algorithm>
#include <cstring>

namespace
{
using Batch = xsimd::batch<float, xsimd::sse2>;
using Lanes = xsimd::batch<double, xsimd::sse2>;

// Rows a, b, c, d of four values become the four columns.
inline void transpose (Batch& a, Batch& b, Batch& c, Batch& d)
{
    const auto ab0 = xsimd::bitwise_cast<Lanes> (xsimd::zip_lo (a, b)); // a0 b0 a1 b1
    const auto ab1 = xsimd::bitwise_cast<Lanes> (xsimd::zip_hi (a, b)); // a2 b2 a3 b3
    const auto cd0 = xsimd::bitwise_cast<Lanes> (xsimd::zip_lo (c, d));
    const auto cd1 = xsimd::bitwise_cast<Lanes> (xsimd::zip_hi (c, d));
    a = xsimd::bitwise_cast<Batch> (xsimd::zip_lo (ab0, cd0));
    b = xsimd::bitwise_cast<Batch> (xsimd::zip_hi (ab0, cd0));
    c = xsimd::bitwise_cast<Batch> (xsimd::zip_lo (ab1, cd1));
    d = xsimd::bitwise_cast<Batch> (xsimd::zip_hi (ab1, cd1));
}

// The framework's comb: read the delayed sample, one-pole low-pass it into the
// feedback, write input plus feedback; returns the delayed sample.
inline float combStep (float& last, float* cell, float input, float damp, float keep, float feedback)
{
    const float output = *cell;
    last = output * keep + last * damp;
    *cell = input + last * feedback;
    return output;
}
} // namespace

HazeReverb::HazeReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void HazeReverb::setSampleRate (double sampleRate)
{
    // The framework's tunings at 44.1 kHz, the right channel spread by 23 samples.
    static const short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    static const short allPassTunings[] = { 556, 441, 341, 225 };
    const int stereoSpread = 23;
    const int rate = (int) sampleRate;

    const auto size = [] (Delay& d, int length) { d.resize (std::max (1, length), maxChunk); };
    for (int i = 0; i < numCombs; ++i)
    {
        size (combs[(size_t) i], (rate * combTunings[i]) / 44100);
        size (combs[(size_t) (numCombs + i)], (rate * (combTunings[i] + stereoSpread)) / 44100);
    }
    for (int i = 0; i < numAllPasses; ++i)
    {
        size (allPasses[0][(size_t) i], (rate * allPassTunings[i]) / 44100);
        size (allPasses[1][(size_t) i], (rate * (allPassTunings[i] + stereoSpread)) / 44100);
    }
    // Pieces in whole fours keep every loop on its vectors; no piece is longer than a
    // delay, so none reads what it writes.
    int shortest = maxChunk;
    for (const auto& c : combs)
        shortest = std::min (shortest, c.size());
    for (const auto& channel : allPasses)
        for (const auto& a : channel)
            shortest = std::min (shortest, a.size());
    pieceLength = shortest >= 4 ? shortest & ~3 : shortest;
    combLast.fill (0.0f);

    const double smoothTime = 0.01;
    damping.reset (sampleRate, smoothTime);
    feedback.reset (sampleRate, smoothTime);
    dryGain.reset (sampleRate, smoothTime);
    wetGain1.reset (sampleRate, smoothTime);
    wetGain2.reset (sampleRate, smoothTime);
}

void HazeReverb::setParameters (const Parameters& p)
{
    const float wetScaleFactor = 3.0f;
    const float dryScaleFactor = 2.0f;
    const float wet = p.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (p.dryLevel * dryScaleFactor);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + p.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - p.width));

    const bool frozen = p.freezeMode >= 0.5f;
    gain = frozen ? 0.0f : 0.015f;
    parameters = p;
    damping.setTargetValue (frozen ? 0.0f : p.damping * 0.4f);
    feedback.setTargetValue (frozen ? 1.0f : p.roomSize * 0.28f + 0.7f);
}

void HazeReverb::reset()
{
    empty = true;
    for (auto& c : combs)
        std::fill (c.data.begin(), c.data.end(), 0.0f);
    combLast.fill (0.0f);
    for (auto& channel : allPasses)
        for (auto& a : channel)
            std::fill (a.data.begin(), a.data.end(), 0.0f);
}

// Combs with steady damping and feedback. Every comb is at least as long as the
// piece, so the piece reads only samples written before it: each comb's delayed samples are
// summed straight from its buffer, and the recursions run four combs to a vector.
void HazeReverb::processCombs (const float* input, int n) noexcept
{
    const float damp = damping.getNextValue();
    const float keep = 1.0f - damp;
    const float fb = feedback.getNextValue();

    std::array<float*, 2 * numCombs> cell {};
    for (size_t j = 0; j < cell.size(); ++j)
        cell[j] = combs[j].open (n);

    // The delayed samples past the last whole four, added in comb order as the
    // framework adds them (the whole fours are added in the recursion loop).
    const int whole = n & ~3;
    for (int i = whole; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        for (size_t j = 0; j < numCombs; ++j)
        {
            l += cell[j][i];
            r += cell[numCombs + j][i];
        }
        outLeft[(size_t) i] = l;
        outRight[(size_t) i] = r;
    }

    // The recursions, a channel's two groups of four combs side by side: each group's
    // chain is one sample after the other, so two of them keep the vector unit busy.
    // The channel's delayed samples are added on the way, in comb order.
    const Batch vDamp (damp), vKeep (keep), vFb (fb);
    for (size_t g = 0; g < 2 * numCombs; g += numCombs)
    {
        float* c[numCombs];
        for (size_t k = 0; k < numCombs; ++k)
            c[k] = cell[g + k];
        float* out = g == 0 ? outLeft.data() : outRight.data();
        auto lastA = Batch::load_unaligned (combLast.data() + g);
        auto lastB = Batch::load_unaligned (combLast.data() + g + 4);
        for (int i = 0; i < whole; i += 4)
        {
            // Four samples of four combs, turned so that a vector is one sample.
            auto a0 = Batch::load_unaligned (c[0] + i), a1 = Batch::load_unaligned (c[1] + i);
            auto a2 = Batch::load_unaligned (c[2] + i), a3 = Batch::load_unaligned (c[3] + i);
            auto b0 = Batch::load_unaligned (c[4] + i), b1 = Batch::load_unaligned (c[5] + i);
            auto b2 = Batch::load_unaligned (c[6] + i), b3 = Batch::load_unaligned (c[7] + i);
            (((((((Batch (0.0f) + a0) + a1) + a2) + a3) + b0) + b1) + b2 + b3).store_unaligned (out + i);
            // Only the low-pass runs one sample after the other; its input gain and the
            // feedback into the comb are taken on the combs' own rows.
            a0 *= vKeep, a1 *= vKeep, a2 *= vKeep, a3 *= vKeep;
            b0 *= vKeep, b1 *= vKeep, b2 *= vKeep, b3 *= vKeep;
            transpose (a0, a1, a2, a3);
            transpose (b0, b1, b2, b3);
            const auto step = [&] (Batch& a, Batch& b) {
                lastA = a + lastA * vDamp;
                lastB = b + lastB * vDamp;
                a = lastA;
                b = lastB;
            };
            step (a0, b0);
            step (a1, b1);
            step (a2, b2);
            step (a3, b3);
            transpose (a0, a1, a2, a3);
            transpose (b0, b1, b2, b3);
            const auto in = Batch::load_unaligned (input + i);
            a0 = in + a0 * vFb, a1 = in + a1 * vFb, a2 = in + a2 * vFb, a3 = in + a3 * vFb;
            b0 = in + b0 * vFb, b1 = in + b1 * vFb, b2 = in + b2 * vFb, b3 = in + b3 * vFb;
            a0.store_unaligned (c[0] + i);
            a1.store_unaligned (c[1] + i);
            a2.store_unaligned (c[2] + i);
            a3.store_unaligned (c[3] + i);
            b0.store_unaligned (c[4] + i);
            b1.store_unaligned (c[5] + i);
            b2.store_unaligned (c[6] + i);
            b3.store_unaligned (c[7] + i);
        }
        lastA.store_unaligned (combLast.data() + g);
        lastB.store_unaligned (combLast.data() + g + 4);
        for (size_t j = g; j < g + numCombs; ++j)
            for (int i = whole; i < n; ++i)
                combStep (combLast[j], cell[j] + i, input[i], damp, keep, fb);
    }
}

// While damping or feedback glide: sample by sample, as the framework does.
void HazeReverb::processCombsSmoothing (const float* input, int n) noexcept
{
    std::array<float*, 2 * numCombs> cell {};
    for (size_t j = 0; j < cell.size(); ++j)
        cell[j] = combs[j].open (n);

    for (int i = 0; i < n; ++i)
    {
        const float damp = damping.getNextValue();
        const float fb = feedback.getNextValue();
        float l = 0.0f, r = 0.0f;
        for (size_t j = 0; j < numCombs; ++j)
        {
            l += combStep (combLast[j], cell[j] + i, input[i], damp, 1.0f - damp, fb);
            r += combStep (combLast[numCombs + j], cell[numCombs + j] + i, input[i], damp, 1.0f - damp, fb);
        }
        outLeft[(size_t) i] = l;
        outRight[(size_t) i] = r;
    }
}

// A channel's four all-passes in series over a piece no longer than any of them,
// so none reads what it writes: each vector of four samples goes through all four
// on the way, as the four passes one after the other would take it.
void HazeReverb::processAllPasses (std::array<Delay, numAllPasses>& chain, float* x, int n) noexcept
{
    std::array<float*, numAllPasses> cell {};
    for (size_t k = 0; k < numAllPasses; ++k)
        cell[k] = chain[k].open (n);
    const Batch half (0.5f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        auto s = Batch::load_unaligned (x + i);
        for (float* c : cell)
        {
            const auto buffered = Batch::load_unaligned (c + i);
            (s + buffered * half).store_unaligned (c + i);
            s = buffered - s;
        }
        s.store_unaligned (x + i);
    }
    for (; i < n; ++i)
    {
        float s = x[i];
        for (float* c : cell)
        {
            const float buffered = c[i];
            c[i] = s + buffered * 0.5f;
            s = buffered - s;
        }
        x[i] = s;
    }
    for (auto& d : chain)
        d.close (n);
}

bool HazeReverb::isDryOnly() const noexcept
{
    return ! dryGain.isSmoothing() && ! wetGain1.isSmoothing() && ! wetGain2.isSmoothing()
           && wetGain1.getTargetValue() == 0.0f && wetGain2.getTargetValue() == 0.0f;
}

void HazeReverb::processDryOnly (float* left, float* right, int n) noexcept
{
    jassert (isDryOnly());
    if (! empty)
        reset();
    const float dry = dryGain.getTargetValue();
    for (int i = 0; i < n; ++i)
    {
        left[i] *= dry;
        right[i] *= dry;
    }
}

void HazeReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    // The framework's reverb rounds every comb and all-pass state through
    // (x + 0.1) - 0.1 to keep denormals out of its recursions: four of a comb step's
    // ten operations, two of them in its dependent chain. Flushing denormals in the
    // processor does the same job, so the reverb makes sure of it here and leaves the
    // rounding out (the output moves by some 1e-7).
    const juce::ScopedNoDenormals noDenormals;
    empty = false;
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, pieceLength);

        float* l = left + done;
        float* r = right + done;
        {
            const Batch vGain (gain);
            int i = 0;
            for (; i + 4 <= n; i += 4)
                ((Batch::load_unaligned (l + i) + Batch::load_unaligned (r + i)) * vGain)
                    .store_unaligned (inputChunk.data() + i);
            for (; i < n; ++i)
                inputChunk[(size_t) i] = (l[i] + r[i]) * gain;
        }

        if (damping.isSmoothing() || feedback.isSmoothing())
            processCombsSmoothing (inputChunk.data(), n);
        else
            processCombs (inputChunk.data(), n);
        for (auto& c : combs)
            c.close (n);

        processAllPasses (allPasses[0], outLeft.data(), n);
        processAllPasses (allPasses[1], outRight.data(), n);

        if (dryGain.isSmoothing() || wetGain1.isSmoothing() || wetGain2.isSmoothing())
        {
            for (int i = 0; i < n; ++i)
            {
                const float dry = dryGain.getNextValue();
                const float wet1 = wetGain1.getNextValue();
                const float wet2 = wetGain2.getNextValue();
                const float outL = outLeft[(size_t) i], outR = outRight[(size_t) i];
                l[i] = outL * wet1 + outR * wet2 + l[i] * dry;
                r[i] = outR * wet1 + outL * wet2 + r[i] * dry;
            }
        }
        else
        {
            const float dry = dryGain.getTargetValue();
            const float wet1 = wetGain1.getTargetValue();
            const float wet2 = wetGain2.getTargetValue();
            const Batch vDry (dry), vWet1 (wet1), vWet2 (wet2);
            int i = 0;
            for (; i + 4 <= n; i += 4)
            {
                const auto outL = Batch::load_unaligned (outLeft.data() + i);
                const auto outR = Batch::load_unaligned (outRight.data() + i);
                (outL * vWet1 + outR * vWet2 + Batch::load_unaligned (l + i) * vDry).store_unaligned (l + i);
                (outR * vWet1 + outL * vWet2 + Batch::load_unaligned (r + i) * vDry).store_unaligned (r + i);
            }
            for (; i < n; ++i)
            {
                const float outL = outLeft[(size_t) i], outR = outRight[(size_t) i];
                l[i] = outL * wet1 + outR * wet2 + l[i] * dry;
                r[i] = outR * wet1 + outL * wet2 + r[i] * dry;
            }
        }
        done += n;
    }
}

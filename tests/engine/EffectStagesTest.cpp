// The effect stages the engine writes itself in place of the framework's general
// ones, for speed, must sound like them: each is driven side by side with the
// framework's object it stands for, through knob moves (the smoothed ramps) and
// blocks of awkward lengths, and must give the same output to the bit (the chorus,
// whose sines are its own, and the reverb, without the framework's undenormalising
// roundings, to within a hair).

#include "engine/ChorusStage.h"
#include "engine/DelayLines.h"
#include "engine/HazeReverb.h"
#include "engine/RandomDraws.h"
#include "engine/TapeModulation.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// A test signal with silence, steps and tones, so the combs fill, ring and decay.
std::vector<float> testSignal (int n, int seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const bool quiet = (i / 3000) % 4 == 3;
        x[(size_t) i] = quiet ? 0.0f : 0.4f * std::sin (0.01f * (float) i) + 0.2f * (random.nextFloat() - 0.5f);
    }
    return x;
}

const int awkwardBlocks[] = { 512, 1, 7, 300, 4, 255, 512, 3, 1024, 129, 64, 2, 511 };

TEST (HazeReverbStage, SoundsLikeTheFrameworkReverb)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto framework = std::make_unique<juce::Reverb>();
        auto own = std::make_unique<HazeReverb>();
        framework->setSampleRate (rate);
        own->setSampleRate (rate);

        const int total = 40000;
        auto left = testSignal (total, 1), right = testSignal (total, 2);
        auto ownLeft = left, ownRight = right;

        int done = 0, block = 0;
        while (done < total)
        {
            const int n = std::min (awkwardBlocks[block % (int) std::size (awkwardBlocks)], total - done);
            // The haze knob moves now and then, as the engine sets it every block.
            const float h = (block / 9) % 3 == 0 ? 0.0f : ((block / 9) % 3 == 1 ? 1.0f : 0.37f);
            juce::Reverb::Parameters p;
            p.roomSize = 0.7f + 0.28f * h;
            p.damping = std::max (0.55f - 0.3f * h, 0.1f);
            p.wetLevel = 0.4f * h;
            p.dryLevel = 1.0f;
            p.width = 1.0f;
            framework->setParameters (p);
            own->setParameters (p);
            framework->processStereo (left.data() + done, right.data() + done, n);
            own->processStereo (ownLeft.data() + done, ownRight.data() + done, n);
            if (block == 40)
            {
                framework->reset();
                own->reset();
            }
            done += n;
            ++block;
        }
        // The framework rounds every state through (x + 0.1) - 0.1, the own reverb
        // does not: a few 1e-7 apart, where a comb one sample out of step or a gain
        // off by a percent moves the output by 1e-3 and more.
        float largest = 0.0f;
        for (int i = 0; i < total; ++i)
            largest = std::max ({ largest, std::abs (ownLeft[(size_t) i] - left[(size_t) i]),
                                  std::abs (ownRight[(size_t) i] - right[(size_t) i]) });
        EXPECT_LT (largest, 1.0e-5f);
        RecordProperty ("largestDifference", std::to_string (largest));
        std::printf ("largest difference from the framework's reverb at %.0f Hz: %g\n", rate, (double) largest);
    }
}

TEST (ChorusStage, SoundsLikeTheFrameworkChorus)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const juce::dsp::ProcessSpec spec { rate, 1024, 2 };
        auto framework = std::make_unique<juce::dsp::Chorus<float>>();
        auto own = std::make_unique<ChorusStage>();
        framework->prepare (spec);
        framework->setCentreDelay (12.0f);
        framework->setFeedback (0.0f);
        own->prepare (spec);
        own->setCentreDelay (12.0f);
        own->setFeedback (0.0f);

        const int total = 60000;
        auto left = testSignal (total, 3), right = testSignal (total, 4);
        auto ownLeft = left, ownRight = right;
        juce::AudioBuffer<float> buffer (2, 1024);

        int done = 0, block = 0;
        while (done < total)
        {
            const int n = std::min (awkwardBlocks[block % (int) std::size (awkwardBlocks)], total - done);
            // The knob at 0 (the stage only keeps time), full, and between, with the ramps.
            const float c = (block / 11) % 3 == 0 ? 0.0f : ((block / 11) % 3 == 1 ? 1.0f : 0.4f);
            framework->setRate (0.4f);
            framework->setDepth (0.5f * c + 0.15f);
            framework->setMix (0.5f * c);
            own->setRate (0.4f);
            own->setDepth (0.5f * c + 0.15f);
            own->setMix (0.5f * c);

            buffer.setSize (2, n, false, false, true);
            buffer.copyFrom (0, 0, left.data() + done, n);
            buffer.copyFrom (1, 0, right.data() + done, n);
            auto audioBlock = juce::dsp::AudioBlock<float> (buffer);
            framework->process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, left.data() + done);
            std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, right.data() + done);
            own->process (ownLeft.data() + done, ownRight.data() + done, n);
            if (block == 50)
            {
                framework->reset();
                own->reset();
            }
            done += n;
            ++block;
        }
        // The delay time's sine differs from the library's in the last bits, which moves
        // a read by some hundred-thousandths of a sample at most; an oscillator a sample
        // out of step moves it by a hundredth, a wrong depth or mix by far more.
        float largest = 0.0f;
        for (int i = 0; i < total; ++i)
            largest = std::max ({ largest, std::abs (ownLeft[(size_t) i] - left[(size_t) i]),
                                  std::abs (ownRight[(size_t) i] - right[(size_t) i]) });
        EXPECT_LT (largest, 2.0e-5f);
    }
}

// The tape reads after its push with Lagrange interpolation, the echo before its
// push with linear interpolation, each at a delay that moves every sample.
TEST (StereoDelay, ReadsLikeTheFrameworkDelayLinesToTheBit)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    const int maxDelay = 4808;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> lagrange { 0 };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> linear { 0 };
    lagrange.setMaximumDelayInSamples (maxDelay);
    lagrange.prepare (spec);
    linear.setMaximumDelayInSamples (maxDelay);
    linear.prepare (spec);
    StereoDelay ownLagrange, ownLinear;
    ownLagrange.setMaximumDelayInSamples (maxDelay);
    ownLinear.setMaximumDelayInSamples (maxDelay);

    const int total = 30000;
    const auto left = testSignal (total, 5), right = testSignal (total, 6);
    for (int i = 0; i < total; ++i)
    {
        // Whole, fractional, zero and long delays.
        const float delay = i % 997 == 0 ? 0.0f : (i % 1009 == 0 ? 4800.0f : 1.0f + 0.37f * (float) (i % 4000));
        lagrange.pushSample (0, left[(size_t) i]);
        lagrange.pushSample (1, right[(size_t) i]);
        ownLagrange.push (left[(size_t) i], right[(size_t) i]);
        const auto l = ownLagrange.lagrange (delay);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (ownLagrange.lagrangeAfterPush (ch, l), lagrange.popSample (ch, delay)) << i;

        const float echoDelay = std::max (16.0f, delay);
        const auto d = ownLinear.split (echoDelay);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (ownLinear.linear (ch, d, 0), linear.popSample (ch, echoDelay)) << i;
        linear.pushSample (0, left[(size_t) i]);
        linear.pushSample (1, right[(size_t) i]);
        ownLinear.push (left[(size_t) i], right[(size_t) i]);
    }
}

// The piece reads, a piece pushed and then read four samples at a time, against the
// framework's delay lines fed and read sample by sample.
TEST (StereoDelay, PieceReadsLikeTheFrameworkDelayLinesToTheBit)
{
    const juce::dsp::ProcessSpec spec { 48000.0, 512, 2 };
    const int maxDelay = 4808;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> lagrange { 0 };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> linear { 0 }, steady { 0 };
    lagrange.setMaximumDelayInSamples (maxDelay);
    lagrange.prepare (spec);
    linear.setMaximumDelayInSamples (maxDelay);
    linear.prepare (spec);
    steady.setMaximumDelayInSamples (maxDelay);
    steady.prepare (spec);
    StereoDelay ownLagrange, ownLinear, ownSteady;
    ownLagrange.setMaximumDelayInSamples (maxDelay);
    ownLinear.setMaximumDelayInSamples (maxDelay);
    ownSteady.setMaximumDelayInSamples (maxDelay);

    const int total = 30000;
    const auto left = testSignal (total, 5), right = testSignal (total, 6);
    const float steadyDelay = 4321.37f;
    std::array<std::vector<float>, 2> steadyWant { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    std::vector<float> tapeDelay ((size_t) total), echoDelay ((size_t) total);
    std::array<std::vector<float>, 2> tapeWant, echoWant;
    for (auto& w : tapeWant)
        w.resize ((size_t) total);
    for (auto& w : echoWant)
        w.resize ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        // Whole, fractional, zero and longest delays; the echo's never shorter than a piece.
        tapeDelay[(size_t) i] = i % 997 == 0 ? 0.0f : (i % 1009 == 0 ? 4800.0f : 1.0f + 0.37f * (float) (i % 4000));
        echoDelay[(size_t) i] = std::max (512.0f, tapeDelay[(size_t) i]);
        lagrange.pushSample (0, left[(size_t) i]);
        lagrange.pushSample (1, right[(size_t) i]);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            tapeWant[ch][(size_t) i] = lagrange.popSample ((int) ch, tapeDelay[(size_t) i]);
            echoWant[ch][(size_t) i] = linear.popSample ((int) ch, echoDelay[(size_t) i]);
            steadyWant[ch][(size_t) i] = steady.popSample ((int) ch, steadyDelay);
        }
        linear.pushSample (0, left[(size_t) i]);
        linear.pushSample (1, right[(size_t) i]);
        steady.pushSample (0, left[(size_t) i]);
        steady.pushSample (1, right[(size_t) i]);
    }

    const int pieces[] = { 512, 1, 7, 300, 4, 255, 3, 129, 64, 2, 511, 5, 6 };
    std::array<std::vector<float>, 2> tapeGot { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    auto echoGot = tapeGot, steadyGot = tapeGot;
    for (int done = 0, k = 0; done < total; ++k)
    {
        const int n = std::min (pieces[k % (int) std::size (pieces)], total - done);
        // Echo: read the piece before it goes in. Tape: in first, then read.
        for (int ch = 0; ch < 2; ++ch)
            ownLinear.linearReads (ch, ownLinear.position(), echoDelay.data() + done, n, 0,
                                   echoGot[(size_t) ch].data() + done);
        ownLinear.push (left.data() + done, right.data() + done, n);
        for (int ch = 0; ch < 2; ++ch)
            ownSteady.linearReadsAt (ch, ownSteady.position(), steadyDelay, n, 0, steadyGot[(size_t) ch].data() + done);
        ownSteady.push (left.data() + done, right.data() + done, n);
        const int firstWrite = ownLagrange.position() + 1;
        ownLagrange.push (left.data() + done, right.data() + done, n);
        ownLagrange.lagrangeReads (firstWrite, tapeDelay.data() + done, n, tapeGot[0].data() + done,
                                   tapeGot[1].data() + done);
        done += n;
    }
    for (size_t ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
        {
            ASSERT_EQ (tapeGot[ch][(size_t) i], tapeWant[ch][(size_t) i]) << "tape, channel " << ch << ", sample " << i;
            ASSERT_EQ (echoGot[ch][(size_t) i], echoWant[ch][(size_t) i]) << "echo, channel " << ch << ", sample " << i;
            ASSERT_EQ (steadyGot[ch][(size_t) i], steadyWant[ch][(size_t) i]) << "steady, channel " << ch << ", sample " << i;
        }
}

// Draws taken ahead are juce::Random's own, and the state handed back is where the
// framework's generator stands after as many draws.
TEST (RandomDraws, DrawsTheFrameworkSequenceAndHandsBackItsState)
{
    for (const juce::int64 seed : { (juce::int64) 0, (juce::int64) 12345, (juce::int64) 0xffffffffffffLL })
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        std::vector<float> drawn (400);
        randomdraws::draw (seed, drawn.data(), (int) drawn.size());
        juce::Random reference (seed);
        for (size_t i = 0; i < drawn.size(); ++i)
            ASSERT_EQ (drawn[i], reference.nextFloat()) << i;
        for (const int count : { 0, 1, 3, 63, 64, 65, 200, 399, 100000 })
        {
            juce::Random after (seed);
            for (int k = 0; k < count; ++k)
                after.nextFloat();
            EXPECT_EQ (randomdraws::skip (seed, (uint64_t) count), after.getSeed()) << count;
        }
    }
}

// The tape's vector saturation against the library's tanh, small values to deep drive.
TEST (TapeSaturation, FollowsTheLibraryTanh)
{
    std::vector<float> x;
    for (float v = -12.0f; v <= 12.0f; v += 0.0137f)
        x.push_back (v);
    x.push_back (0.0f);
    x.push_back (1.0e-30f);
    for (const float t : { 0.0f, 0.36f, 1.0f })
    {
        const float drive = 1.0f + 2.6f * t, makeUp = 1.0f + 0.35f * t;
        auto y = x;
        tapeSaturate (y.data(), (int) y.size(), drive, makeUp);
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float want = std::tanh (x[i] * drive) / drive * makeUp;
            ASSERT_NEAR (y[i], want, 4.0e-7f * std::abs (want) + 1.0e-37f) << x[i];
        }
    }
}
} // namespace

// The chorus oscillator's phase runs in exact runs where its sums keep one rounding
// grid: it must still be, at every step, what one float addition after the other
// gives, through the wraps, the binade edges and ties on the grid.
TEST (ChorusOscillator, StepsItsPhaseAsOneAdditionAfterAnother)
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    const float increments[] = { twoPi * 0.4f / 44100.0f, twoPi * 0.4f / 48000.0f, twoPi * 5.0f / 48000.0f, 0.37f,
                                 1.5f * std::ldexp (1.0f, -21), // half the grid of 4..8 over a step: ties
                                 1.5f * std::ldexp (1.0f, -24) };
    const float starts[] = { 0.0f, 1.0e-7f, 0.9999f, 3.14159f, 6.2831f };
    std::vector<float> before (1024);
    for (const float increment : increments)
        for (const float start : starts)
        {
            SCOPED_TRACE (testing::Message() << "increment " << increment << ", start " << start);
            float own = start, reference = start;
            int block = 0;
            for (int done = 0; done < 60000; ++block)
            {
                const int n = awkwardBlocks[block % (int) std::size (awkwardBlocks)];
                own = steppedPhase (own, increment, n, block % 2 == 0 ? before.data() : nullptr);
                for (int i = 0; i < n; ++i)
                {
                    if (block % 2 == 0)
                    {
                        ASSERT_EQ (before[(size_t) i], reference) << "step " << done + i;
                    }
                    reference += increment;
                    while (reference >= twoPi)
                        reference -= twoPi;
                }
                ASSERT_EQ (own, reference) << "after step " << done + n;
                done += n;
            }
        }
}

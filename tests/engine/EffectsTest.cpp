#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using Buffer = juce::AudioBuffer<float>;

Buffer silence (int numSamples)
{
    Buffer b (2, numSamples);
    b.clear();
    return b;
}

Buffer impulse (int numSamples, int position = 0, float value = 1.0f)
{
    auto b = silence (numSamples);
    b.setSample (0, position, value);
    b.setSample (1, position, value);
    return b;
}

Buffer sine (int numSamples, double hz, double sampleRate, float amplitude)
{
    Buffer b (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// Uniform noise in -amplitude..amplitude, independent per channel and not drawn from
// the engine's generator.
Buffer noise (int numSamples, float amplitude, juce::int64 seed = 7)
{
    juce::Random r (seed);
    Buffer b (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, amplitude * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

int peakIndex (const Buffer& b, int channel, int from = 0)
{
    int best = from;
    for (int i = from; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
            best = i;
    return best;
}

float sum (const Buffer& b, int channel, int from, int to)
{
    float s = 0.0f;
    for (int i = from; i < to; ++i)
        s += b.getSample (channel, i);
    return s;
}
} // namespace

// ---------------------------------------------------------------------------------------

TEST (EffectsSoftClip, LinearBelowKneeThenBoundedAndMirrored)
{
    struct Case
    {
        float in, out;
    };
    for (const auto c : { Case { 0.0f, 0.0f }, Case { 0.5f, 0.5f }, Case { 0.7f, 0.7f },
                          Case { 0.8f, 0.7f + 0.3f * std::tanh (1.0f / 3.0f) }, Case { 10.0f, 1.0f } })
    {
        EXPECT_FLOAT_EQ (softClip (c.in), c.out) << c.in;
        EXPECT_EQ (softClip (-c.in), -softClip (c.in)) << c.in;
    }
    EXPECT_NEAR (softClip (0.8f), 0.7965f, 5e-5f);
    EXPECT_EQ (softClip (10.0f), 1.0f);

    // Continuous in value and slope at the knee; monotone and never above 1.
    const float d = 1e-3f;
    EXPECT_NEAR ((softClip (0.7f + d) - softClip (0.7f)) / d, 1.0f, 2e-3f);
    float previous = softClip (-20.0f);
    for (float x = -20.0f; x <= 20.0f; x += 0.01f)
    {
        const float y = softClip (x);
        ASSERT_GE (y, previous) << x;
        ASSERT_LE (std::abs (y), 1.0f) << x;
        previous = y;
    }
}

// ---------------------------------------------------------------------------------------
// Bypass through the block loop. With no notes sounding, the only signal is what the
// stages themselves hold (delay contents, filter and hold states), so a stage that
// runs when it should be bypassed makes the silent block audible.

namespace
{
struct StageState
{
    float crushPhase;
    std::array<float, 2> crushHeld, tapeToneState, echoToneState, echoDelaySamples;
    double wowPhase;
    int driftCountdown;
    bool echoSnap;
    juce::int64 seed;

    explicit StageState (const SynthEngine& e)
        : crushPhase (e.crushPhase), crushHeld (e.crushHeld), tapeToneState (e.tapeToneState),
          echoToneState (e.echoToneState), echoDelaySamples (e.echoDelaySamples), wowPhase (e.wowPhase),
          driftCountdown (e.driftCountdown), echoSnap (e.echoSnap), seed (e.random.getSeed())
    {
    }

    bool operator== (const StageState& o) const
    {
        return crushPhase == o.crushPhase && crushHeld == o.crushHeld && tapeToneState == o.tapeToneState
               && echoToneState == o.echoToneState && echoDelaySamples == o.echoDelaySamples
               && wowPhase == o.wowPhase && driftCountdown == o.driftCountdown && echoSnap == o.echoSnap
               && seed == o.seed;
    }
};

// Fills the tape and echo lines and the filter and hold states with sound.
void primeStages (SynthEngine& e)
{
    auto b = noise (32768, 0.5f);
    auto& s = e.blockSettings;
    s.crush = s.tape = s.echo = 1.0f;
    e.processCrush (b);
    e.processTape (b);
    e.processEcho (b);
    s.crush = s.tape = s.echo = 0.0f;
    e.crushHeld = { 0.5f, -0.5f };
    e.crushPhase = 0.0f; // the next crush sample plays the held value instead of capturing
}
} // namespace

TEST (EffectsBypass, StagesAtOrBelowThresholdNeitherSoundNorMove)
{
    struct Stage
    {
        const char* name;
        float BlockSettings::*knob;
    };
    for (const auto stage : { Stage { "crush", &BlockSettings::crush }, Stage { "tape", &BlockSettings::tape },
                              Stage { "dust", &BlockSettings::dust }, Stage { "echo", &BlockSettings::echo } })
    {
        for (const float value : { 0.0f, 0.001f, 0.002f })
        {
            test::EngineHarness h;
            auto& engine = *h;
            primeStages (engine);
            engine.blockSettings.*stage.knob = value;
            const StageState before (engine);

            const auto& out = h.render (512);

            if (value <= 0.001f)
            {
                EXPECT_EQ (test::peak (out), 0.0f) << stage.name << " " << value;
                EXPECT_TRUE (StageState (engine) == before) << stage.name << " " << value;
            }
            else
            {
                EXPECT_GT (test::peak (out), 0.0f) << stage.name << " " << value;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST (EffectsCrush, QuantisesAndHoldsAt5500HzAtAnySampleRate)
{
    for (const double fs : { 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        test::EngineHarness h (fs);
        auto& engine = *h;
        engine.blockSettings.crush = 1.0f;
        auto in = noise ((int) fs, 0.9f);
        auto out = in;
        engine.processCrush (out);

        // Captured at the first sample after a reset; 64 levels over -1..1.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (out.getSample (ch, 0), std::round (32.0f * in.getSample (ch, 0)) / 32.0f) << fs;
        int changes = 0, shortestRun = 1 << 30, run = 1;
        for (int i = 1; i < out.getNumSamples(); ++i)
        {
            const float v = out.getSample (1, i);
            ASSERT_EQ (v * 32.0f, std::round (v * 32.0f)) << fs << " at " << i;
            if (v != out.getSample (1, i - 1))
            {
                ++changes;
                shortestRun = std::min (shortestRun, run);
                run = 0;
            }
            ++run;
        }
        // About 5500 captures a second; a few repeat the previous level.
        EXPECT_LE (changes, 5501) << fs;
        EXPECT_GE (changes, 5200) << fs;
        EXPECT_GE (shortestRun, (int) (fs / 5500.0)) << fs;
    }
}

TEST (EffectsCrush, RoundsHalvesAwayFromZeroAndMixesByTheKnob)
{
    struct Case
    {
        float in, held;
    };
    // 32 steps per unit at full crush; halves go away from zero.
    for (const auto c : { Case { 1.5f / 32.0f, 2.0f / 32.0f }, Case { -1.5f / 32.0f, -2.0f / 32.0f },
                          Case { 0.5f / 32.0f, 1.0f / 32.0f }, Case { -0.5f / 32.0f, -1.0f / 32.0f },
                          Case { 2.4f / 32.0f, 2.0f / 32.0f }, Case { 0.3f, 10.0f / 32.0f } })
    {
        test::EngineHarness h;
        h->blockSettings.crush = 1.0f;
        auto b = impulse (1, 0, c.in);
        h->processCrush (b);
        EXPECT_EQ (b.getSample (0, 0), c.held) << c.in;
    }

    // At 0.002 the held, quantised signal is mixed in at 0.2 %.
    test::EngineHarness h;
    h->blockSettings.crush = 0.002f;
    h->crushHeld = { 0.5f, 0.5f };
    h->crushPhase = 0.0f;
    auto b = impulse (1, 0, 0.25f);
    h->processCrush (b);
    EXPECT_FLOAT_EQ (b.getSample (0, 0), 0.998f * 0.25f + 0.002f * 0.5f);
}

// ---------------------------------------------------------------------------------------

TEST (EffectsTape, DelaysTheWholeSoundByAbout30ms)
{
    struct Case
    {
        double fs;
        float tape;
    };
    for (const auto c : { Case { 48000.0, 0.002f }, Case { 48000.0, 1.0f }, Case { 96000.0, 0.5f },
                          Case { 44100.0, 0.7f }, Case { 192000.0, 0.8f } })
    {
        test::EngineHarness h (c.fs);
        h->blockSettings.tape = c.tape;
        const int at = 100;
        auto b = impulse ((int) (0.06 * c.fs), at, 0.5f);
        h->processTape (b);

        const int expected = at + (int) (0.03 * c.fs);
        const int tolerance = (int) (0.001 * c.fs);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (peakIndex (b, ch), expected, tolerance) << c.fs << " " << c.tape;
            EXPECT_EQ (b.getMagnitude (ch, 0, expected - tolerance), 0.0f) << "no dry path";
        }
    }
}

TEST (EffectsTape, WowAndFlutterBendTheDelay)
{
    // With the drift held still the delay is 30 ms plus a 0.55 Hz wow of 2.2 ms x t and
    // a 6.3 Hz flutter of 0.25 ms x t; each pulse of a train must arrive on that curve.
    struct Case
    {
        double fs;
        float tape;
    };
    for (const auto c : { Case { 48000.0, 1.0f }, Case { 96000.0, 0.5f }, Case { 192000.0, 1.0f } })
    {
        test::EngineHarness h (c.fs);
        h->blockSettings.tape = c.tape;
        h->driftCountdown = std::numeric_limits<int>::max();

        const int spacing = (int) (0.01 * c.fs), n = (int) (2.0 * c.fs);
        auto b = silence (n);
        for (int m = 0; m < n; m += spacing)
            b.setSample (0, m, 0.05f);
        h->processTape (b);

        const double twoPi = juce::MathConstants<double>::twoPi;
        const double a = std::exp (-twoPi * 18000.0 * std::pow (2.0 / 9.0, (double) c.tape) / c.fs);
        const double toneLag = a / (1.0 - a); // the one-pole's delay at low frequencies
        const auto delayAt = [&] (double sample) {
            const double t = (sample + 1.0) / c.fs; // phases advance before the read
            return 0.03 * c.fs + std::sin (twoPi * 0.55 * t) * c.tape * 0.0022 * c.fs
                   + std::sin (twoPi * 6.3 * t) * c.tape * 0.00025 * c.fs;
        };

        double worst = 0.0;
        for (int m = 0; m + spacing + (int) (0.04 * c.fs) < n; m += spacing)
        {
            double arrival = m + 0.03 * c.fs;
            for (int i = 0; i < 3; ++i)
                arrival = m + delayAt (arrival);

            const int from = (int) arrival - spacing / 2, to = (int) arrival + spacing / 2;
            double weighted = 0.0, total = 0.0;
            for (int i = from; i < to; ++i)
            {
                weighted += i * (double) b.getSample (0, i);
                total += b.getSample (0, i);
            }
            worst = std::max (worst, std::abs (weighted / total - (arrival + toneLag)));
        }
        EXPECT_LT (worst, 0.05) << c.fs << " " << c.tape;
    }
}

TEST (EffectsTape, LowPassesMoreAsTheKnobRises)
{
    // 10 kHz against 200 Hz, both small enough to keep the saturation linear.
    const double fs = 48000.0;
    const auto gainAt = [fs] (float tape, double hz) {
        test::EngineHarness h (fs);
        h->blockSettings.tape = tape;
        auto b = sine (9600, hz, fs, 0.05f);
        const float in = test::rms (b, 0, 4800, 4800);
        h->processTape (b);
        return test::rms (b, 0, 4800, 4800) / in;
    };
    struct Case
    {
        float tape, lowest, highest;
    };
    for (const auto c : { Case { 0.002f, 0.85f, 1.0f }, Case { 1.0f, 0.2f, 0.5f } })
    {
        const float ratio = gainAt (c.tape, 10000.0) / gainAt (c.tape, 200.0);
        EXPECT_GT (ratio, c.lowest) << c.tape;
        EXPECT_LT (ratio, c.highest) << c.tape;
    }
}

// ---------------------------------------------------------------------------------------

TEST (EffectsChorus, KnobAtZeroPassesTheSignalElseMixesASweptCopy)
{
    {
        test::EngineHarness h;
        h->blockSettings.chorus = 0.0f;
        for (int i = 0; i < 6; ++i) // let the framework's mix ramp settle
        {
            auto quiet = silence (512);
            h->processChorus (quiet);
        }
        const auto in = noise (512, 0.5f);
        auto out = in;
        h->processChorus (out);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (out.getSample (ch, i), in.getSample (ch, i)) << ch << " " << i;
    }

    // An impulse every 50 ms over more than one 2.5 s sweep of the 0.4 Hz LFO: the dry
    // part keeps 1 - c/2, the wet copy wanders 12 ms +- 10 ms x (0.5 c + 0.15).
    struct Case
    {
        double fs;
        float c;
    };
    for (const auto [fs, c] : { Case { 48000.0, 1.0f }, Case { 48000.0, 0.5f }, Case { 192000.0, 1.0f } })
    {
        SCOPED_TRACE (fs);
        const int block = (int) (0.05 * fs);
        test::EngineHarness h (fs, block);
        h->blockSettings.chorus = c;
        double shortest = 1e9, longest = 0.0;
        int shortestAt = 0, longestAt = 0;
        for (int k = 0; k < 60; ++k)
        {
            auto b = impulse (block);
            h->processChorus (b);
            if (k == 0)
                continue; // the framework ramps mix and depth over the first 50 ms
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_FLOAT_EQ (b.getSample (ch, 0), 1.0f - 0.5f * c) << c;
                ASSERT_NEAR (sum (b, ch, 1, block), 0.5f * c, 0.02f * c) << c; // a moving tap stretches it a little
            }
            double weighted = 0.0;
            for (int i = 1; i < block; ++i)
                weighted += i * (double) b.getSample (0, i);
            const double delayMs = weighted / sum (b, 0, 1, block) / fs * 1000.0;
            if (delayMs < shortest)
                shortest = delayMs, shortestAt = k;
            if (delayMs > longest)
                longest = delayMs, longestAt = k;
        }
        const double swing = 10.0 * (0.5 * c + 0.15);
        EXPECT_NEAR (shortest, 12.0 - swing, 0.3) << c;
        EXPECT_NEAR (longest, 12.0 + swing, 0.3) << c;
        EXPECT_NEAR (std::abs (longestAt - shortestAt), 25, 2) << "half an LFO period apart";
    }
}

// ---------------------------------------------------------------------------------------

TEST (EffectsDust, ClicksAreSharedHissIsNotAndClickRateFollowsTheSquaredKnob)
{
    struct Case
    {
        double fs;
        float d;
    };
    for (const auto [fs, d] : { Case { 44100.0, 1.0f }, Case { 44100.0, 0.5f }, Case { 192000.0, 1.0f } })
    {
        SCOPED_TRACE (fs);
        test::EngineHarness h (fs);
        h->random.setSeed (1234);
        h->blockSettings.dust = d;
        const int n = (int) (10 * fs);
        auto b = silence (n);
        h->processDust (b);

        int clicks = 0;
        float maxDifference = 0.0f, maxMid = 0.0f, previousMid = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float l = b.getSample (0, i), r = b.getSample (1, i);
            const float mid = 0.5f * (l + r);
            maxDifference = std::max (maxDifference, std::abs (l - r));
            maxMid = std::max (maxMid, std::abs (mid));
            // A new click stands out of the 0.32-per-sample decay by more than any hiss can.
            if (std::abs (mid - 0.32f * previousMid) > 0.04f * d)
                ++clicks;
            previousMid = mid;
        }
        EXPECT_LE (maxDifference, 2.0f * 0.008f * d + 1e-6f) << d;
        EXPECT_GT (maxDifference, 0.0f) << d;
        EXPECT_GT (maxMid, 0.05f * d) << d;

        // Chance d^2 * 0.0016 per sample; about three clicks in four clear the threshold.
        const double expected = n * d * d * 0.0016 * (1.0 - 0.04 / 0.154);
        EXPECT_NEAR (clicks, expected, 0.2 * expected) << d;
    }
}

TEST (EffectsDust, ACrackleDecaysByAFactorOf0point32PerSample)
{
    test::EngineHarness h;
    h->blockSettings.dust = 0.002f; // hiss below 2e-5, clicks practically never
    h->dustImpulse = 1.0f;
    auto b = silence (6);
    h->processDust (b);
    float expected = 0.7f;
    for (int i = 0; i < 6; ++i)
    {
        expected *= 0.32f;
        EXPECT_NEAR (b.getSample (0, i), expected, 2e-5f) << i;
        EXPECT_NEAR (b.getSample (1, i), expected, 2e-5f) << i;
    }
}

// The dust takes the engine's random draws in a fixed order, sample after sample: the
// click test, the click's size when it strikes, then the left and the right hiss. The
// stage draws ahead and sorts the draws in bulk; this holds it to that order, to the
// generator's state it hands back, across blocks of awkward lengths.
TEST (EffectsDust, TakesTheEngineDrawsInOrderTestClickLeftRight)
{
    const double fs = 48000.0;
    test::EngineHarness h (fs);
    h->random.setSeed (99);
    h->blockSettings.dust = 1.0f;
    const int total = 48000;
    auto b = silence (total);
    const int blocks[] = { 512, 3, 130, 1, 257, 64, 509 };
    for (int done = 0, k = 0; done < total; ++k)
    {
        const int n = std::min (blocks[k % (int) std::size (blocks)], total - done);
        Buffer view (b.getArrayOfWritePointers(), 2, done, n);
        h->processDust (view);
        done += n;
    }

    juce::Random r (99);
    const float g = 1.0f - (float) std::exp (-juce::MathConstants<double>::twoPi * 5000.0 / fs);
    float impulse = 0.0f, noiseL = 0.0f, noiseR = 0.0f, largest = 0.0f;
    int clicks = 0;
    for (int i = 0; i < total; ++i)
    {
        float click = 0.0f;
        if (0.0016f > r.nextFloat())
        {
            click = (2.0f * r.nextFloat() - 1.0f) * 0.22f;
            ++clicks;
        }
        impulse = impulse * 0.32f + click;
        noiseL += (2.0f * r.nextFloat() - 1.0f - noiseL) * g;
        noiseR += (2.0f * r.nextFloat() - 1.0f - noiseR) * g;
        largest = std::max ({ largest, std::abs (b.getSample (0, i) - (noiseL * 0.008f + impulse * 0.7f)),
                              std::abs (b.getSample (1, i) - (noiseR * 0.008f + impulse * 0.7f)) });
    }
    EXPECT_GT (clicks, 40);
    // The hiss filter rounds in its own order: some 1e-9 here, where a draw out of
    // order moves a sample by the hiss itself, some 1e-3.
    EXPECT_LT (largest, 1.0e-7f);
    EXPECT_EQ (h->random.getSeed(), r.getSeed());
}

// ---------------------------------------------------------------------------------------

TEST (EffectsEcho, RepeatsOnDottedEighthAndBeatWithinLimits)
{
    struct Case
    {
        float hostBpm;
        double leftSeconds, rightSeconds;
    };
    // No tempo anywhere: 100 BPM. 30 BPM and below: the right echo is held at 1.9 s.
    for (const double fs : { 48000.0, 192000.0 })
    for (const auto c : { Case { 0.0f, 0.45, 0.6 }, Case { 30.0f, 1.5, 1.9 }, Case { 12.0f, 1.5, 1.9 } })
    {
        SCOPED_TRACE (fs);
        test::EngineHarness h (fs);
        h->blockSettings.echo = 1.0f;
        h->blockSettings.hostBpm = c.hostBpm;
        auto b = impulse ((int) ((c.rightSeconds + 0.05) * fs));
        h->processEcho (b);

        EXPECT_FLOAT_EQ (b.getSample (0, 0), 1.0f) << "the dry signal passes";
        const int left = (int) std::lround (c.leftSeconds * fs), right = (int) std::lround (c.rightSeconds * fs);
        EXPECT_EQ (peakIndex (b, 0, 1), left) << c.hostBpm;
        EXPECT_EQ (peakIndex (b, 1, 1), right) << c.hostBpm;
        EXPECT_NEAR (b.getSample (0, left), 0.42f, 1e-3f);
        EXPECT_EQ (b.getMagnitude (0, 1, left - 2), 0.0f);
        EXPECT_EQ (b.getMagnitude (1, 1, right - 2), 0.0f);
    }
}

TEST (EffectsEcho, TempoComesFromEchoTempoThenArpTempoThenHost)
{
    const double fs = 48000.0;
    struct Case
    {
        float echoTempo, arpTempo, hostBpm, bpm;
    };
    for (const auto c : { Case { 39, 39, 0, 100 }, Case { 120, 90, 140, 120 }, Case { 40, 90, 140, 40 },
                          Case { 39, 90, 140, 90 }, Case { 39, 40, 140, 40 }, Case { 39, 39, 140, 140 },
                          Case { 39, 39, 1000, 600 }, Case { 39, 39, 20, 30 },
                          // A host tempo that is not a usable number counts as none.
                          Case { 39, 39, std::numeric_limits<float>::quiet_NaN(), 100 },
                          Case { 39, 39, std::numeric_limits<float>::infinity(), 100 }, Case { 39, 39, -140, 100 },
                          Case { 39, 39, 0.5f, 100 } })
    {
        test::EngineHarness h (fs);
        auto& s = h->blockSettings;
        s.echo = 0.5f;
        s.echoTempo = c.echoTempo;
        s.arpTempo = c.arpTempo;
        s.hostBpm = c.hostBpm;
        auto b = silence (16);
        h->processEcho (b);

        const double beat = 60.0 / c.bpm * fs;
        EXPECT_NEAR (h->echoDelaySamples[0], 0.75 * beat, 0.05) << c.echoTempo << " " << c.arpTempo << " " << c.hostBpm;
        EXPECT_NEAR (h->echoDelaySamples[1], std::min (beat, 1.9 * fs), 0.05) << c.echoTempo << " " << c.arpTempo << " " << c.hostBpm;
    }
}

TEST (EffectsEcho, RepeatsFeedBackLowPassed)
{
    const double fs = 48000.0;
    for (const float e : { 1.0f, 0.5f })
    {
        test::EngineHarness h (fs);
        h->blockSettings.echo = e;
        auto b = impulse (2 * 21600 + 2000);
        h->processEcho (b);

        const float wet = 0.42f * e, feedback = 0.28f + 0.22f * e;
        const int second = 2 * 21600;
        EXPECT_NEAR (sum (b, 0, 21598, 21610), wet, 1e-3f) << e;
        // The second repeat keeps its level through the unity-gain tone filter but is smeared.
        const float secondSum = sum (b, 0, second - 2, second + 400);
        EXPECT_NEAR (secondSum, wet * feedback, 2e-3f) << e;
        EXPECT_LT (b.getMagnitude (0, second - 2, 400), 0.6f * secondSum) << e;
    }
}

TEST (EffectsEcho, NewTempoGlidesOverAQuarterSecondAndResetSnaps)
{
    const double fs = 48000.0;
    test::EngineHarness h (fs);
    auto& engine = *h;
    engine.blockSettings.echo = 0.5f;
    auto b = silence (512);
    engine.processEcho (b); // 100 BPM, taken at once
    ASSERT_NEAR (engine.echoDelaySamples[0], 21600.0f, 0.01f);

    engine.blockSettings.echoTempo = 120.0f; // left target 18000
    auto quarter = silence ((int) (0.25 * fs));
    engine.processEcho (quarter);
    EXPECT_NEAR (engine.echoDelaySamples[0], 18000.0f + 3600.0f * std::exp (-1.0f), 5.0f);

    // Known and kept: in single precision the glide settles within a fraction of a
    // millisecond of the new time rather than exactly on it.
    {
        test::EngineHarness settling (fs);
        settling->blockSettings.echo = 0.5f;
        auto first = silence (16);
        settling->processEcho (first);
        settling->blockSettings.echoTempo = 120.0f;
        for (int i = 0; i < 20; ++i)
        {
            auto second = silence ((int) (0.25 * fs));
            settling->processEcho (second);
        }
        EXPECT_NEAR (settling->echoDelaySamples[0], 18000.0f, 0.0005f * (float) fs);
    }

    engine.resetState();
    EXPECT_NEAR (engine.echoDelaySamples[0], 18000.0f + 3600.0f * std::exp (-1.0f), 5.0f) << "kept by a reset";
    engine.blockSettings.echoTempo = 150.0f;
    engine.processEcho (b);
    EXPECT_NEAR (engine.echoDelaySamples[0], 0.75f * 0.4f * 48000.0f, 0.01f);
    EXPECT_NEAR (engine.echoDelaySamples[1], 0.4f * 48000.0f, 0.01f);
}

// ---------------------------------------------------------------------------------------

TEST (EffectsHaze, DoublesTheDryAndAddsATailWithTheKnob)
{
    for (const double fs : { 48000.0, 192000.0 })
    for (const float haze : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (fs);
        test::EngineHarness h (fs);
        h->blockSettings.haze = haze;
        auto settle = silence ((int) (0.025 * fs)); // the framework's gain ramps are 10 ms
        h->processHaze (settle);

        const auto in = noise (4800, 0.3f);
        auto b = silence ((int) fs);
        b.copyFrom (0, 0, in, 0, 0, 4800);
        b.copyFrom (1, 0, in, 1, 0, 4800);
        h->processHaze (b);

        if (haze == 0.0f)
        {
            for (int i = 0; i < 4800; ++i)
                ASSERT_EQ (b.getSample (0, i), 2.0f * in.getSample (0, i)) << i;
            EXPECT_EQ (test::peak (b, 4800), 0.0f);
        }
        else
        {
            EXPECT_GT (test::rms (b, 0, (int) (0.5 * fs), 4800), 1e-3f);
            EXPECT_GT (test::rms (b, 1, (int) (0.5 * fs), 4800), 1e-3f);
        }
    }
}

// ---------------------------------------------------------------------------------------

// At 0 the reverb is not run at all, so nothing played meanwhile is held in it: a
// haze turned up again starts from silence, while a tail already sounding when the
// knob goes down still fades with the wet gain's ramp.
TEST (EffectsHaze, TurnedUpFromZeroStartsWithoutAnOldTail)
{
    test::EngineHarness h (48000.0);
    h->blockSettings.haze = 1.0f;
    auto tail = noise (4800, 0.3f);
    h->processHaze (tail);
    h->blockSettings.haze = 0.0f;
    auto fading = silence (4800);
    h->processHaze (fading);
    EXPECT_GT (test::rms (fading, 0, 0, 240), 1e-4f); // the first 5 ms still carry the tail
    EXPECT_EQ (test::peak (fading, 960), 0.0f);       // gone after the 10 ms ramp

    auto unheard = noise (48000, 0.3f, 11);
    const auto played = unheard;
    h->processHaze (unheard);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (unheard.getSample (0, i), 2.0f * played.getSample (0, i)) << i;

    h->blockSettings.haze = 1.0f;
    auto after = silence (24000);
    h->processHaze (after);
    EXPECT_EQ (test::peak (after, 0), 0.0f);
}

TEST (EffectsWidthAndLevel, SpreadsTheSideAndScalesByLevelToTheOnePointFivePower)
{
    struct Case
    {
        float width, level, inL, inR, outL, outR;
    };
    const float g65 = 0.655f;
    for (const auto c : { Case { 0.5f, 0.65f, 0.2f, -0.1f, 0.2f * g65, -0.1f * g65 }, // image unchanged
                          Case { 0.0f, 1.0f, 0.3f, 0.1f, 0.25f, 0.25f },                // mono
                          Case { 1.0f, 1.0f, 0.3f, 0.1f, 0.5f, 0.0f },                  // side doubled
                          Case { 0.5f, 1.0f, 2.0f, -0.4f, softClip (2.5f), -0.5f },     // clipped
                          Case { 0.5f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f } })
    {
        test::EngineHarness h;
        h->blockSettings.width = c.width;
        h->blockSettings.level = c.level;
        Buffer b (2, 1);
        b.setSample (0, 0, c.inL);
        b.setSample (1, 0, c.inR);
        h->processWidthAndLevel (b);
        EXPECT_NEAR (b.getSample (0, 0), c.outL, 2e-5f) << c.width << " " << c.level;
        EXPECT_NEAR (b.getSample (1, 0), c.outR, 2e-5f) << c.width << " " << c.level;
    }

    // Width 0 is exactly mono on any signal.
    test::EngineHarness h;
    h->blockSettings.width = 0.0f;
    auto b = noise (512, 0.5f);
    h->processWidthAndLevel (b);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (b.getSample (0, i), b.getSample (1, i)) << i;
}

// ---------------------------------------------------------------------------------------

namespace
{
// Left and right carry 1, 2, 3, ... from the first sample on, so an entry names its sample.
Buffer countingBlock (int start, int numSamples)
{
    Buffer b (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (float) (start + i + 1));
    return b;
}
} // namespace

TEST (EffectsScope, KeepsEveryEighthSampleFromTheEighthAfterAReset)
{
    test::EngineHarness h;
    auto& engine = *h;
    auto partial = countingBlock (0, 5);
    engine.feedScope (partial);
    engine.resetState(); // restarts the count of eight

    auto b = countingBlock (0, 512);
    engine.feedScope (b);
    EXPECT_EQ (engine.scopeWriteIndex.load(), 64);
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ (engine.scopeBuffer[(size_t) k], (float) (8 * k + 8)) << k;
    EXPECT_EQ (engine.scopeBuffer[64], 0.0f);

    // Through the block loop as well: one 512-sample block, 64 entries.
    engine.resetState();
    h.render (512);
    EXPECT_EQ (engine.scopeWriteIndex.load(), 64);
}

TEST (EffectsScope, DecimationRunsAcrossBlocksAndTheRingWraps)
{
    const int total = 8 * SynthEngine::scopeSize + 24;
    for (const int blockSize : { 512, 100, 7, 1 })
    {
        test::EngineHarness h;
        auto& engine = *h;
        for (int done = 0; done < total; done += blockSize)
        {
            auto b = countingBlock (done, std::min (blockSize, total - done));
            engine.feedScope (b);
        }
        EXPECT_EQ (engine.scopeWriteIndex.load(), 3) << blockSize;
        // Entries 0..2 were overwritten on the second lap; entry 3 is the oldest.
        EXPECT_EQ (engine.scopeBuffer[0], (float) (8 * 1024 + 8)) << blockSize;
        EXPECT_EQ (engine.scopeBuffer[2], (float) (8 * 1026 + 8)) << blockSize;
        EXPECT_EQ (engine.scopeBuffer[3], (float) (8 * 3 + 8)) << blockSize;
        EXPECT_EQ (engine.scopeBuffer[1023], (float) (8 * 1023 + 8)) << blockSize;
    }
}

// ---------------------------------------------------------------------------------------
// The chain as a whole: the block loop's output is the voices run through crush, tape,
// chorus, dust, echo, haze, the offset's removal and the width and level stage, in that
// order, each of them changing the sound.

namespace
{
using Stage = void (SynthEngine::*) (Buffer&);

const std::vector<Stage> chainOrder { &SynthEngine::processCrush, &SynthEngine::processTape,
                                      &SynthEngine::processChorus, &SynthEngine::processDust,
                                      &SynthEngine::processEcho, &SynthEngine::processHaze,
                                      &SynthEngine::removeOffset, &SynthEngine::processWidthAndLevel };

BlockSettings everyStageOn()
{
    auto s = test::drySettings (19);
    s.crush = 0.5f;
    s.tape = 0.6f;
    s.chorus = 0.7f;
    s.dust = 0.4f;
    s.echo = 0.6f;
    s.haze = 0.5f;
    s.width = 0.9f;
    s.level = 0.7f;
    return s;
}

constexpr int chainBlocks = 60, chainBlockSize = 512;

// A note through the voices, then through the given stages by hand.
Buffer runStages (const std::vector<Stage>& stages)
{
    test::EngineHarness h;
    h->blockSettings = everyStageOn();
    h->random.setSeed (99);
    Buffer out (2, chainBlocks * chainBlockSize), b (2, chainBlockSize);
    for (int block = 0; block < chainBlocks; ++block)
    {
        b.clear();
        if (block == 0)
            h->handleMidiEvent (test::noteOn (60));
        h->renderVoices (b, 0, chainBlockSize);
        for (const auto stage : stages)
            ((*h).*stage) (b);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, block * chainBlockSize, b, ch, 0, chainBlockSize);
    }
    return out;
}

bool identical (const Buffer& a, const Buffer& b)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}
} // namespace

TEST (EffectsChain, TheBlockLoopRunsEveryStageInOrder)
{
    test::EngineHarness h;
    h->blockSettings = everyStageOn();
    h->random.setSeed (99);
    const auto looped = h.renderLong (chainBlocks * chainBlockSize, chainBlockSize, test::makeMidi ({ { 0, test::noteOn (60) } }));
    ASSERT_GT (test::peak (looped), 1.0e-3f);

    EXPECT_TRUE (identical (looped, runStages (chainOrder)));

    // The comparison can tell: every stage changes the sound, and so does the order.
    for (size_t left = 0; left < chainOrder.size(); ++left)
    {
        auto without = chainOrder;
        without.erase (without.begin() + (long) left);
        EXPECT_FALSE (identical (looped, runStages (without))) << "without stage " << left;
    }
    for (size_t first = 0; first + 1 < chainOrder.size(); ++first)
    {
        auto swapped = chainOrder;
        std::swap (swapped[first], swapped[first + 1]);
        EXPECT_FALSE (identical (looped, runStages (swapped))) << "stages " << first << " and " << first + 1 << " swapped";
    }
}

// Knobs beyond 0..1 are read as the nearest end, so they cannot trip the framework's
// chorus and reverb range checks.
TEST (EffectsKnobs, ValuesBeyondTheRangeActAsItsEnds)
{
    struct Case
    {
        float BlockSettings::*knob;
        float beyond, end;
    };
    for (const auto c : { Case { &BlockSettings::chorus, 5.0f, 1.0f }, Case { &BlockSettings::chorus, -3.0f, 0.0f },
                          Case { &BlockSettings::haze, 4.0f, 1.0f }, Case { &BlockSettings::haze, -2.0f, 0.0f },
                          Case { &BlockSettings::crush, 9.0f, 1.0f }, Case { &BlockSettings::tape, 3.0f, 1.0f },
                          Case { &BlockSettings::dust, 2.0f, 1.0f }, Case { &BlockSettings::echo, 7.0f, 1.0f } })
    {
        const auto renderWith = [&] (float value)
        {
            test::EngineHarness h;
            h->blockSettings = test::drySettings (19);
            h->blockSettings.*c.knob = value;
            h->random.setSeed (5);
            return h.renderLong (8192, 512, test::makeMidi ({ { 0, test::noteOn (60) } }));
        };
        const auto beyond = renderWith (c.beyond);
        EXPECT_TRUE (identical (beyond, renderWith (c.end))) << c.beyond;
    }
}

// Known and kept: after prepare the framework's chorus and reverb glide from their own
// defaults to ours, so the first 50 ms carry a little of both even with the knobs at 0.
TEST (EffectsAfterPrepare, ChorusAndReverbSettleWithinFiftyMilliseconds)
{
    test::EngineHarness h (48000.0, 480);
    h->blockSettings.chorus = 0.0f;
    h->blockSettings.haze = 0.0f;
    bool changedEarly = false;
    for (int block = 0; block < 20; ++block) // 10 ms each
    {
        const auto in = noise (480, 0.3f, block);
        auto out = in;
        h->processChorus (out);
        h->processHaze (out);
        bool exact = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
                exact = exact && out.getSample (ch, i) == 2.0f * in.getSample (ch, i);
        if (block < 2)
            changedEarly = changedEarly || ! exact;
        if (block >= 6)
        {
            EXPECT_TRUE (exact) << "block " << block;
        }
    }
    EXPECT_TRUE (changedEarly);
}

// ---------------------------------------------------------------------------------------
// Knobs moved as a host's automation moves them, a new value at the start of every
// block, through the block loop: the stages move to the new value across the block
// instead of stepping at its edge, land on it, and start afresh after a reset.

namespace
{
// Two pure sines an octave apart, held: a low, steady sound shows any step.
constexpr int twoSinesSound = 30;

using KnobLane = std::function<float (double seconds)>;

// A held C3 rendered in blocks of blockSize, the knob set from the lane at the start
// of every block (its value at the block's first sample).
Buffer renderMoving (test::EngineHarness& h, int blockSize, double seconds, float BlockSettings::*knob,
                     const KnobLane& lane)
{
    const double rate = h->sampleRate;
    const int total = (int) std::lround (seconds * rate);
    Buffer out (2, total);
    for (int done = 0; done < total; done += blockSize)
    {
        const int n = std::min (blockSize, total - done);
        h->blockSettings.*knob = lane ((double) done / rate);
        const auto& b = h.render (n, done == 0 ? test::makeMidi ({ { 0, test::noteOn (48) } }) : juce::MidiBuffer {});
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, done, b, ch, 0, n);
    }
    return out;
}

KnobLane rampLane (float from, float to, double start, double seconds)
{
    return [=] (double t) {
        if (t <= start)
            return from;
        return t >= start + seconds ? to : from + (to - from) * (float) ((t - start) / seconds);
    };
}

// The largest second difference of either channel at the block edges (the two that
// straddle each edge) and elsewhere, over the samples from..to - 1.
struct EdgeAndElsewhere
{
    double atEdges = 0.0, elsewhere = 0.0;
};

EdgeAndElsewhere blockEdgeSteps (const Buffer& b, int blockSize, int from, int to)
{
    EdgeAndElsewhere d;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = b.getReadPointer (ch);
        for (int i = std::max (from, 1); i < std::min (to, b.getNumSamples() - 1); ++i)
        {
            const double value = std::abs ((double) x[i + 1] - 2.0 * x[i] + x[i - 1]);
            const int inBlock = i % blockSize;
            auto& largest = inBlock == 0 || inBlock == blockSize - 1 ? d.atEdges : d.elsewhere;
            largest = std::max (largest, value);
        }
    }
    return d;
}
} // namespace

TEST (KnobMoves, TapeAndEchoMoveWithoutStepsAtTheBlockEdges)
{
    // In blocks of 480 (10 ms) the echo's 100 BPM repeats (450 and 600 ms) are whole
    // blocks, so what its feedback took in at a block edge comes back on one too.
    const struct
    {
        const char* name;
        float BlockSettings::*knob;
        double start, seconds, measuredFor;
    } cases[] = {
        { "tape", &BlockSettings::tape, 0.3, 0.25, 0.25 },
        // Moved once the first repeats sound, and measured until the last move comes back.
        { "echo", &BlockSettings::echo, 1.0, 0.5, 1.7 },
    };
    for (const int blockSize : { 480, 512, 1024 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", blocks of " << blockSize);
            test::EngineHarness h (48000.0, blockSize);
            h->blockSettings = test::drySettings (twoSinesSound);
            const auto out = renderMoving (h, blockSize, c.start + c.measuredFor + 0.05, c.knob,
                                           rampLane (0.3f, 0.9f, c.start, c.seconds));
            const auto d = blockEdgeSteps (out, blockSize, (int) (c.start * 48000.0),
                                           (int) ((c.start + c.measuredFor) * 48000.0));
            ASSERT_GT (d.elsewhere, 0.0);
            EXPECT_LT (d.atEdges, 3.0 * d.elsewhere);
        }
}

// A stage switched off (its knob at nothing) and on again moves up from nothing, not
// from the value it used before it was switched off: the echo's line still holds the
// old repeats, and starting at the old level would bring them in at one step.
TEST (KnobMoves, AStageSwitchedOffAndOnAgainMovesUpFromNothing)
{
    constexpr int blockSize = 480;
    const double on = 1.4;
    test::EngineHarness h (48000.0, blockSize);
    h->blockSettings = test::drySettings (twoSinesSound);
    const auto out = renderMoving (h, blockSize, on + 0.3, &BlockSettings::echo,
                                   [=] (double t) { return t < 1.2 ? 0.9f : t < on ? 0.0f : 0.2f; });
    const int from = (int) (on * 48000.0) - blockSize, to = (int) ((on + 0.25) * 48000.0);
    const auto d = blockEdgeSteps (out, blockSize, from, to);
    ASSERT_GT (d.elsewhere, 0.0);
    EXPECT_LT (d.atEdges, 3.0 * d.elsewhere);
}

// The width and level stage keeps nothing from block to block, so a render whose knob
// moved is sample for sample the render held at the old value until the move and the
// one held at the new value from the first block after it: the stage lands on the new
// value exactly and holds it on the constant path.
TEST (KnobMoves, AMovedKnobRendersAsTheHeldKnobBeforeAndAfterTheMove)
{
    const struct
    {
        float BlockSettings::*knob;
        float from, to;
    } cases[] = { { &BlockSettings::width, 0.1f, 0.95f }, { &BlockSettings::level, 0.3f, 0.9f } };
    constexpr int blockSize = 512;
    const double start = 0.2, seconds = 0.25, length = 0.6;
    for (const auto& c : cases)
    {
        const auto render = [&] (const KnobLane& lane)
        {
            test::EngineHarness h (48000.0, blockSize);
            h->blockSettings = test::drySettings (twoSinesSound);
            h->random.setSeed (17);
            return renderMoving (h, blockSize, length, c.knob, lane);
        };
        const auto moved = render (rampLane (c.from, c.to, start, seconds));
        const auto heldBefore = render (rampLane (c.from, c.from, 0.0, 0.0));
        const auto heldAfter = render (rampLane (c.to, c.to, 0.0, 0.0));

        const int moveStart = (int) std::ceil (start * 48000.0 / blockSize) * blockSize;
        const int moveEnd = ((int) std::ceil ((start + seconds) * 48000.0 / blockSize) + 1) * blockSize;
        ASSERT_GT (test::peak (moved), 1.0e-3f);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < moveStart; ++i)
                ASSERT_EQ (moved.getSample (ch, i), heldBefore.getSample (ch, i)) << "sample " << i;
            const int during = moveStart + blockSize / 2;
            EXPECT_NE (moved.getSample (ch, during), heldBefore.getSample (ch, during));
            for (int i = moveEnd; i < moved.getNumSamples(); ++i)
                ASSERT_EQ (moved.getSample (ch, i), heldAfter.getSample (ch, i)) << "sample " << i;
        }
    }
}

// A reset (a new sound, a preset) starts every stage at the knob values of the block
// it comes with: the render after it is that of an engine that had those values all
// along and was reset too (the framework's chorus and reverb keep their glides through
// a reset), not a move from the old sound's. Blocks longer than the tape's 30 ms, so
// its first block after the reset already sounds.
TEST (KnobMoves, AResetStartsEveryStageAtItsNewValue)
{
    constexpr int blockSize = 2048;
    auto before = test::drySettings (twoSinesSound);
    before.tape = 0.2f;
    before.echo = 0.2f;
    before.width = 0.1f;
    before.level = 0.3f;
    auto after = test::drySettings (twoSinesSound);
    after.tape = 0.9f;
    after.echo = 0.8f;
    after.width = 1.0f;
    after.level = 0.9f;
    const auto note = test::makeMidi ({ { 0, test::noteOn (48) } });

    test::EngineHarness used (48000.0, blockSize);
    used->blockSettings = before;
    used.renderLong (24000, blockSize, note);
    used->resetRequested = true;
    used->blockSettings = after;
    test::EngineHarness fresh (48000.0, blockSize);
    fresh->blockSettings = after;
    fresh.renderLong (24000, blockSize);
    fresh->resetRequested = true;
    fresh->random.setSeed (used->random.getSeed());

    const auto reset = used.renderLong (24000, blockSize, note);
    const auto expected = fresh.renderLong (24000, blockSize, note);
    ASSERT_GT (test::peak (expected), 1.0e-3f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 24000; ++i)
            ASSERT_EQ (reset.getSample (ch, i), expected.getSample (ch, i)) << "sample " << i << ", channel " << ch;
}

// The instrument as a host hears it: sounds, voice modes, the arpeggiator against the
// host's transport, and the effect knobs, all measured on the plug-in's output.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using host::noteOff;
using host::noteOn;

// Two pure sines an octave apart (ratios 1 and 0.5), sustained, no chord: random
// start phases cannot change the level, and every key has its own frequencies.
constexpr int plainSineSound = 30;

constexpr double c4Hz = 261.6256, g4Hz = 391.9954;

// ---------------------------------------------------------------------------------
// Every factory sound

TEST (HostedSound, EveryFactorySoundSpeaksAndFallsSilentAfterItsRelease)
{
    host::Session s;
    ASSERT_TRUE (s.loaded());
    // The generating and repeating stages would keep a tail or a hiss going.
    s.set ("Echo", "0");
    s.set ("Haze", "0");
    s.set ("Dust", "0");
    s.set ("Release", "1.0");

    const int hold = s.samples (0.5), tail = s.samples (1.0 + 2.0), check = s.samples (0.25);
    for (int sound = 0; sound < 57; ++sound)
    {
        s.selectSound (sound);
        const auto out = s.render (hold + tail + check, { { 0, noteOn (60) }, { hold, noteOff (60) } });
        SCOPED_TRACE (testing::Message() << "sound " << sound << " " << s.text ("Sound"));

        ASSERT_TRUE (host::allFinite (out));
        const float held = host::peak (out, -1, 0, hold);
        EXPECT_GT (held, 1.0e-3f);
        EXPECT_LE (held, 1.0f);
        EXPECT_LT (host::peak (out, -1, hold + tail, check), 1.0e-4f);
    }
}

// ---------------------------------------------------------------------------------
// Voice modes

struct ModeSession : host::Session
{
    explicit ModeSession (const char* mode)
    {
        if (! loaded())
            return;
        makeDry();
        selectSound (plainSineSound);
        set ("Release", "0.03");
        set ("Voice Mode", mode);
    }
};

TEST (HostedVoiceModes, PolyPlaysBothKeysMonoOnlyTheLast)
{
    const struct
    {
        const char* mode;
        bool bothSound;
    } cases[] = { { "POLY", true }, { "MONO", false }, { "LEGATO", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        ModeSession s (c.mode);
        ASSERT_TRUE (s.loaded());
        const auto out = s.render (s.samples (0.6), { { 0, noteOn (60) }, { 0, noteOn (67) } });
        const int from = s.samples (0.2), num = s.samples (0.3);
        const double c4 = host::toneLevel (out, s.sampleRate(), c4Hz, from, num);
        const double g4 = host::toneLevel (out, s.sampleRate(), g4Hz, from, num);

        EXPECT_GT (g4, 1.0e-3);
        if (c.bothSound)
            EXPECT_GT (c4, 0.3 * g4);
        else
            EXPECT_LT (c4, 0.05 * g4);
    }
}

TEST (HostedVoiceModes, MonoRetriggersTheEnvelopeLegatoCarriesItOn)
{
    const struct
    {
        const char* mode;
        bool retriggers;
    } cases[] = { { "MONO", true }, { "LEGATO", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        ModeSession s (c.mode);
        ASSERT_TRUE (s.loaded());
        s.set ("Attack", "0.3"); // a slow attack makes a retrigger plain to see

        const int change = s.samples (0.6);
        const auto out = s.render (s.samples (1.0), { { 0, noteOn (60) }, { change, noteOn (67) } });
        const float before = host::rms (out, -1, change - s.samples (0.06), s.samples (0.05));
        const float after = host::rms (out, -1, change + s.samples (0.01), s.samples (0.05));
        ASSERT_GT (before, 1.0e-3f);
        if (c.retriggers)
            EXPECT_LT (after, 0.5f * before);
        else
            EXPECT_GT (after, 0.7f * before);

        // Either way the new key is the one that sounds afterwards.
        const int from = s.samples (0.75), num = s.samples (0.2);
        EXPECT_LT (host::toneLevel (out, s.sampleRate(), c4Hz, from, num),
                   0.05 * host::toneLevel (out, s.sampleRate(), g4Hz, from, num));
    }
}

// ---------------------------------------------------------------------------------
// Arpeggiator against the host's transport

TEST (HostedArpeggiator, SyncedStepsFollowTheHostsBeatGrid)
{
    const struct
    {
        double bpm, startPpq;
        std::vector<int> expectedOnsets; // at 48 kHz, rate 1/8
    } cases[] = {
        { 120.0, 0.0, { 0, 12000, 24000, 36000, 48000 } },
        { 90.0, 0.0, { 0, 16000, 32000, 48000 } },
        // Starting a quarter into a step: a step at once, the next on the host's grid
        // at 6000 (heard as one with the first, whose gate is still open), then every
        // 12000 from there; a free-running clock would go 12000, 24000, ...
        { 120.0, 0.25, { 0, 18000, 30000, 42000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " BPM from " << c.startPpq);
        host::Session s;
        ASSERT_TRUE (s.loaded());
        s.makeDry();
        s.selectSound (plainSineSound);
        s.set ("Attack", "0.001");
        s.set ("Release", "0.03");
        s.set ("Arp On", "On");
        ASSERT_EQ (s.text ("Arp On"), "On");
        ASSERT_EQ (s.text ("Tempo"), "SYNC");
        ASSERT_EQ (s.text ("Arp Rate"), "1/8");

        host::Transport transport;
        transport.bpm = c.bpm;
        transport.startPpq = c.startPpq;
        s.useTransport (&transport);

        const auto out = s.render (c.expectedOnsets.back() + s.samples (0.2),
                                   { { 0, noteOn (60) }, { 0, noteOn (64) }, { 0, noteOn (67) } });
        const float top = host::peak (out);
        ASSERT_GT (top, 1.0e-3f);

        const auto found = host::onsets (out, 0.2f * top, 1000);
        ASSERT_GE (found.size(), c.expectedOnsets.size()) << "steps heard: " << found.size();
        for (size_t i = 0; i < c.expectedOnsets.size(); ++i)
        {
            EXPECT_GE (found[i], c.expectedOnsets[i] - 8) << "step " << i;
            // The lowest key's sines may start near a zero crossing: allow 8 ms to rise.
            EXPECT_LE (found[i], c.expectedOnsets[i] + 400) << "step " << i;
        }
    }
}

// ---------------------------------------------------------------------------------
// Effects: each knob against the same note with the knob at 0

class HostedEffects : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (s.loaded());
        s.makeDry();
        s.selectSound (plainSineSound);
        s.set ("Release", "0.03");
    }

    // A 50 ms note, then the tail.
    juce::AudioBuffer<float> shortNote (double seconds)
    {
        return s.render (s.samples (seconds), { { 0, noteOn (60) }, { s.samples (0.05), noteOff (60) } });
    }

    juce::AudioBuffer<float> heldNote (double seconds) { return s.render (s.samples (seconds), { { 0, noteOn (60) } }); }

    void letGo() { s.render (s.samples (0.5), { { 0, noteOff (60) } }); }

    float peakIn (const juce::AudioBuffer<float>& b, int channel, double from, double to)
    {
        return host::peak (b, channel, s.samples (from), s.samples (to - from));
    }

    host::Session s;
};

TEST_F (HostedEffects, EchoRepeatsOnTheDottedEighthLeftAndTheBeatRight)
{
    // No host tempo and both tempos on SYNC: the echo runs at 100 BPM.
    const auto dry = shortNote (1.2);
    const float dryLeft = peakIn (dry, 0, 0.0, 0.1), dryRight = peakIn (dry, 1, 0.0, 0.1);
    ASSERT_GT (dryLeft, 1.0e-3f);
    EXPECT_LT (peakIn (dry, -1, 0.15, 1.2), 1.0e-4f);

    s.set ("Echo", "80");
    const auto wet = shortNote (1.2);
    EXPECT_LT (peakIn (wet, -1, 0.15, 0.44), 0.01f * dryLeft) << "nothing before the first repeat";
    EXPECT_GT (peakIn (wet, 0, 0.45, 0.55), 0.1f * dryLeft) << "left repeat at 450 ms";
    EXPECT_LT (peakIn (wet, 1, 0.45, 0.55), 0.01f * dryRight);
    EXPECT_GT (peakIn (wet, 1, 0.60, 0.70), 0.1f * dryRight) << "right repeat at 600 ms";
    EXPECT_LT (peakIn (wet, 0, 0.60, 0.70), 0.01f * dryLeft);
}

TEST_F (HostedEffects, HazeLeavesAReverbTail)
{
    const auto dry = shortNote (0.8);
    const float dryPeak = peakIn (dry, -1, 0.0, 0.1);
    EXPECT_LT (peakIn (dry, -1, 0.2, 0.8), 1.0e-4f);

    s.set ("Haze", "80");
    const auto wet = shortNote (0.8);
    EXPECT_GT (host::rms (wet, -1, s.samples (0.2), s.samples (0.6)), 0.01f * dryPeak);
}

TEST_F (HostedEffects, TapeDelaysTheSoundByAboutThirtyMilliseconds)
{
    const auto dry = shortNote (0.3);
    const int dryOnset = host::firstAbove (dry, 0.01f * host::peak (dry));
    ASSERT_GE (dryOnset, 0);

    s.set ("Tape", "80");
    s.render (s.samples (0.3)); // let the tape's delay line fill with silence
    const auto taped = shortNote (0.3);
    const int tapedOnset = host::firstAbove (taped, 0.01f * host::peak (dry));
    ASSERT_GE (tapedOnset, 0);
    EXPECT_NEAR (tapedOnset - dryOnset, s.samples (0.030), s.samples (0.004));
}

TEST_F (HostedEffects, CrushAddsAliasedHighs)
{
    // Two pure sines have nothing between 5 and 6 kHz; a 5.5 kHz hold clock does.
    const auto band = [this] (const juce::AudioBuffer<float>& b)
    { return host::bandShare (b, s.sampleRate(), 5000.0, 6000.0, s.samples (0.2), s.samples (0.25)); };

    const double dry = band (heldNote (0.5));
    letGo();
    s.set ("Crush", "100");
    const double crushed = band (heldNote (0.5));
    EXPECT_GT (crushed, 1.0e-3);
    EXPECT_GT (crushed, 100.0 * dry);
}

TEST_F (HostedEffects, ChorusSweepsTheLevelOfASteadyNote)
{
    // Frames of four periods of the note's lower sine hold whole periods of both.
    const int frame = juce::roundToInt (4.0 * s.sampleRate() / (0.5 * c4Hz));
    const auto swing = [this, frame] (const juce::AudioBuffer<float>& b)
    {
        const auto levels = host::frameLevels (b, frame, s.samples (0.3), s.samples (2.5));
        const auto [low, high] = std::minmax_element (levels.begin(), levels.end());
        return *low / juce::jmax (*high, 1.0e-9f);
    };

    const float dry = swing (heldNote (2.8));
    letGo();
    s.set ("Chorus", "100");
    const float chorused = swing (heldNote (2.8));
    EXPECT_GT (dry, 0.9f);
    EXPECT_LT (chorused, 0.6f);
}

TEST_F (HostedEffects, DustAddsHissAndClicksToSilence)
{
    const auto quiet = s.render (s.samples (0.5));
    EXPECT_LT (host::peak (quiet), 1.0e-7f);

    s.set ("Dust", "100");
    const auto dusty = s.render (s.samples (0.5));
    EXPECT_GT (host::rms (dusty), 1.0e-4f);
    EXPECT_GT (host::peak (dusty), 0.02f) << "clicks";
}

TEST_F (HostedEffects, WidthZeroFoldsToMonoAndWideKeepsTheSides)
{
    // The echo's different left and right times give the signal its sides.
    s.set ("Echo", "60");
    const auto sideOf = [] (const juce::AudioBuffer<float>& b)
    {
        float side = 0.0f;
        for (int i = 0; i < b.getNumSamples(); ++i)
            side = juce::jmax (side, std::abs (b.getSample (0, i) - b.getSample (1, i)));
        return side;
    };

    s.set ("Width", "0");
    EXPECT_LT (sideOf (shortNote (1.0)), 1.0e-6f);
    s.render (s.samples (2.0)); // let the echoes die away
    s.set ("Width", "100");
    EXPECT_GT (sideOf (shortNote (1.0)), 0.01f);
}

TEST_F (HostedEffects, LevelScalesTheOutput)
{
    s.set ("Level", "20");
    const float soft = host::rms (heldNote (0.5), -1, s.samples (0.1), s.samples (0.3));
    letGo();
    s.set ("Level", "80");
    const float loud = host::rms (heldNote (0.5), -1, s.samples (0.1), s.samples (0.3));
    ASSERT_GT (soft, 1.0e-4f);
    EXPECT_NEAR (loud / soft, 8.0f, 1.5f); // (0.8 / 0.2)^1.5
}
} // namespace

// ---------------------------------------------------------------------------------
// Knob moves as a host automates them: a new value at the start of every block

namespace
{
// The largest second difference of a signal at the block edges (the two that
// straddle each edge) and elsewhere, over the samples from..to - 1.
struct SecondDifferences
{
    double atEdges = 0.0, elsewhere = 0.0;
};

SecondDifferences secondDifferences (const std::vector<double>& x, int blockSize, int from, int to)
{
    SecondDifferences d;
    for (int i = std::max (from, 1); i < std::min (to, (int) x.size() - 1); ++i)
    {
        const double value = std::abs (x[(size_t) i + 1] - 2.0 * x[(size_t) i] + x[(size_t) i - 1]);
        const int inBlock = i % blockSize;
        auto& largest = inBlock == 0 || inBlock == blockSize - 1 ? d.atEdges : d.elsewhere;
        largest = std::max (largest, value);
    }
    return d;
}

std::vector<double> midOf (const juce::AudioBuffer<float>& b)
{
    std::vector<double> x ((size_t) b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
        x[(size_t) i] = 0.5 * ((double) b.getSample (0, i) + b.getSample (1, i));
    return x;
}

std::vector<double> sideOf (const juce::AudioBuffer<float>& b)
{
    std::vector<double> x ((size_t) b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
        x[(size_t) i] = 0.5 * ((double) b.getSample (0, i) - b.getSample (1, i));
    return x;
}
} // namespace

// LEVEL 30 -> 90 in a quarter of a second on the mid signal, WIDTH 0 -> 100 in two
// seconds on the side signal, a new value every block: the largest second difference
// at the block edges stays within 3x of the largest elsewhere, as it is with the knob
// held (sent every block all the same). A stage that stepped to each new value put
// some 190x (LEVEL) and 15x (WIDTH) there in blocks of 512, 270x and 30x in blocks of
// 1024.
TEST (HostedAutomation, LevelAndWidthMoveWithoutStepsAtTheBlockEdges)
{
    const struct
    {
        const char* knob;
        double from, to, seconds;
        std::vector<double> (*signal) (const juce::AudioBuffer<float>&);
        std::vector<int> keys; // the side comes from the voices' pan jitter: two of them
    } cases[] = { { "Level", 30.0, 90.0, 0.25, midOf, { 48 } }, { "Width", 0.0, 100.0, 2.0, sideOf, { 48, 55 } } };

    for (const int blockSize : { 512, 1024 })
        for (const auto& c : cases)
            for (const bool moving : { true, false })
            {
                SCOPED_TRACE (testing::Message() << c.knob << ", blocks of " << blockSize
                                                 << (moving ? ", moving" : ", held"));
                host::Session s (48000.0, blockSize);
                ASSERT_TRUE (s.loaded());
                s.makeDry();
                s.selectSound (plainSineSound);
                const double start = 0.3, end = start + c.seconds;
                const host::Automation lane { c.knob, [&] (double t)
                                              {
                                                  if (! moving || t >= end)
                                                      return c.to;
                                                  if (t <= start)
                                                      return c.from;
                                                  return c.from + (c.to - c.from) * (t - start) / c.seconds;
                                              } };
                std::vector<host::TimedMessage> keys;
                for (const int key : c.keys)
                    keys.push_back ({ 0, noteOn (key) });

                const auto out = s.render (s.samples (end + 0.1), keys, { lane });
                const auto d = secondDifferences (c.signal (out), blockSize, s.samples (start), s.samples (end));
                ASSERT_GT (d.elsewhere, 0.0);
                EXPECT_LT (d.atEdges, 3.0 * d.elsewhere);
            }
}

// What a musician and a host meet while playing, measured on the plug-in's output: no
// offset on the output, a panic that silences the arpeggiator too, and held notes that
// outlast a slow offline bounce or long blocks at a low rate.
#include "PluginHost.h"

#include "../../engine/Sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using host::noteOff;
using host::noteOn;

// Two pure sines an octave apart, sustained, no chord: dry and with a short release,
// the output is silent a few tens of milliseconds after its voices are let go.
constexpr int plainSineSound = 30;
constexpr int midnightHotline = 37;
constexpr int laserdiscStrings = 22;

struct ChannelStats
{
    double mean = 0.0, acRms = 0.0; // the offset, and the level of the signal around it
};

ChannelStats statsOf (const juce::AudioBuffer<float>& b, int channel, int start, int num)
{
    const float* x = b.getReadPointer (channel, start);
    double sum = 0.0, sumSquares = 0.0;
    for (int i = 0; i < num; ++i)
        sum += x[i];
    const double mean = sum / num;
    for (int i = 0; i < num; ++i)
        sumSquares += (x[i] - mean) * (x[i] - mean);
    return { mean, std::sqrt (sumSquares / num) };
}

// A five-note chord held for 2.5 s, measured after its first second: each channel's
// mean within a tenth of the level around it, plus a floor for the quiet sounds.
void expectNoOffsetWhileHeld (host::Session& s, const std::string& what)
{
    std::vector<host::TimedMessage> chord;
    for (int note : { 48, 55, 60, 64, 67 })
        chord.push_back ({ 0, noteOn (note) });
    const auto out = s.render (s.samples (2.5), chord);
    ASSERT_TRUE (host::allFinite (out)) << what;
    ASSERT_GT (host::peak (out, -1, 0, s.samples (1.0)), 1.0e-3f) << what << ": the chord sounds";
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto held = statsOf (out, ch, s.samples (1.0), s.samples (1.5));
        EXPECT_LE (std::abs (held.mean), 0.1 * held.acRms + 0.005)
            << what << ", channel " << ch << ": mean " << held.mean << " against a level of " << held.acRms;
    }
}

// ---------------------------------------------------------------------------------
// No offset on the output

TEST (HostedOutput, NoFactorySoundCarriesAnOffsetOnAHeldChord)
{
    for (int sound = 0; sound < vw::numFactorySounds; ++sound)
    {
        host::Session s;
        ASSERT_TRUE (s.loaded());
        s.selectSoundWithItsKnobs (sound);
        expectNoOffsetWhileHeld (s, vw::factorySounds[(size_t) sound].name);
    }
}

TEST (HostedOutput, NoOffsetWhereTheReverbAndTheClipperWouldMagnifyIt)
{
    const struct
    {
        const char* what;
        std::vector<const char*> atFull;
    } cases[] = {
        { "haze at 100", { "Haze" } },
        { "every effect at 100", { "Crush", "Tape", "Chorus", "Dust", "Echo", "Haze", "Width", "Level" } },
    };
    for (const auto& c : cases)
    {
        host::Session s;
        ASSERT_TRUE (s.loaded());
        s.selectSoundWithItsKnobs (midnightHotline);
        for (const auto* name : c.atFull)
            s.set (name, "100");
        expectNoOffsetWhileHeld (s, c.what);
    }
}

// ---------------------------------------------------------------------------------
// A panic silences the arpeggiator

TEST (HostedPanic, AllNotesOffAndAllSoundOffEndTheArpeggiatorsPattern)
{
    const struct
    {
        const char* mode;
        bool latch;
        int controller;
    } cases[] = {
        { "POLY", false, 123 },  { "POLY", false, 120 },  { "POLY", true, 123 },   { "POLY", true, 120 },
        { "MONO", false, 123 },  { "MONO", true, 120 },   { "LEGATO", false, 120 }, { "LEGATO", true, 123 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.mode << (c.latch ? ", latched" : "") << ", controller " << c.controller);
        host::Session s;
        ASSERT_TRUE (s.loaded());
        s.makeDry();
        s.selectSound (plainSineSound);
        s.set ("Release", "0.03");
        s.set ("Voice Mode", c.mode);
        s.set ("Arp On", "On");
        s.set ("Arp Latch", c.latch ? "On" : "Off");
        ASSERT_EQ (s.text ("Arp On"), "On");

        // C-E-G at 100 BPM, a step every 0.3 s; latched, the keys go up before the panic.
        std::vector<host::TimedMessage> events { { 0, noteOn (60) }, { 0, noteOn (64) }, { 0, noteOn (67) } };
        if (c.latch)
            for (int note : { 60, 64, 67 })
                events.push_back ({ s.samples (0.8), noteOff (note) });
        events.push_back ({ s.samples (1.0), juce::MidiMessage::controllerEvent (1, c.controller, 0) });
        // The next key starts a pattern of its own.
        events.push_back ({ s.samples (3.0), noteOn (72) });
        const auto out = s.render (s.samples (4.0), events);

        const float playing = host::peak (out, -1, 0, s.samples (1.0));
        ASSERT_GT (playing, 0.05f) << "the pattern plays before the panic";
        EXPECT_LT (host::peak (out, -1, s.samples (1.2), s.samples (1.6)), 1.0e-4f)
            << "no step sounds after the panic";

        const auto steps = host::onsets (out, 0.2f * playing, 1000);
        std::vector<int> fresh;
        for (int at : steps)
            if (at >= s.samples (2.9))
                fresh.push_back (at);
        ASSERT_GE (fresh.size(), 3u) << "the new key's pattern steps on";
        EXPECT_LT (std::abs (fresh.front() - s.samples (3.0)), s.samples (0.02)) << "it starts with its key";
    }
}

// ---------------------------------------------------------------------------------
// Held notes and the host's timing

// A held three-note string chord; the reference is the same render without pauses.
struct HeldChordTiming
{
    static std::vector<host::TimedMessage> chord()
    {
        return { { 0, noteOn (55) }, { 0, noteOn (60) }, { 0, noteOn (64) } };
    }

    static float lateLevel (double rate, int block, bool offline, const std::function<void (int)>& pacing)
    {
        host::Session s (rate, block);
        if (! s.loaded())
            return -1.0f;
        if (offline)
        {
            s.instance().setNonRealtime (true);
            s.instance().prepareToPlay (rate, block);
        }
        s.selectSoundWithItsKnobs (laserdiscStrings);
        const auto out = s.render (s.samples (3.0), chord(), {}, pacing);
        return host::rms (out, -1, s.samples (2.0), s.samples (1.0));
    }
};

TEST (HostedTiming, AnOfflineBounceWithPausesBetweenBlocksKeepsAHeldChord)
{
    const float reference = HeldChordTiming::lateLevel (48000.0, 8192, true, {});
    ASSERT_GT (reference, 0.01f);
    // A heavy plug-in beside it: 600 ms between blocks of 8192 (170 ms of audio each).
    const float paused = HeldChordTiming::lateLevel (48000.0, 8192, true, [] (int done)
    {
        if (done > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (600));
    });
    EXPECT_GT (paused, 0.7f * reference) << "late level " << paused << " against " << reference;
}

TEST (HostedTiming, LongBlocksAtALowRateArrivingInRealTimeKeepAHeldChord)
{
    constexpr double rate = 8000.0;
    constexpr int block = 4096; // 512 ms of audio
    const float reference = HeldChordTiming::lateLevel (rate, block, false, {});
    ASSERT_GT (reference, 0.01f);

    // Each block starts when the previous one's audio has played out.
    const auto start = std::chrono::steady_clock::now();
    const float paced = HeldChordTiming::lateLevel (rate, block, false, [start] (int done)
    {
        std::this_thread::sleep_until (start + std::chrono::microseconds ((juce::int64) (done * 1.0e6 / rate)));
    });
    EXPECT_GT (paced, 0.7f * reference) << "late level " << paced << " against " << reference;
}

TEST (HostedTiming, ARealTimeStallStillReleasesTheHeldNotes)
{
    host::Session s;
    ASSERT_TRUE (s.loaded());
    s.makeDry();
    s.selectSound (plainSineSound);
    s.set ("Release", "0.03");

    const auto before = s.render (s.samples (0.5), { { 0, noteOn (60) } });
    ASSERT_GT (host::peak (before, -1, s.samples (0.4), s.samples (0.1)), 0.05f);

    // The host stops calling for 800 ms between blocks of 512.
    std::this_thread::sleep_for (std::chrono::milliseconds (800));
    const auto after = s.render (s.samples (0.5));
    EXPECT_LT (host::peak (after, -1, s.samples (0.2), s.samples (0.3)), 1.0e-4f) << "the stalled note is let go";
}

} // namespace

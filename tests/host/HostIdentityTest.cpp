/*
 * Checks, through a hosted VST3 session, how the built plug-in presents itself: its scanned
 * description and bus layout, its parameter list with default texts, that a note renders to
 * finite, bounded audio, and that a saved state restored into a fresh instance carries edited
 * values across. Each test opens its own host::Session and stops at an ASSERT if the plug-in
 * failed to load.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

namespace
{
// One expected parameter: the name the host searches for, and the text getCurrentValueAsText must
// show right after loading.
struct NamedDefault
{
    const char* name;
    const char* text;
};

// Our parameters as a host lists them, in index order, with their default texts.
const NamedDefault ourParameters[] = {
    { "Sound", "Hotel Lobby EP" }, { "Color", "38.0" },      { "Tone", "52.0" },         { "Reso", "8.0" },
    { "Attack", "0.008" },         { "Release", "2.200" },   { "Glide", "0.0" },         { "Vibrato", "5.0" },
    { "Strum", "40.0" },           { "Crush", "6.0" },       { "Tape", "36.0" },         { "Chorus", "40.0" },
    { "Dust", "26.0" },            { "Echo", "30.0" },       { "Haze", "52.0" },         { "Width", "82.0" },
    { "Level", "65.0" },           { "Voice Mode", "POLY" }, { "Arp On", "Off" },        { "Arp Mode", "UP" },
    { "Arp Rate", "1/8" },         { "Arp Octaves", "1 OCT" }, { "Arp Gate", "60.0" },   { "Arp Latch", "Off" },
    { "Tempo", "SYNC" },           { "Echo Tempo", "SYNC" },
};

// Checks the scanned description first, without an instance, and then a live instance. Both must
// agree on zero inputs and two output channels.
TEST (HostedPlugin, DescribesItselfAsAStereoInstrument)
{
    const auto& d = host::talvoDescription();
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "TalvoLite");
    EXPECT_EQ (d.manufacturerName, "Orvane Audio");
    EXPECT_EQ (d.version, TALVO_VERSION);
    EXPECT_TRUE (d.isInstrument);
    // contains rather than equality, so a category string carrying extra tags still passes. The
    // streamed category appears in any failure message.
    EXPECT_TRUE (d.category.contains ("Instrument")) << d.category;
    EXPECT_TRUE (d.category.contains ("Synth")) << d.category;
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);

    host::Session session;
    ASSERT_TRUE (session.loaded());
    auto& plugin = session.instance();
    EXPECT_EQ (plugin.getName(), "TalvoLite");
    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin.getBusCount (true), 0);
    // ASSERT rather than EXPECT, because the next line dereferences getBus (false, 0), which would
    // be null with no output bus.
    ASSERT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

// Parameters are matched by name, so host-added entries between ours do not fail the test; only
// their relative order is checked, through rising indices.
TEST (HostedPlugin, ShowsOurParametersInOrderWithTheirDefaultsBesideTheBypass)
{
    host::Session session;
    ASSERT_TRUE (session.loaded());
    auto& plugin = session.instance();

    // Starting at -1 lets the first parameter, whose index is at least 0, pass the ordering check.
    int previousIndex = -1;
    for (const auto& expected : ourParameters)
    {
        SCOPED_TRACE (expected.name);
        auto* p = host::findParameter (plugin, expected.name);
        // Stops the test at the first missing name, since p is dereferenced below.
        ASSERT_NE (p, nullptr);
        EXPECT_GT (p->getParameterIndex(), previousIndex) << "host order follows our order";
        previousIndex = p->getParameterIndex();
        EXPECT_EQ (p->getCurrentValueAsText(), expected.text);
        EXPECT_TRUE (p->isAutomatable());
    }
    // Bypass is not in ourParameters, so only its presence is checked, not its position or default
    // text.
    EXPECT_NE (host::findParameter (plugin, "Bypass"), nullptr);
}

TEST (HostedPlugin, RendersFiniteAudioForANote)
{
    host::Session session;
    ASSERT_TRUE (session.loaded());
    // One second of audio, with note 60 starting at sample 100 and released at 0.6 s; the render
    // runs 0.4 s past the release.
    const auto out = session.render (session.samples (1.0), { { 100, host::noteOn (60) }, { session.samples (0.6), host::noteOff (60) } });
    EXPECT_TRUE (host::allFinite (out));
    EXPECT_LE (host::peak (out), 1.0f);
}

TEST (HostedPlugin, StateMovesFromOneInstanceToAnother)
{
    host::Session first;
    ASSERT_TRUE (first.loaded());
    first.set ("Color", "71.3");
    first.set ("Voice Mode", "LEGATO");
    first.set ("Tempo", "133");
    // 12 is only a sound index handed to selectSound; the test needs nothing more than a Sound
    // text that differs from the default.
    first.selectSound (12);
    first.render (512); // a host keeps processing while the user edits

    EXPECT_EQ (first.text ("Color"), "71.3");
    EXPECT_EQ (first.text ("Voice Mode"), "LEGATO");
    // Tempo was set from the text "133" and reads back with a unit, so text() returns the
    // parameter's own formatting, not the input string.
    EXPECT_EQ (first.text ("Tempo"), "133 BPM");
    const auto soundName = first.text ("Sound");
    EXPECT_NE (soundName, "Hotel Lobby EP");

    juce::MemoryBlock state;
    first.instance().getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    host::Session second;
    ASSERT_TRUE (second.loaded());
    // The second instance is loaded fresh, so any non-default value seen afterwards came through
    // the block.
    second.instance().setStateInformation (state.getData(), (int) state.getSize());
    second.render (512);

    EXPECT_EQ (second.text ("Color"), "71.3");
    EXPECT_EQ (second.text ("Voice Mode"), "LEGATO");
    EXPECT_EQ (second.text ("Tempo"), "133 BPM");
    EXPECT_EQ (second.text ("Sound"), soundName);
    EXPECT_EQ (second.text ("Tone"), "52.0") << "untouched values stay at their defaults";
}
} // namespace

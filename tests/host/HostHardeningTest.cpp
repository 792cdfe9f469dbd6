// What a careless or hostile host may send, through the built plug-in: values that
// are not numbers, blocks longer than promised, transports that make no sense.
#include "PluginHost.h"
#include "../support/EdgeSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using host::noteOff;
using host::noteOn;

const char* const parameterNames[] = { "Sound",   "Color",      "Tone",     "Reso",     "Attack",   "Release",
                                       "Glide",   "Vibrato",    "Strum",    "Crush",    "Tape",     "Chorus",
                                       "Dust",    "Echo",       "Haze",     "Width",    "Level",    "Voice Mode",
                                       "Arp On",  "Arp Mode",   "Arp Rate", "Arp Octaves", "Arp Gate", "Arp Latch",
                                       "Tempo",   "Echo Tempo" };

// The framework's VST3 path hands a host's non-number straight to the parameter.
TEST (HostedHardening, ANonNumberOnAnyParameterLeavesTheSoundFiniteAndPlaying)
{
    host::Session s;
    ASSERT_TRUE (s.loaded());
    const int note = s.samples (0.3), rest = s.samples (0.6);

    for (const auto* name : parameterNames)
    {
        SCOPED_TRACE (name);
        auto& p = s.parameter (name);
        const float before = p.getValue();
        p.setValue (std::numeric_limits<float>::quiet_NaN());

        const auto first = s.render (note + rest, { { 0, noteOn (60) }, { note, noteOff (60) } });
        ASSERT_TRUE (host::allFinite (first));
        // Long after the note: a new one still sounds, so nothing kept a non-number.
        const auto second = s.render (note + rest, { { 0, noteOn (64) }, { note, noteOff (64) } });
        ASSERT_TRUE (host::allFinite (second));
        EXPECT_GT (host::peak (second, -1, 0, note), 1.0e-3f);
        EXPECT_LE (host::peak (second), 1.0f);

        p.setValue (before);
        s.render (s.samples (2.5)); // let every tail die before the next parameter
    }
}

// Host tempos that are no usable number: none, negative, tiny, not a number, endless, huge.
const double senselessTempos[] = { 0.0, -120.0, 0.25, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(), 1.0e300 };

// A host tempo that is not a usable number counts as none: the arpeggiator falls back
// to its own tempo and keeps playing.
TEST (HostedHardening, TransportsThatMakeNoSenseCountAsNoTempo)
{
    for (const double bpm : senselessTempos)
    {
        SCOPED_TRACE (bpm);
        host::Session s;
        ASSERT_TRUE (s.loaded());
        s.makeDry();
        s.set ("Release", "0.03");
        s.set ("Arp On", "On");
        host::Transport transport;
        transport.bpm = bpm;
        s.useTransport (&transport);

        // 100 BPM at rate 1/8: a step every 14400 samples, four in 1.2 s.
        const auto out = s.render (s.samples (1.2), { { 0, noteOn (60) } });
        ASSERT_TRUE (host::allFinite (out));
        const float top = host::peak (out);
        ASSERT_GT (top, 1.0e-3f);
        const auto steps = host::onsets (out, 0.2f * top, 1000);
        ASSERT_EQ (steps.size(), 4u);
        // Over three steps: the start phases are random, so one onset may come a few
        // cycles late.
        EXPECT_NEAR ((steps[3] - steps[0]) / 3.0, 14400.0, 600.0);
        s.useTransport (nullptr);
    }
}

// A transport that rolls but leaves the tempo out.
struct TransportWithoutTempo : host::Transport
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        auto info = Transport::getPosition();
        info->setBpm (juce::nullopt);
        return info;
    }
};

// The first sample of a channel's stretch that reaches a tenth of the stretch's peak.
int riseIn (const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    const float threshold = 0.1f * host::peak (b, channel, start, end - start);
    for (int i = start; i < end; ++i)
        if (std::abs (b.getSample (channel, i)) >= threshold)
            return i;
    return -1;
}

// Without a usable host tempo the echo runs at its own tempo, else the arpeggiator's,
// else 100 BPM: a short dry note comes back 3/4 of that beat later on the left and one
// beat later on the right.
TEST (HostedHardening, WithoutAUsableHostTempoTheEchoRepeatsAtItsFallbackTempo)
{
    const struct
    {
        const char* what;
        const char *arpTempo, *echoTempo;
        double bpm;
    } tempos[] = { { "both tempos on SYNC", "39", "39", 100.0 },
                   { "the arpeggiator's tempo", "120", "39", 120.0 },
                   { "the echo's own tempo first", "120", "150", 150.0 } };

    std::vector<std::pair<std::string, std::unique_ptr<host::Transport>>> transports;
    transports.emplace_back ("no transport", nullptr);
    transports.emplace_back ("a transport without tempo", std::make_unique<TransportWithoutTempo>());
    for (const double bpm : senselessTempos)
    {
        transports.emplace_back ("host tempo " + juce::String (bpm).toStdString(),
                                 std::make_unique<host::Transport>());
        transports.back().second->bpm = bpm;
    }

    constexpr int plainSineSound = 30; // two steady sines, no chord, no strum
    for (auto& [transportName, transport] : transports)
        for (const auto& t : tempos)
        {
            SCOPED_TRACE (transportName + ", " + t.what);
            host::Session s;
            ASSERT_TRUE (s.loaded());
            s.makeDry();
            s.selectSound (plainSineSound);
            s.set ("Release", "0.03");
            s.set ("Echo", "50");
            s.set ("Tempo", t.arpTempo);
            s.set ("Echo Tempo", t.echoTempo);
            s.useTransport (transport.get());

            // The output stages ramp their gains in over the first blocks.
            s.render (s.samples (0.1));

            const int end = s.samples (1.0), dryEnd = s.samples (0.15);
            const auto out = s.render (end, { { 0, noteOn (60) }, { s.samples (0.05), noteOff (60) } });
            ASSERT_TRUE (host::allFinite (out));

            const double beat = 60.0 / t.bpm * s.sampleRate();
            const double expectedDelay[] = { 0.75 * beat, beat };
            for (int ch = 0; ch < 2; ++ch)
            {
                SCOPED_TRACE (ch == 0 ? "left" : "right");
                const float dryPeak = host::peak (out, ch, 0, dryEnd);
                ASSERT_GT (dryPeak, 1.0e-3f);
                // The note has died by then: what sounds later is the echo, its first
                // repeat the loudest.
                if (! (host::peak (out, ch, dryEnd, end - dryEnd) > 0.05f * dryPeak))
                {
                    ADD_FAILURE() << "no repeat within " << end << " samples";
                    continue;
                }
                const int delay = riseIn (out, ch, dryEnd, end) - riseIn (out, ch, 0, dryEnd);
                EXPECT_NEAR (delay, expectedDelay[ch], s.samples (0.002));
            }
            s.useTransport (nullptr);
        }
}

// Another host, or another version, may keep properties of its own on the state's
// root. Such a state restores the user's sound, and the properties stay as they came.
TEST (HostedHardening, AStateWhoseRootCarriesFortyExtraPropertiesRestoresItsSound)
{
    host::Session original, restored;
    ASSERT_TRUE (original.loaded() && restored.loaded());
    original.selectSound (30);
    original.set ("Color", "77");
    original.set ("Voice Mode", "MONO");
    original.render (512);

    auto tree = host::pluginTree (original.instance());
    ASSERT_TRUE (tree.isValid());
    for (int i = 0; i < 40; ++i)
        tree.setProperty ("host" + juce::String (i), "kept " + juce::String (i), nullptr);
    ASSERT_TRUE (host::setPluginTree (restored.instance(), tree));

    for (const auto* name : parameterNames)
        EXPECT_EQ (restored.text (name), original.text (name)) << name;

    const std::vector<host::TimedMessage> note { { 0, noteOn (48) }, { original.samples (0.3), noteOff (48) } };
    const auto before = original.render (original.samples (0.5), note);
    const auto after = restored.render (restored.samples (0.5), note);
    ASSERT_GT (host::rms (before), 1.0e-3f);
    EXPECT_NEAR (host::rms (after) / host::rms (before), 1.0f, 0.1f);

    EXPECT_EQ (host::pluginTree (restored.instance()).getProperty ("host39").toString(), "kept 39");
}
// The state's text as the plug-in saved it, with more attributes written into the
// root or into the first parameter's element, byte for byte.
std::string withAttributes (const juce::ValueTree& tree, const std::string& attributes, bool onAParameter = false)
{
    auto text = tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    const std::string tag = onAParameter ? "<PARAM id=" : "<PARAMETERS";
    const auto at = text.find (tag);
    return at == std::string::npos ? text : text.insert (at + (onAParameter ? 6 : tag.size()), attributes);
}

juce::MemoryBlock savedState (host::Session& s)
{
    juce::MemoryBlock block;
    s.instance().getStateInformation (block);
    return block;
}

// The framework reads "base64:" attributes as binary properties and allocates the size
// their text claims before it reads the text: a 120-byte state could ask for 2^64
// bytes. Only what the framework itself writes is taken; any other state is ignored.
TEST (HostedHardening, BinaryPropertiesAreTakenOnlyWhenTheirTextHoldsTheirSize)
{
    host::Session source, untouched;
    ASSERT_TRUE (source.loaded() && untouched.loaded());
    source.set ("Color", "25");
    const auto tree = host::pluginTree (source.instance());
    ASSERT_TRUE (tree.isValid());

    const juce::MemoryBlock blob ("\x01\x7f\x80\xfe\xff", 5);
    const auto whole = blob.toBase64Encoding().toStdString();
    const struct
    {
        const char* what;
        std::string value;
        bool onAParameter;
    } broken[] = {
        { "a negative size", "-1.A", false },
        { "a size far beyond the text", "200000000.A", false },
        { "a size that wraps past 32 bits", "4294967301" + whole.substr (1), false },
        { "fewer characters than the size needs", "5.AAAA", false },
        { "more characters than the size needs", whole + "A", false },
        { "a character outside the alphabet", "1.A-", false },
        { "no size", ".AA", false },
        { "a negative size on a parameter", "-1.A", true },
    };
    for (const auto& c : broken)
    {
        host::Session s;
        ASSERT_TRUE (s.loaded());
        ASSERT_TRUE (host::setPluginStateText (s.instance(), withAttributes (tree, " base64:x=\"" + c.value + "\"", c.onAParameter)));
        EXPECT_EQ (s.text ("Color"), untouched.text ("Color")) << c.what;
    }

    // What the framework writes loads, is saved again and loads in a fresh instance.
    host::Session first, second;
    ASSERT_TRUE (first.loaded() && second.loaded());
    ASSERT_TRUE (host::setPluginStateText (first.instance(), withAttributes (tree, " base64:blob=\"" + whole + "\"")));
    EXPECT_EQ (first.text ("Color"), source.text ("Color"));
    const auto saved = savedState (first);
    second.instance().setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (second.text ("Color"), source.text ("Color"));
    const auto restored = host::pluginTree (second.instance()).getProperty ("blob");
    ASSERT_NE (restored.getBinaryData(), nullptr);
    EXPECT_EQ (*restored.getBinaryData(), blob);
}

// The framework's writer spells each letter beyond ASCII as a reference ("&#233;"): a
// state that reads as 600 KB is written as 1.8 MB, beyond what the plug-in reads. What
// the plug-in takes it must save so that a fresh instance takes it again, so a state
// whose written form would not fit is ignored.
TEST (HostedHardening, AStateItTakesItSavesSoAFreshInstanceRestoresIt)
{
    host::Session source, untouched;
    ASSERT_TRUE (source.loaded() && untouched.loaded());
    source.selectSound (30);
    source.set ("Color", "77");
    source.render (512);
    const auto tree = host::pluginTree (source.instance());
    ASSERT_TRUE (tree.isValid());
    const std::vector<host::TimedMessage> note { { 0, noteOn (48) }, { source.samples (0.3), noteOff (48) } };
    const auto expected = source.render (source.samples (0.5), note);
    ASSERT_GT (host::rms (expected), 1.0e-3f);

    const struct
    {
        int letters;
        bool taken;
    } cases[] = { { 100000, true }, { 300000, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.letters);
        std::string letters;
        for (int i = 0; i < c.letters; ++i)
            letters += "\xc3\xa9";
        host::Session first;
        ASSERT_TRUE (first.loaded());
        ASSERT_TRUE (host::setPluginStateText (first.instance(), withAttributes (tree, " note=\"" + letters + "\"")));
        const bool taken = first.text ("Sound") == source.text ("Sound");
        EXPECT_EQ (taken, c.taken);
        if (! taken)
        {
            for (const auto* name : parameterNames)
                EXPECT_EQ (first.text (name), untouched.text (name)) << name;
            continue;
        }

        const auto saved = savedState (first);
        host::Session second;
        ASSERT_TRUE (second.loaded());
        second.instance().setStateInformation (saved.getData(), (int) saved.getSize());
        for (const auto* name : parameterNames)
            EXPECT_EQ (second.text (name), source.text (name)) << name;
        EXPECT_EQ (host::pluginTree (second.instance()).getProperty ("note").toString().length(), c.letters);
        const auto after = second.render (second.samples (0.5), note);
        EXPECT_NEAR (host::rms (after) / host::rms (expected), 1.0f, 0.1f);
    }
}

// A state must be taken only as far as the plug-in can read again what it will
// write for it: with a child and a value for every parameter, the values spelled at
// their longest and the editor's width added. At that edge, from both sides, a state
// made elsewhere (one parameter) and one the plug-in made itself: just beyond it the
// state is ignored; just inside it is taken, and after every knob is turned to a value
// the framework spells long, its save restores everything in a fresh instance.
TEST (HostedHardening, AtTheEdgeOfWhatItReadsAStateItTakesIsTakenAgainAfterItsSave)
{
    host::Session source, untouched;
    ASSERT_TRUE (source.loaded() && untouched.loaded());
    source.render (512);
    const auto own = host::pluginTree (source.instance());
    ASSERT_TRUE (own.isValid());
    ASSERT_EQ (own.getNumChildren(), 26);
    // Every state is handed over in the host state of a fresh instance.
    const auto like = host::readHostState (untouched.instance());

    const auto ownText = [&own] (int colour) {
        auto tree = own.createCopy();
        tree.getChildWithProperty ("id", "color").setProperty ("value", colour, nullptr);
        return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    };
    const auto elsewhereText = [] (int colour) {
        return "<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"color\" value=\"" + std::to_string (colour)
               + "\"/></PARAMETERS>";
    };
    const auto withElements = [] (std::string text, int count) {
        std::string elements;
        for (int i = 0; i < count; ++i)
            elements += "<P/>";
        return text.insert (text.rfind ("</PARAMETERS>"), elements);
    };
    const auto withLetters = [] (std::string text, int count) {
        std::string letters;
        for (int i = 0; i < count; ++i)
            letters += "\xc3\xa9";
        return text.insert (text.find ("<PARAMETERS") + 11, " note=\"" + letters + "\"");
    };
    // Counted in the saved text: the framework's parser takes minutes over a long value
    // of references under the sanitizers.
    const auto occurrences = [] (const std::string& text, const std::string& piece) {
        int count = 0;
        for (auto at = text.find (piece); at != std::string::npos; at = text.find (piece, at + piece.size()))
            ++count;
        return count;
    };
    const auto holdsElements = [&] (const std::string& text, int count) { return occurrences (text, "<P/>") == count; };
    const auto holdsLetters = [&] (const std::string& text, int count) { return occurrences (text, "&#233;") == count; };

    // Each try a colour of its own (never the default 38), so a state not taken shows
    // as the one before it.
    int colour = 0;
    const auto takes = [&] (host::Session& s, const std::function<std::string (int, int)>& text, int count) {
        colour = colour % 30 + 1;
        EXPECT_TRUE (host::setPluginStateText (s.instance(), text (count, colour), like));
        return std::abs (s.parameter ("Color").getValue() - (float) colour / 100.0f) < 1.0e-4f;
    };

    // The reader takes 65,536 element and attribute names in all. The plug-in's own
    // state has 79 (the root, three for each parameter) and may get the editor's width;
    // the one made elsewhere has 4 and may get 25 children of three and the width. A
    // long root value the plug-in writes alike for both, so its edge is the same.
    const auto lettersElsewhere = [&] (int n, int c) { return withLetters (elsewhereText (c), n); };
    host::Session probe;
    ASSERT_TRUE (probe.loaded());
    const int lettersEdge = test::lastPassing (150000, 180000, [&] (int n) { return takes (probe, lettersElsewhere, n); });
    const struct
    {
        const char* what;
        std::function<std::string (int count, int colour)> text;
        std::function<bool (const std::string& savedText, int count)> holds;
        int edge; // the largest count taken
    } states[] = {
        { "names, made elsewhere", [&] (int n, int c) { return withElements (elsewhereText (c), n); }, holdsElements,
          65536 - 4 - 25 * 3 - 1 },
        { "names, made by the plug-in", [&] (int n, int c) { return withElements (ownText (c), n); }, holdsElements,
          65536 - 79 - 1 },
        { "letters, made elsewhere", lettersElsewhere, holdsLetters, lettersEdge },
        { "letters, made by the plug-in", [&] (int n, int c) { return withLetters (ownText (c), n); }, holdsLetters,
          lettersEdge },
    };
    const char* const percentKnobs[] = { "Color", "Tone", "Reso",  "Glide", "Vibrato", "Strum", "Crush", "Tape",
                                         "Chorus", "Dust", "Echo", "Haze", "Width", "Level", "Arp Gate" };
    for (const auto& state : states)
    {
        SCOPED_TRACE (state.what);
        host::Session beyond;
        ASSERT_TRUE (beyond.loaded());
        EXPECT_FALSE (takes (beyond, state.text, state.edge + 1));
        for (const auto* name : parameterNames)
            EXPECT_EQ (beyond.text (name), untouched.text (name)) << name;

        host::Session first, second;
        ASSERT_TRUE (first.loaded() && second.loaded());
        if (! takes (first, state.text, state.edge))
        {
            ADD_FAILURE() << "not taken at " << state.edge;
            continue;
        }
        for (const auto* name : percentKnobs)
            first.set (name, "0.1"); // 0.10000000149011612
        first.set ("Attack", "0.001");
        first.set ("Release", "0.031");
        first.render (512);
        const auto saved = savedState (first);
        second.instance().setStateInformation (saved.getData(), (int) saved.getSize());
        for (const auto* name : parameterNames)
            EXPECT_EQ (second.text (name), first.text (name)) << name;
        const auto again = host::readHostState (second.instance()).component;
        ASSERT_GT (again.getSize(), 8u);
        EXPECT_TRUE (state.holds (std::string (static_cast<const char*> (again.getData()) + 8, again.getSize() - 8), state.edge));
    }
}
} // namespace

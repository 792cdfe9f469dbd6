#include "outside/SettingsFile.h"
#include "outside/StandaloneSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
std::unique_ptr<juce::XmlElement> deviceSetup()
{
    auto xml = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    xml->setAttribute ("deviceType", "ALSA");
    xml->setAttribute ("audioOutputDeviceName", "Speakers & Headphones");
    xml->setAttribute ("audioDeviceRate", 48000.0);
    xml->createNewChildElement ("MIDIINPUT")->setAttribute ("name", "Keys <1>");
    return xml;
}

juce::PropertiesFile::Options frameworkOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}
} // namespace

class StandaloneSettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("standalone-settings");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file() const { return folder.getChildFile ("TalvoLite.settings"); }

    void writeText (const juce::String& text) const { ASSERT_TRUE (file().replaceWithText (text)); }

    juce::File folder;
};

TEST_F (StandaloneSettingsFile, IsWhereTheFrameworksStandaloneApplicationKeepsIt)
{
    EXPECT_EQ (StandaloneSettings::defaultFile(),
               juce::File ("~/.config").getChildFile ("TalvoLite.settings"));
}

// The file the framework's own application wrote (device set-up as a child element)
// reads as it was, and what the program then writes the framework reads back.
TEST_F (StandaloneSettingsFile, ReadsAndWritesWhatTheFrameworkDoes)
{
    const auto setup = deviceSetup();
    const auto state = juce::MemoryBlock ("VC2!\x04\0\0\0<a/>\0", 13).toBase64Encoding();
    {
        juce::PropertiesFile framework (file(), frameworkOptions());
        framework.setValue ("audioSetup", setup.get());
        framework.setValue ("filterState", state);
        framework.setValue ("lastStateFile", "/home/me/Rock & Roll/state.bin");
        framework.setValue ("windowX", 40);
        ASSERT_TRUE (framework.save());
    }
    {
        StandaloneSettings settings (file());
        const auto readSetup = settings.getXmlValue ("audioSetup");
        ASSERT_NE (readSetup, nullptr);
        EXPECT_TRUE (readSetup->isEquivalentTo (setup.get(), false));
        EXPECT_EQ (settings.getValue ("filterState"), state);
        EXPECT_EQ (settings.getValue ("lastStateFile"), "/home/me/Rock & Roll/state.bin");

        settings.setValue ("windowX", 72);   // written at once
        juce::PropertiesFile framework (file(), frameworkOptions());
        EXPECT_EQ (framework.getIntValue ("windowX"), 72);
        EXPECT_EQ (framework.getValue ("lastStateFile"), "/home/me/Rock & Roll/state.bin");
        const auto frameworkSetup = framework.getXmlValue ("audioSetup");
        ASSERT_NE (frameworkSetup, nullptr);
        EXPECT_TRUE (frameworkSetup->isEquivalentTo (setup.get(), false));
    }
}

// A value that would reach the framework's parser as markup is handed on only as the
// guard read it; one the guard refuses is left out and the others still read.
TEST_F (StandaloneSettingsFile, MarkupValuesTheGuardRefusesAreLeftOut)
{
    struct Case
    {
        const char* what;
        juce::String escapedValue;   // as it stands in the file's val attribute
        bool kept;
    };
    const Case cases[] {
        { "deep nesting", juce::String::repeatedString ("&lt;a&gt;", 110000), false },
        { "cut reference", "&lt;a&gt;&amp;#x", false },
        { "entity", "&lt;!DOCTYPE a [&lt;!ENTITY e 'x'&gt;]&gt;&lt;a&gt;&amp;e;&lt;/a&gt;", false },
        { "instruction", "&lt;?x y?&gt;&lt;DEVICESETUP deviceType=&quot;ALSA&quot;/&gt;", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                   "  <VALUE name=\"audioSetup\" val=\"" + c.escapedValue + "\"/>\n"
                   "  <VALUE name=\"windowX\" val=\"40\"/>\n</PROPERTIES>\n");

        StandaloneSettings settings (file());
        EXPECT_EQ (settings.getIntValue ("windowX"), 40);
        EXPECT_EQ (settings.containsKey ("audioSetup"), c.kept);
        if (const auto xml = settings.getXmlValue ("audioSetup"))
            EXPECT_EQ (xml->getStringAttribute ("deviceType"), "ALSA");
        else
            EXPECT_FALSE (c.kept);
    }
}

// A whole file the guard refuses is set aside untouched, never over a copy set aside
// before; the program starts afresh each time.
TEST_F (StandaloneSettingsFile, AFileTheGuardRefusesIsSetAsideBesideEarlierOnes)
{
    const juce::String texts[] {
        "<PROPERTIES>" + juce::String::repeatedString ("<a>", 200000),
        "<PROPERTIES>" + juce::String::repeatedString ("<a/>", StandaloneSettings::maxFileBytes / 4) + "</PROPERTIES>",
        "<PROPERTIES><VALUE name=\"windowX\" val=\"1\">",
    };
    const juce::String asideNames[] { "TalvoLite.settings.unreadable", "TalvoLite.settings.unreadable-2",
                                      "TalvoLite.settings.unreadable-3" };
    for (int i = 0; i < 3; ++i)
    {
        writeText (texts[i]);
        {
            StandaloneSettings settings (file());
            EXPECT_EQ (settings.getAllProperties().size(), 0);
            settings.setValue ("windowX", 12 + i);
        }
        EXPECT_EQ (juce::PropertiesFile (file(), frameworkOptions()).getIntValue ("windowX"), 12 + i);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (file().getSiblingFile (asideNames[i]).loadFileAsString() == texts[i]) << asideNames[i];
}

// The window decodes the plug-in state with the framework's decoder before it shows,
// which allocates whatever size the text claims: only the framework's own encoding of
// a block no larger than a state is handed on; anything else is left out, cleared in
// the file, and the rest still reads.
TEST_F (StandaloneSettingsFile, ThePluginStateIsHandedOnOnlyInTheFrameworksOwnEncoding)
{
    juce::MemoryBlock state ("VC2!\x04\0\0\0<a/>\0", 13);
    const auto tooLarge = juce::String (StandaloneSettings::maxStateBytes + 1) + "."
                          + juce::String::repeatedString ("A", (int) ((StandaloneSettings::maxStateBytes + 1) * 8 + 5) / 6);
    struct Case
    {
        juce::String value;
        bool kept;
    };
    const Case cases[] {
        { state.toBase64Encoding(), true },
        { "3.AAAA", true },
        { "0.", true },
        { "-1.A", false },
        { "18446744073709551615.A", false },
        { "4294967296.A", false },
        { tooLarge, false },
        { "3.AAA", false },
        { "3.AAAAA", false },
        { "3.AA=A", false },
        { "3.AA A", false },
        { "+3.AAAA", false },
        { " 3.AAAA", false },
        { ".AAAA", false },
        { "3AAAA", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.substring (0, 40).toStdString());
        writeText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                   "  <VALUE name=\"filterState\" val=\"" + c.value + "\"/>\n"
                   "  <VALUE name=\"windowX\" val=\"40\"/>\n</PROPERTIES>\n");
        {
            StandaloneSettings settings (file());
            EXPECT_EQ (settings.getIntValue ("windowX"), 40);
            ASSERT_EQ (settings.containsKey ("filterState"), c.kept);
            if (c.kept)
                EXPECT_EQ (settings.getValue ("filterState"), c.value);
        }
        const auto left = readSettingsFile (file());
        ASSERT_TRUE (left.readable);
        EXPECT_EQ (left.values.at ("filterState"), c.kept ? c.value : juce::String());
        EXPECT_EQ (left.values.at ("windowX"), "40");
    }
}

// Whatever state the instrument accepts, the program stores and reads back with the
// rest of its settings: the file holds the largest state beside the other values.
TEST_F (StandaloneSettingsFile, TheLargestStateIsStoredAndReadBackWithTheRest)
{
    juce::MemoryBlock state (StandaloneSettings::maxStateBytes);
    juce::Random random (7);
    random.fillBitsRandomly (state.getData(), state.getSize());
    const auto setup = deviceSetup();
    {
        StandaloneSettings settings (file());
        settings.setValue ("windowX", 72);
        settings.setValue ("filterState", state.toBase64Encoding());   // as the window stores it
        settings.setValue ("audioSetup", setup.get());
        settings.setValue ("lastStateFile", "/home/me/" + juce::String::repeatedString ("Rock & Roll/", 300) + "state.bin");
    }
    StandaloneSettings settings (file());
    juce::MemoryBlock readBack;
    ASSERT_TRUE (readBack.fromBase64Encoding (settings.getValue ("filterState")));
    EXPECT_TRUE (readBack == state);
    const auto readSetup = settings.getXmlValue ("audioSetup");
    ASSERT_NE (readSetup, nullptr);
    EXPECT_TRUE (readSetup->isEquivalentTo (setup.get(), false));
    EXPECT_EQ (settings.getIntValue ("windowX"), 72);
    EXPECT_TRUE (settings.getValue ("lastStateFile").endsWith ("state.bin"));
    EXPECT_FALSE (file().getSiblingFile ("TalvoLite.settings.unreadable").exists());
}

// Values that would crowd the state out of the file are left out: one longer than any
// setting the window makes, and the others once they fill their share.
TEST_F (StandaloneSettingsFile, ValuesBeyondTheirShareOfTheFileAreLeftOut)
{
    const auto filler = juce::String::repeatedString ("x", (int) StandaloneSettings::maxOtherLineBytes - 100);
    juce::String text ("<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP deviceType=&quot;"
                       + filler + filler + "&quot;/&gt;\"/>\n  <VALUE name=\"windowX\" val=\"40\"/>\n");
    const int fillers = (int) (StandaloneSettings::maxOtherBytes / StandaloneSettings::maxOtherLineBytes) + 2;
    for (int i = 0; i < fillers; ++i)
        text << "  <VALUE name=\"extra" << i << "\" val=\"" << filler << "\"/>\n";
    writeText (text + "</PROPERTIES>\n");

    StandaloneSettings settings (file());
    EXPECT_FALSE (settings.containsKey ("audioSetup"));
    EXPECT_EQ (settings.getIntValue ("windowX"), 40);
    int kept = 0;
    for (int i = 0; i < fillers; ++i)
        kept += settings.containsKey ("extra" + juce::String (i));
    EXPECT_GT (kept, 0);
    EXPECT_LT (kept, fillers);
}

// Two programs at once: the second stores a value, and the first's later saves, which
// write only what the framework changed there, never put back what the first read at
// its start; a value the first sets after the second stored its own is the one kept.
TEST_F (StandaloneSettingsFile, ASaveWritesOnlyWhatTheFrameworkChangedHere)
{
    struct Case
    {
        const char* what;
        std::function<void (StandaloneSettings&)> firstProgram;
        SettingsValues expected;
    };
    // A plug-in state as the framework encodes it; the program hands on no other form.
    const auto state = juce::MemoryBlock ("VC2!", 4).toBase64Encoding();
    const Case cases[] {
        { "window moved", [] (StandaloneSettings& s) { s.setValue ("windowX", 72); },
          { { "filterState", state }, { "lastStateFile", "/new" }, { "windowX", "72" } } },
        { "state file chosen after the other's", [] (StandaloneSettings& s) { s.setValue ("lastStateFile", "/newest"); },
          { { "filterState", state }, { "lastStateFile", "/newest" }, { "windowX", "40" } } },
        { "plug-in state reset", [] (StandaloneSettings& s) { s.removeValue ("filterState"); },
          { { "lastStateFile", "/new" }, { "windowX", "40" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeSettingsFile (file(), { { "filterState", state }, { "lastStateFile", "/old" }, { "windowX", "40" } }));

        StandaloneSettings first (file());
        {
            StandaloneSettings second (file());
            second.setValue ("lastStateFile", "/new");
        }
        c.firstProgram (first);
        EXPECT_TRUE (readSettingsFile (file()).values == c.expected);
        EXPECT_TRUE (first.save());
        EXPECT_TRUE (readSettingsFile (file()).values == c.expected);
    }
}

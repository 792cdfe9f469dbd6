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
    {
        juce::PropertiesFile framework (file(), frameworkOptions());
        framework.setValue ("audioSetup", setup.get());
        framework.setValue ("filterState", "VC0hjAAAAAA=");
        framework.setValue ("lastStateFile", "/home/me/Rock & Roll/state.bin");
        framework.setValue ("windowX", 40);
        ASSERT_TRUE (framework.save());
    }
    {
        StandaloneSettings settings (file());
        const auto readSetup = settings.getXmlValue ("audioSetup");
        ASSERT_NE (readSetup, nullptr);
        EXPECT_TRUE (readSetup->isEquivalentTo (setup.get(), false));
        EXPECT_EQ (settings.getValue ("filterState"), "VC0hjAAAAAA=");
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

// A whole file the guard refuses is set aside untouched; the program starts afresh.
TEST_F (StandaloneSettingsFile, AFileTheGuardRefusesIsSetAside)
{
    const auto text = "<PROPERTIES>" + juce::String::repeatedString ("<a>", 200000);
    writeText (text);

    {
        StandaloneSettings settings (file());
        EXPECT_EQ (settings.getAllProperties().size(), 0);
        settings.setValue ("windowX", 12);
    }
    EXPECT_EQ (file().getSiblingFile ("TalvoLite.settings.unreadable").loadFileAsString(), text);
    EXPECT_EQ (juce::PropertiesFile (file(), frameworkOptions()).getIntValue ("windowX"), 12);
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
    const Case cases[] {
        { "window moved", [] (StandaloneSettings& s) { s.setValue ("windowX", 72); },
          { { "filterState", "AAAA" }, { "lastStateFile", "/new" }, { "windowX", "72" } } },
        { "state file chosen after the other's", [] (StandaloneSettings& s) { s.setValue ("lastStateFile", "/newest"); },
          { { "filterState", "AAAA" }, { "lastStateFile", "/newest" }, { "windowX", "40" } } },
        { "plug-in state reset", [] (StandaloneSettings& s) { s.removeValue ("filterState"); },
          { { "lastStateFile", "/new" }, { "windowX", "40" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeSettingsFile (file(), { { "filterState", "AAAA" }, { "lastStateFile", "/old" }, { "windowX", "40" } }));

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

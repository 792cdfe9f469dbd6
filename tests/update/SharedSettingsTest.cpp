#include "UpdateTestSupport.h"

#include <memory>
#include <string>
#include <vector>

using test::HttpServer;

namespace
{
const juce::String folder ("/home/someone/Presets");
const char* const manifest = R"({"version":"1.3.0","url":"https://example.com/u"})";
} // namespace

class SharedSettings : public test::UpdateFixture
{
protected:
    void expectAllKeys()
    {
        const auto keys = storedKeys();
        EXPECT_EQ (keys["cartellaPreset"], folder);
        EXPECT_EQ (keys["lastSeenVersion"], "1.3.0");
        EXPECT_EQ (keys["lastSeenUrl"], "https://example.com/u");
        EXPECT_GT (keys["lastUpdateCheck"].getLargeIntValue(), 0);
    }

    HttpServer server;
};

// The editor's settings object and the checker's are both open for the editor's
// life. Whichever writes first, and whether the editor writes at once (as when a
// presets folder is chosen), after the fetch stored its keys, or when it closes, no
// object's save drops the other's keys.
TEST_F (SharedSettings, NeitherObjectLosesTheOthersKeys)
{
    server.manifest (manifest);

    enum Step { fetch, chooseFolder, saveFolder };
    struct Case
    {
        const char* name;
        std::vector<Step> steps; // the editor closes after the last
    };
    const Case cases[] {
        { "fetch, then folder saved at once", { fetch, chooseFolder, saveFolder } },
        { "fetch, then folder saved on close", { fetch, chooseFolder } },
        { "folder saved at once, then fetch", { chooseFolder, saveFolder, fetch } },
        { "folder chosen, fetch, folder saved", { chooseFolder, fetch, saveFolder } },
        { "folder chosen, fetch, saved on close", { chooseFolder, fetch } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();

        auto editorSettings = openEditorSettings();
        UpdateChecker checker (server.address());
        ASSERT_NE (checker.getSettings(), nullptr); // both objects have read the (empty) file

        bool fetched = false;
        for (const auto step : c.steps)
        {
            if (step == fetch)
            {
                checker.checkForUpdates();
                finish (checker);
                fetched = true;
            }
            else if (step == chooseFolder)
                editorSettings->setValue ("cartellaPreset", folder);
            else
            {
                editorSettings->saveIfNeeded();
                if (fetched)
                    expectAllKeys();
                else
                    EXPECT_EQ (storedKeys()["cartellaPreset"], folder);
            }
        }
        editorSettings.reset();
        expectAllKeys();
    }
}

// Keys another process wrote after this editor opened are kept by the editor's save.
TEST_F (SharedSettings, KeysWrittenElsewhereSurviveTheEditorsSave)
{
    auto editorSettings = openEditorSettings();
    store ({ { "lastUpdateCheck", "1700000000000" }, { "lastSeenVersion", "1.3.0" }, { "lastSeenUrl", "https://example.com/u" } });

    editorSettings->setValue ("cartellaPreset", folder);
    editorSettings->saveIfNeeded();
    EXPECT_EQ (storedKeys()["lastSeenVersion"], "1.3.0");

    editorSettings.reset();
    const auto keys = storedKeys();
    EXPECT_EQ (keys["cartellaPreset"], folder);
    EXPECT_EQ (keys["lastUpdateCheck"], "1700000000000");
    EXPECT_EQ (keys["lastSeenUrl"], "https://example.com/u");
}

// A settings file the framework's XML reader cannot take safely is never handed to
// it: it is moved aside untouched, and the settings start empty and save normally.
TEST_F (SharedSettings, UnreadableFileIsSetAsideNotParsed)
{
    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    const std::string cases[] {
        deep,
        "<PROPERTIES><VALUE name=\"cartellaPreset\" val=\"\xc3\x28\"/></PROPERTIES>",
        "<!DOCTYPE p [<!ENTITY a \"aaaa\">]><PROPERTIES><VALUE name=\"x\" val=\"&a;\"/></PROPERTIES>",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE (text.substr (0, 40));
        SetUp();
        auto file = talvoSettingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

        auto settings = openEditorSettings();
        EXPECT_EQ (settings->getAllProperties().size(), 0);

        juce::MemoryBlock aside;
        ASSERT_TRUE (file.getSiblingFile ("TalvoLite.settings.unreadable").loadFileAsData (aside));
        EXPECT_EQ (std::string (static_cast<const char*> (aside.getData()), aside.getSize()), text);

        settings->setValue ("cartellaPreset", folder);
        settings->saveIfNeeded();
        EXPECT_EQ (storedKeys()["cartellaPreset"], folder);
    }
}

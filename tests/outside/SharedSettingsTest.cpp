#include "update/UpdateTestSupport.h"

#include "editor/PresetTestSupport.h"
#include "outside/OutsideFiles.h"
#include "outside/SafeXml.h"

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using test::HttpServer;

namespace
{
const juce::String folder ("/home/someone/Presets");
const char* const manifest = R"({"version":"1.3.0","url":"https://example.com/u"})";

// Set for a copy of this test program started as one of two writers: "file|own key|other key|saves".
const char* const writerJob = "TALVO_SETTINGS_WRITER";

juce::String valueOf (const SettingsValues& values, const juce::String& key)
{
    const auto found = values.find (key);
    return found != values.end() ? found->second : juce::String();
}
} // namespace

// One of two programs saving the same settings file over and over, each its own keys,
// and writing the same preset, each its own bytes. Disabled, so that it runs only when
// the test after it starts it (and is never listed as a test of its own).
TEST (SettingsWriter, DISABLED_SavesBesideAnotherProgram)
{
    const char* job = std::getenv (writerJob);
    if (job == nullptr)
        GTEST_SKIP() << "started by SettingsFromTwoPrograms";
    const auto parts = juce::StringArray::fromTokens (job, "|", "");
    ASSERT_EQ (parts.size(), 4);
    const juce::File file (parts[0]);
    const auto own = parts[1], other = parts[2];
    const int saves = parts[3].getIntValue();

    const auto preset = file.getSiblingFile ("Shared.talvolite");
    const auto bytesOf = [] (const juce::String& name) { return juce::String::repeatedString (name, 2000).toStdString(); };
    const auto ownBytes = bytesOf (own), otherBytes = bytesOf (other);

    SettingsFile settings (file);
    settings.setValue (own + " since", "start");
    int otherSeen = 0;
    for (int n = 1; n <= saves; ++n)
    {
        settings.setValue (own, juce::String (n));
        // Waits as long as it takes: the other program saves as often.
        ASSERT_EQ (settings.trySave (60000), SettingsFile::SaveResult::written) << "save " << n;

        const auto read = readSettingsFile (file);
        ASSERT_TRUE (read.readable) << "after save " << n;
        ASSERT_EQ (valueOf (read.values, own), juce::String (n)) << "after save " << n;
        ASSERT_EQ (valueOf (read.values, own + " since"), "start") << "after save " << n;
        const int seen = valueOf (read.values, other).getIntValue();
        ASSERT_GE (seen, otherSeen) << "the other program's key went back, after save " << n;
        if (seen > 0)
            ASSERT_EQ (valueOf (read.values, other + " since"), "start") << "after save " << n;
        otherSeen = seen;

        ASSERT_TRUE (writeFileReplacing (preset, ownBytes)) << "preset write " << n;
        const auto presetBytes = readRegularFile (preset, 1 << 20);
        ASSERT_TRUE (presetBytes == ownBytes || presetBytes == otherBytes) << "preset write " << n;
    }
}

// Two programs saving the same settings file at once: every save succeeds, the file
// is whole after each, and neither loses the other's keys. A preset written by both
// at once is always the whole of one or the other.
TEST (SettingsFromTwoPrograms, EverySaveIsWholeAndKeepsTheOthersKeys)
{
    const auto folder = juce::File::createTempFile ("two-writers");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("TalvoLite.settings");
    const int saves = 500;

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const juce::String names[] { "first", "second" };
    juce::ChildProcess writers[2];
    for (int i = 0; i < 2; ++i)
    {
        // The copy takes its job from its environment, inherited when it starts.
        const auto job = file.getFullPathName() + "|" + names[i] + "|" + names[1 - i] + "|" + juce::String (saves);
        setenv (writerJob, job.toRawUTF8(), 1);
        ASSERT_TRUE (writers[i].start (juce::StringArray { self, "--gtest_also_run_disabled_tests",
                                                             "--gtest_filter=SettingsWriter.*" },
                                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    }
    unsetenv (writerJob);

    for (auto& writer : writers)
    {
        // A stall bound only: each writer takes well under a second.
        const bool finished = writer.waitForProcessToFinish (300000);
        if (! finished)
            writer.kill();
        const auto output = writer.readAllProcessOutput();
        EXPECT_TRUE (finished && writer.getExitCode() == 0) << output;
    }

    const auto read = readSettingsFile (file);
    EXPECT_TRUE (read.readable);
    for (const auto& name : names)
        EXPECT_EQ (valueOf (read.values, name), juce::String (saves)) << name;
    juce::StringArray left;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        left.add (f.getFileName());
    left.sort (false);
    EXPECT_EQ (left.joinIntoString (" "), ".TalvoLite.settings.lock Shared.talvolite TalvoLite.settings")
        << "nothing was set aside and no temporary file is left";
    folder.deleteRecursively();
}

class SharedSettings : public test::UpdateFixture
{
protected:
    void expectAllKeys()
    {
        auto keys = storedKeys();
        EXPECT_EQ (keys["cartellaPreset"], folder);
        EXPECT_EQ (keys["lastSeenVersion"], "1.3.0");
        EXPECT_EQ (keys["lastSeenUrl"], "https://example.com/u");
        EXPECT_GT (keys["lastUpdateCheck"].getLargeIntValue(), 0);
    }

    // The folder of the settings file holds nothing but what is named.
    static juce::StringArray filesBesideTheSettings()
    {
        juce::StringArray names;
        for (const auto& f : talvoSettingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    HttpServer server;
    test::TemporaryFolder temporary;
};

// The editor and the checker share the settings for the editor's life. Whichever
// writes first, and whether the editor writes at once (as when a presets folder is
// chosen), after the fetch stored its keys, or when it closes, no key is lost.
TEST_F (SharedSettings, NeitherTheEditorNorTheCheckerLosesTheOthersKeys)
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

        auto editorSettings = SettingsFile::open();
        auto checker = std::make_unique<UpdateChecker> (server.address());

        bool fetched = false;
        for (const auto step : c.steps)
        {
            if (step == fetch)
            {
                checker->checkForUpdates();
                finish (*checker);
                fetched = true;
            }
            else if (step == chooseFolder)
                editorSettings->setValue ("cartellaPreset", folder);
            else
            {
                EXPECT_TRUE (editorSettings->save());
                if (fetched)
                    expectAllKeys();
                else
                    EXPECT_EQ (storedKeys()["cartellaPreset"], folder);
            }
        }
        editorSettings.reset();
        checker.reset();
        expectAllKeys();
    }
}

// Where a user looks for it: TalvoLite.settings in "Orvane Audio" of the configuration
// folder (XDG_CONFIG_HOME, by default ~/.config), written there by the editor and the
// checker alike, and nothing in the home folder itself.
TEST_F (SharedSettings, TheFileIsWhereAUserFindsIt)
{
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    ASSERT_NE (config, nullptr); // the test main isolates the home folder
    const auto expected = juce::File (juce::String (config) + "/Orvane Audio/TalvoLite.settings");
    const auto home = juce::File (juce::String (std::getenv ("HOME")));
    expected.deleteFile();

    server.manifest (manifest);
    {
        TalvoAudioProcessor processor;
        TalvoAudioProcessorEditor editor (processor);
        editor.usePresetsFolder (temporary.folder);
        UpdateChecker checker (server.address());
        checker.checkForUpdates();
        finish (checker);
    }
    ASSERT_TRUE (expected.existsAsFile());
    const auto text = expected.loadFileAsString();
    EXPECT_TRUE (text.contains ("name=\"cartellaPreset\" val=\"" + temporary.folder.getFullPathName() + "\""));
    EXPECT_TRUE (text.contains ("name=\"lastSeenVersion\" val=\"1.3.0\""));
    EXPECT_FALSE (home.getChildFile ("Orvane Audio").exists());
    EXPECT_FALSE (home.getChildFile (".TalvoLite").exists());
}

// Keys another process wrote after this editor opened are kept by the editor's save.
TEST_F (SharedSettings, KeysWrittenElsewhereSurviveTheEditorsSave)
{
    auto editorSettings = SettingsFile::open();
    store ({ { "lastUpdateCheck", "1700000000000" }, { "lastSeenVersion", "1.3.0" }, { "lastSeenUrl", "https://example.com/u" } });

    editorSettings->setValue ("cartellaPreset", folder);
    EXPECT_TRUE (editorSettings->save());
    EXPECT_EQ (storedKeys()["lastSeenVersion"], "1.3.0");

    editorSettings.reset();
    auto keys = storedKeys();
    EXPECT_EQ (keys["cartellaPreset"], folder);
    EXPECT_EQ (keys["lastUpdateCheck"], "1700000000000");
    EXPECT_EQ (keys["lastSeenUrl"], "https://example.com/u");
}

// The folder chosen last is the one the file keeps, whoever writes next: two editors
// in one host, then another program writing between.
TEST_F (SharedSettings, TheFolderChosenLastIsNeverOverwrittenByAnOlderOne)
{
    server.manifest (manifest);
    const auto a = temporary.folder.getChildFile ("A"), b = temporary.folder.getChildFile ("B");
    ASSERT_TRUE (a.createDirectory() && b.createDirectory());

    TalvoAudioProcessor firstProcessor, secondProcessor;
    auto first = std::make_unique<TalvoAudioProcessorEditor> (firstProcessor);
    auto second = std::make_unique<TalvoAudioProcessorEditor> (secondProcessor);
    second->usePresetsFolder (b);
    first->usePresetsFolder (a);
    {
        UpdateChecker checker (server.address());
        checker.checkForUpdates();
        finish (checker);
    }
    EXPECT_EQ (storedKeys()["cartellaPreset"], a.getFullPathName());
    EXPECT_EQ (getPresetFolder (*second->settings), a) << "the other editor's menu shows the folder chosen last";

    // Another program chooses A after this one chose B, while a fetch runs here; then the
    // fetch stores its answer.
    first->usePresetsFolder (b);
    auto keys = storedKeys();
    keys["cartellaPreset"] = a.getFullPathName();
    ASSERT_TRUE (writeSettingsFile (talvoSettingsFile(), keys));
    first->settings->setValue (UpdateChecker::lastSeenVersionKey, "1.4.0");
    EXPECT_TRUE (first->settings->save());
    keys = storedKeys();
    EXPECT_EQ (keys["cartellaPreset"], a.getFullPathName());
    EXPECT_EQ (keys["lastSeenVersion"], "1.4.0");

    first.reset();
    second.reset();
    EXPECT_EQ (storedKeys()["cartellaPreset"], a.getFullPathName());
}

// A folder choice that cannot be written (a full disk, here a file-size limit) is said
// at once, and never put over a folder another program stored after it: whichever was
// chosen last is the one the file keeps when the update checker saves next.
TEST_F (SharedSettings, AFolderChoiceThatCannotBeWrittenIsSaidAndNeverPutOverANewerOne)
{
    server.manifest (manifest);
    const auto a = temporary.folder.getChildFile ("A"), b = temporary.folder.getChildFile ("B");
    ASSERT_TRUE (a.createDirectory() && b.createDirectory());
    const auto otherProgramStoresB = [&] {
        auto keys = storedKeys();
        keys["cartellaPreset"] = b.getFullPathName();
        ASSERT_TRUE (writeSettingsFile (talvoSettingsFile(), keys));
    };

    for (const bool otherProgramFirst : { false, true })
    {
        SCOPED_TRACE (otherProgramFirst ? "B stored before A was chosen" : "B stored after A was chosen");
        SetUp();
        TalvoAudioProcessor processor;
        auto editor = std::make_unique<TalvoAudioProcessorEditor> (processor);
        if (otherProgramFirst)
            otherProgramStoresB();
        {
            test::FileSizeLimit limit (16);
            editor->usePresetsFolder (a);
        }
        EXPECT_EQ (test::messageOf (editor->messageWindow), "Could not write TalvoLite.settings.");
        if (! otherProgramFirst)
            otherProgramStoresB();

        {
            UpdateChecker checker (server.address());
            checker.checkForUpdates();
            finish (checker);
        }
        const auto chosenLast = (otherProgramFirst ? a : b).getFullPathName();
        EXPECT_EQ (storedKeys()["lastSeenVersion"], "1.3.0");
        EXPECT_EQ (storedKeys()["cartellaPreset"], chosenLast);
        editor.reset();
        EXPECT_EQ (storedKeys()["cartellaPreset"], chosenLast);
    }
}

// On a full disk (here a file-size limit) a save fails: it says so, the old file
// stays whole for the next reader, and the change waits for the next save.
TEST_F (SharedSettings, AWriteThatStopsShortKeepsTheOldFileAndSaysSo)
{
    store ({ { "cartellaPreset", "/old/folder" }, { "lastSeenVersion", "1.3.0" } });
    const auto before = talvoSettingsFile().loadFileAsString();
    const auto longFolder = "/" + juce::String::repeatedString ("deep/", 800);

    auto settings = SettingsFile::open();
    settings->setValue ("cartellaPreset", longFolder);
    {
        test::FileSizeLimit limit (1024);
        EXPECT_FALSE (settings->save());
        EXPECT_FALSE (writeSettingsFile (talvoSettingsFile(), { { "cartellaPreset", longFolder } }));
    }
    EXPECT_EQ (talvoSettingsFile().loadFileAsString(), before);
    EXPECT_EQ (filesBesideTheSettings().joinIntoString (" "), ".TalvoLite.settings.lock TalvoLite.settings")
        << "no temporary file is left";

    settings.reset(); // the pending change is written when the last holder lets go
    auto keys = storedKeys();
    EXPECT_EQ (keys["cartellaPreset"], longFolder);
    EXPECT_EQ (keys["lastSeenVersion"], "1.3.0");
}

// Every value is written as plain text and reads back as it was, markup included;
// a value XML cannot hold at all is left out rather than spoiling the file.
TEST_F (SharedSettings, ValuesOfAnyTextReadBackAsTheyWere)
{
    const SettingsValues values {
        { "markup", "<a>&amp;#x" },
        { "quotes and space", " say \"hi\"\tthere\r\n " },
        { "declaration", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>" },
        { "deep", juce::String::repeatedString ("<a>", 20000) },
        { "beyond ASCII", juce::String::fromUTF8 ("/home/j\xc3\xb6rg/Kl\xc3\xa4nge \xf0\x9f\x8e\xb9") },
        { "empty", "" },
    };
    auto withBell = values;
    withBell["bell"] = "ring\x07";
    ASSERT_TRUE (writeSettingsFile (talvoSettingsFile(), withBell));

    const auto read = readSettingsFile (talvoSettingsFile());
    EXPECT_TRUE (read.readable);
    EXPECT_TRUE (read.values == values);

    // And a file with a byte-order mark, as the framework's reader takes it.
    const auto text = "\xef\xbb\xbf" + talvoSettingsFile().loadFileAsString().toStdString();
    ASSERT_TRUE (talvoSettingsFile().replaceWithData (text.data(), text.size()));
    EXPECT_TRUE (readSettingsFile (talvoSettingsFile()).values == values);
}

// A settings file that cannot be read safely is moved aside untouched, never parsed;
// the settings start empty and save normally.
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

        auto settings = SettingsFile::open();
        EXPECT_TRUE (settings->getAllValues().empty());

        juce::MemoryBlock aside;
        ASSERT_TRUE (file.getSiblingFile ("TalvoLite.settings.unreadable").loadFileAsData (aside));
        EXPECT_EQ (std::string (static_cast<const char*> (aside.getData()), aside.getSize()), text);

        settings->setValue ("cartellaPreset", folder);
        EXPECT_TRUE (settings->save());
        EXPECT_EQ (storedKeys()["cartellaPreset"], folder);
    }
}

// Opening an editor reads the settings file once, as a regular file and without
// waiting on it: neither a file near the size bound nor a pipe in its place holds up
// the host's message thread.
TEST_F (SharedSettings, AnEditorOpensAtOnceWhateverTheSettingsFileIs)
{
    const auto chosen = temporary.folder.getChildFile ("Chosen");
    ASSERT_TRUE (chosen.createDirectory());

    SettingsValues large { { UpdateChecker::lastUpdateCheckKey, juce::String (juce::Time::currentTimeMillis()) },
                           { UpdateChecker::lastSeenVersionKey, UpdateChecker::productVersion } };
    for (int i = 0; i < 14000; ++i)
        large["key" + juce::String (i)] = juce::String::repeatedString ("v", 40);
    ASSERT_TRUE (writeSettingsFile (talvoSettingsFile(), large));
    const auto size = talvoSettingsFile().getSize();
    ASSERT_TRUE (size > 900 * 1024 && size < (juce::int64) safexml::maxTextBytes) << size;

    // A stall bound, not a speed target: the editor once took 15 to 22 s here, where it
    // takes a fraction of a second. The bound scales with an editor opened beside an
    // empty settings file in the same build and load (a sanitizer build, busy cores).
    const auto openEditor = [&] {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        TalvoAudioProcessor processor;
        TalvoAudioProcessorEditor editor (processor);
        editor.usePresetsFolder (chosen);
        return juce::Time::getMillisecondCounterHiRes() - start;
    };
    ASSERT_TRUE (writeSettingsFile (talvoSettingsFile(), {}));
    const auto plain = openEditor();
    ASSERT_TRUE (writeSettingsFile (talvoSettingsFile(), large));
    EXPECT_LT (openEditor(), 3000.0 + 10.0 * plain);
    large["cartellaPreset"] = chosen.getFullPathName();
    EXPECT_TRUE (storedKeys() == large);

    // A pipe would block its reader until a writer comes. If the editor waits on it,
    // a writer comes after 10 s so that the test can end and say so.
    const auto path = talvoSettingsFile().getFullPathName();
    ASSERT_TRUE (talvoSettingsFile().deleteFile());
    ASSERT_EQ (::mkfifo (path.toRawUTF8(), 0600), 0);
    std::mutex m;
    std::condition_variable opened;
    bool done = false;
    std::atomic<bool> hadToWrite { false };
    std::thread writer ([&] {
        {
            std::unique_lock<std::mutex> lock (m);
            if (opened.wait_for (lock, std::chrono::seconds (10), [&] { return done; }))
                return;
        }
        hadToWrite = true;
        for (int tries = 0; tries < 1000; ++tries)
        {
            if (const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
            {
                ::close (fd);
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });
    {
        TalvoAudioProcessor processor;
        TalvoAudioProcessorEditor editor (processor);
        {
            const std::lock_guard<std::mutex> lock (m);
            done = true;
        }
        opened.notify_all();
        editor.usePresetsFolder (chosen);
    }
    writer.join();
    EXPECT_FALSE (hadToWrite.load()) << "the editor waited on a pipe";
    EXPECT_EQ (storedKeys()["cartellaPreset"], chosen.getFullPathName());
    juce::File (path + ".unreadable").deleteFile();
}

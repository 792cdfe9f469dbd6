// What the writer of settings and preset files promises beyond a whole file: the
// replacement keeps the permissions of the file it replaces, and the temporaries of
// writes that died in the middle do not pile up.
#include "editor/PresetTestSupport.h"
#include "outside/OutsideFiles.h"
#include "outside/SettingsFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace filewriter
{
// Set for a copy of this test program that dies inside a write: the file to write.
const char* const dyingWriterJob = "TALVO_DYING_WRITER";

mode_t permissionsOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Runs a copy of this test program with the job in its environment and waits for it;
// gives its wait status, or -1.
int runCopy (const char* variable, const juce::String& value, pid_t& pid)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto setting = std::string (variable) + "=" + value.toStdString();
    std::vector<char*> environment { const_cast<char*> (setting.c_str()) };
    for (char** e = environ; *e != nullptr; ++e)
        environment.push_back (*e);
    environment.push_back (nullptr);
    std::string also = "--gtest_also_run_disabled_tests", filter = "--gtest_filter=FileWriterJob.DISABLED_DiesInsideAWrite";
    char* arguments[] { const_cast<char*> (self.c_str()), also.data(), filter.data(), nullptr };
    if (posix_spawn (&pid, self.c_str(), nullptr, nullptr, arguments, environment.data()) != 0)
        return -1;
    int status = 0;
    return ::waitpid (pid, &status, 0) == pid ? status : -1;
}
} // namespace filewriter

using namespace filewriter;

// Writes a settings file past a file-size limit that ends the process (as a kill in
// the middle of a save does). Disabled, so that it runs only when started below.
TEST (FileWriterJob, DISABLED_DiesInsideAWrite)
{
    const char* job = std::getenv (dyingWriterJob);
    if (job == nullptr)
        GTEST_SKIP() << "started by FileWriter.RemovesTheTemporariesOfWritesThatDiedAndNoOtherFile";
    // It ends without cleaning up: the home folder the test program made it goes first.
    if (const char* home = std::getenv ("HOME"); home != nullptr && juce::String (home).startsWith ("/tmp/talvo-test-home-"))
        juce::File (home).deleteRecursively();
    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);
    std::signal (SIGXFSZ, SIG_DFL);
    const rlimit small { 4096, 4096 };
    ::setrlimit (RLIMIT_FSIZE, &small);
    writeSettingsFile (juce::File (job), { { "filler", juce::String::repeatedString ("x", 100000) } });
    ADD_FAILURE() << "the write did not end the process";
}

// A settings file or a preset that only its user may read stays so when it is saved
// over (the replacement took the permissions a new file gets).
TEST (FileWriter, KeepsThePermissionsOfTheFileItReplaces)
{
    test::TemporaryFolder temporary;
    TalvoAudioProcessor processor;
    const struct
    {
        const char* name;
        std::function<bool (const juce::File&)> save;
    } writers[] {
        { "TalvoLite.settings",
          [] (const juce::File& file) {
              SettingsFile settings (file);
              return settings.setValue ("cartellaPreset", "/home/someone/Presets") && settings.save();
          } },
        { "Bass.talvolite", [&] (const juce::File& file) { return savePresetFile (file, processor.parameters).isEmpty(); } },
    };
    const auto previousMask = ::umask (022);
    for (const auto& writer : writers)
    {
        SCOPED_TRACE (writer.name);
        const auto file = temporary.folder.getChildFile (writer.name);
        ASSERT_TRUE (file.replaceWithText ("<PROPERTIES/>"));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_TRUE (writer.save (file));
        EXPECT_NE (file.loadFileAsString(), "<PROPERTIES/>") << "not written";
        EXPECT_EQ (permissionsOf (file), (mode_t) 0600);
    }
    ::umask (previousMask);
}

// The temporary a write left when its process died in the middle is removed by a
// later write of the same file (they piled up, hidden, 18 to 190 KB each). Never one
// whose writer may still be at work: its process is there, or it holds the lock each
// writer keeps on its temporary (a writer whose process cannot be seen from here); nor
// another file's temporary, nor a file that only looks like one.
TEST (FileWriter, RemovesTheTemporariesOfWritesThatDiedAndNoOtherFile)
{
    test::TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("TalvoLite.settings");
    const auto temporariesLeft = [&] {
        juce::StringArray names;
        for (const auto& f : temporary.folder.findChildFiles (juce::File::findFiles, false, "*.tmp"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    };

    pid_t dead = -1;
    const int status = runCopy (dyingWriterJob, file.getFullPathName(), dead);
    ASSERT_TRUE (status != -1 && WIFSIGNALED (status) && WTERMSIG (status) == SIGXFSZ) << status;
    const auto leftByTheDead = temporariesLeft();
    ASSERT_EQ (leftByTheDead.size(), 1);
    ASSERT_TRUE (leftByTheDead[0].startsWith (".TalvoLite-write-" + juce::String ((int) dead) + "-")) << leftByTheDead[0];

    // A process that is there: this program's parent.
    const auto live = juce::String ((int) ::getppid());
    const juce::String kept[] {
        ".TalvoLite-write-" + live + "-1-ab12.tmp",                   // its writer's process is there
        ".TalvoLite-write-" + juce::String ((int) dead) + "-7-cd34.tmp", // its writer holds its lock
        ".TalvoLite-write-" + juce::String ((int) ::getpid()) + "-9-ef56.tmp", // this program's own
        ".Other-write-" + juce::String ((int) dead) + "-1-ab12.tmp",       // another file's
        ".TalvoLite-write-notes.tmp",                                      // not a writer's name
    };
    for (const auto& name : kept)
        ASSERT_TRUE (temporary.folder.getChildFile (name).replaceWithText ("partial"));
    const int held = ::open (temporary.folder.getChildFile (kept[1]).getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE (writeSettingsFile (file, { { "cartellaPreset", "/home/someone/Presets" } }));
    ::close (held);

    juce::StringArray expected (kept, 5);
    expected.sort (false);
    EXPECT_EQ (temporariesLeft().joinIntoString (" "), expected.joinIntoString (" "));
    EXPECT_EQ (readSettingsFile (file).values["cartellaPreset"], "/home/someone/Presets");
}

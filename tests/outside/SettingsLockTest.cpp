// Saves of the settings file from several programs at once, with real processes: one
// stopped while it holds the lock, a lock file that cannot be opened, a file that
// cannot be read being set aside while another program writes a good one.
#include "editor/PresetTestSupport.h"
#include "editor/SettingsNotice.h"
#include "outside/OutsideFiles.h"
#include "outside/SettingsFile.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace settingslock
{
// What each copy of this test program started as a helper does, given in its
// environment: "file|key|value|stop file|progress file".
const char* const stoppableJob = "TALVO_STOPPABLE_SAVER";
// "file|key|saves|done file".
const char* const untakenLockJob = "TALVO_UNTAKEN_LOCK_SAVER";
// "file|key|rounds".
const char* const openerJob = "TALVO_SETTINGS_OPENER";

// Generous: a sanitizer build on two busy cores.
constexpr int deadlineMs = 120000;

// A copy of this test program running one of the disabled jobs below, stopped and
// killed when the test ends early.
class Helper
{
public:
    Helper (const juce::String& job, const char* variable, const juce::String& value)
    {
        output = juce::File::createTempFile ("helper-output");
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
        const auto filter = "--gtest_filter=SettingsJob.DISABLED_" + job.toStdString();
        const auto setting = std::string (variable) + "=" + value.toStdString();
        std::vector<char*> environment { const_cast<char*> (setting.c_str()) };
        for (char** e = environ; *e != nullptr; ++e)
            environment.push_back (*e);
        environment.push_back (nullptr);
        std::string also = "--gtest_also_run_disabled_tests";
        char* arguments[] { const_cast<char*> (self.c_str()), also.data(), const_cast<char*> (filter.c_str()), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto out = output.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (posix_spawn (&pid, self.c_str(), &actions, nullptr, arguments, environment.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Helper()
    {
        if (pid > 0 && ! finished)
        {
            ::kill (pid, SIGKILL);
            ::kill (pid, SIGCONT);
            ::waitpid (pid, nullptr, 0);
        }
        output.deleteFile();
    }

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    bool isRunning()
    {
        if (pid <= 0 || finished)
            return false;
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            finished = true;
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        return ! finished;
    }

    // True when it ended within the time, with exit code 0.
    bool endsWell (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (isRunning() && juce::Time::getMillisecondCounterHiRes() < end)
            juce::Thread::sleep (5);
        return finished && exitCode == 0;
    }

    // Stopped by a signal, as the kernel tells.
    bool isStopped() const
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('T');
    }

    juce::String said() const { return output.loadFileAsString(); }

private:
    pid_t pid = -1;
    bool finished = false;
    int exitCode = -1;
    juce::File output;
};

// True while a process other than this one's callers holds the settings' lock: it
// cannot be taken here at once.
bool lockIsHeldElsewhere (const juce::File& settings)
{
    const int fd = ::open (settingsLockFile (settings).getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::flock (fd, LOCK_UN);
    ::close (fd);
    return held;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs = deadlineMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

juce::String storedValue (const juce::File& file, const juce::String& key)
{
    const auto read = readSettingsFile (file);
    const auto found = read.values.find (key);
    return found != read.values.end() ? found->second : juce::String();
}

juce::StringArray jobParts (const char* variable, int count)
{
    const char* job = std::getenv (variable);
    const auto parts = job != nullptr ? juce::StringArray::fromTokens (job, "|", "") : juce::StringArray();
    return parts.size() == count ? parts : juce::StringArray();
}
} // namespace settingslock

using namespace settingslock;

// The jobs of the helper programs. Disabled, so that they run only when a test below
// starts them (and are never listed as tests of their own).

// Sets its value, numbered, and saves it, over and over, until the stop file appears.
// The progress file tells which number it is about to save.
TEST (SettingsJob, DISABLED_SavesUntilStopped)
{
    const auto parts = jobParts (stoppableJob, 5);
    if (parts.isEmpty())
        GTEST_SKIP() << "started by StoppedSave";
    SettingsFile settings ((juce::File (parts[0])));
    const juce::File stop (parts[3]), progress (parts[4]);
    for (int n = 1; ! stop.exists(); ++n)
    {
        ASSERT_TRUE (progress.replaceWithText (juce::String (n)));
        settings.setValue (parts[1], parts[2] + "-" + juce::String (n));
        ASSERT_EQ (settings.trySave (deadlineMs), SettingsFile::SaveResult::written);
    }
}

// Saves its key over and over while the lock cannot be taken: no save may write. Then
// says it is done and waits for its last value to reach the file once the lock can be
// taken again.
TEST (SettingsJob, DISABLED_SavesWhileTheLockCannotBeTaken)
{
    const auto parts = jobParts (untakenLockJob, 4);
    if (parts.isEmpty())
        GTEST_SKIP() << "started by SettingsFromManyPrograms";
    const juce::File file (parts[0]);
    const auto key = parts[1];
    const int saves = parts[2].getIntValue();
    SettingsFile settings (file);
    for (int n = 1; n <= saves; ++n)
    {
        ASSERT_TRUE (settings.setValue (key, juce::String (n)));
        ASSERT_EQ (settings.trySave(), SettingsFile::SaveResult::waitingForLock) << "save " << n;
    }
    ASSERT_TRUE (juce::File (parts[3]).create());
    ASSERT_TRUE (waitUntil ([&] { return storedValue (file, key) == juce::String (saves); }))
        << "never written once the lock could be taken";
    EXPECT_FALSE (settings.hasUnwrittenChanges());
}

// Puts a file that cannot be read in place of the settings, opens them (which sets it
// aside) and saves its key, round after round.
TEST (SettingsJob, DISABLED_OpensAndSavesBesideAnotherProgram)
{
    const auto parts = jobParts (openerJob, 3);
    if (parts.isEmpty())
        GTEST_SKIP() << "started by SettingsFromManyPrograms";
    const juce::File file (parts[0]);
    // Long enough that reading it takes a while: it is cut off at its end.
    const auto unreadable = "<PROPERTIES>" + juce::String::repeatedString ("<VALUE name=\"filler\" val=\"x\"/>", 6000).toStdString();
    for (int n = 1; n <= parts[2].getIntValue(); ++n)
    {
        ASSERT_TRUE (writeFileReplacing (file, unreadable));
        SettingsFile settings (file);
        settings.setValue (parts[1], juce::String (n));
        ASSERT_EQ (settings.trySave (deadlineMs), SettingsFile::SaveResult::written) << "round " << n;
    }
}

// A program stopped in the middle of its save, holding the lock, while the user
// chooses a presets folder in an editor here: the choice does not hold up the editor
// (it waited 10 s), is never written without the lock, and when the stopped program
// goes on and writes the older folder it had, the newer choice still wins (it lost).
// The choice is written once the lock comes free; if the editor closes first, it says
// the file could not be written.
TEST (StoppedSave, NeitherHoldsUpTheEditorNorWinsOverALaterChoice)
{
    test::TemporaryFolder temporary;
    const auto older = temporary.folder.getChildFile ("Older"), newer = temporary.folder.getChildFile ("Newer");
    ASSERT_TRUE (older.createDirectory() && newer.createDirectory());
    const auto file = talvoSettingsFile();

    for (const bool closeFirst : { false, true })
    {
        SCOPED_TRACE (closeFirst ? "the editor closes while the other program is stopped" : "the lock comes free first");
        ASSERT_TRUE (writeSettingsFile (file, { { UpdateChecker::lastUpdateCheckKey, juce::String (juce::Time::currentTimeMillis()) } }));
        const auto stop = temporary.folder.getChildFile ("stop"), progress = temporary.folder.getChildFile ("progress");
        stop.deleteFile();
        Helper other ("SavesUntilStopped", stoppableJob,
                      file.getFullPathName() + "|cartellaPreset|" + older.getFullPathName() + "|" + stop.getFullPathName() + "|"
                          + progress.getFullPathName());
        ASSERT_TRUE (other.started());

        // Stopped while it holds the lock, before it has written the folder it is saving:
        // looked at before and after the stop, since its saves take a moment each.
        const bool caught = waitUntil ([&] {
            if (! other.isRunning() || ! lockIsHeldElsewhere (file))
                return false;
            ::kill (other.id(), SIGSTOP);
            if (waitUntil ([&] { return other.isStopped(); }) && lockIsHeldElsewhere (file)
                && storedValue (file, "cartellaPreset") != older.getFullPathName() + "-" + progress.loadFileAsString())
                return true;
            ::kill (other.id(), SIGCONT);
            return false;
        });
        ASSERT_TRUE (caught) << other.said();

        TalvoAudioProcessor processor;
        auto editor = std::make_unique<TalvoAudioProcessorEditor> (processor);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        editor->usePresetsFolder (newer);
        const auto took = juce::Time::getMillisecondCounterHiRes() - started;
        // The save waits about a second; a bound well below the ten seconds it was.
        EXPECT_LT (took, 5000.0);
        EXPECT_EQ (editor->messageWindow, nullptr) << "nothing is said while the save waits";
        EXPECT_NE (storedValue (file, "cartellaPreset"), newer.getFullPathName()) << "written without the lock";

        if (closeFirst)
        {
            const auto closing = juce::Time::getMillisecondCounterHiRes();
            editor.reset();
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closing, 5000.0);
            auto* box = settingsNotWrittenBox();
            ASSERT_NE (box, nullptr) << "the editor closed without saying the choice was not written";
            EXPECT_EQ (box->getDescription(), "TalvoLite. Could not write TalvoLite.settings.");
            test::saveScreenshot (box->createComponentSnapshot (box->getLocalBounds()), "settings-not-written");
            box->triggerButtonClick ("OK");
            test::deliverPostedMessages();
            EXPECT_EQ (settingsNotWrittenBox(), nullptr);
        }

        ASSERT_TRUE (stop.create());
        ::kill (other.id(), SIGCONT);
        EXPECT_TRUE (other.endsWell (deadlineMs)) << other.said();

        if (! closeFirst)
        {
            EXPECT_TRUE (test::runMessageLoopUntil ([&] { return storedValue (file, "cartellaPreset") == newer.getFullPathName(); },
                                                    deadlineMs))
                << "the choice was not written once the lock came free";
            editor.reset();
            EXPECT_EQ (settingsNotWrittenBox(), nullptr) << "said, although the choice was written";
            EXPECT_EQ (storedValue (file, "cartellaPreset"), newer.getFullPathName()) << "the older folder won";
        }
        test::pumpPending();
    }
}

// Several programs saving while the lock file is there but cannot be opened for
// writing: not one save writes (the lock counted as taken, and the programs lost each
// other's values), and once the lock can be taken again every last value is written.
TEST (SettingsFromManyPrograms, ALockThatCannotBeTakenIsNotTaken)
{
    test::TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("TalvoLite.settings");
    const auto lock = settingsLockFile (file);
    const juce::String keys[] { "first", "second", "third", "fourth" };
    const int saves = 200;

    // A folder in its place cannot be opened for writing, not even by root; a file
    // without write permission stops every other user.
    std::vector<std::function<void()>> spoilers { [&] { ASSERT_TRUE (lock.createDirectory()); } };
    if (::geteuid() != 0)
        spoilers.push_back ([&] {
            ASSERT_TRUE (lock.create());
            ASSERT_EQ (::chmod (lock.getFullPathName().toRawUTF8(), 0400), 0);
        });

    for (const auto& spoil : spoilers)
    {
        ASSERT_TRUE (writeSettingsFile (file, { { "start", "yes" } }));
        const auto before = file.loadFileAsString();
        spoil();

        std::vector<std::unique_ptr<Helper>> programs;
        for (const auto& key : keys)
        {
            const auto done = temporary.folder.getChildFile (key + ".done");
            done.deleteFile();
            programs.push_back (std::make_unique<Helper> ("SavesWhileTheLockCannotBeTaken", untakenLockJob,
                                                          file.getFullPathName() + "|" + key + "|" + juce::String (saves) + "|"
                                                              + done.getFullPathName()));
            ASSERT_TRUE (programs.back()->started());
        }
        const bool allSaved = waitUntil ([&] {
            for (int i = 0; i < 4; ++i)
                if (! temporary.folder.getChildFile (keys[i] + ".done").exists() && ! programs[(size_t) i]->isRunning())
                    return true; // one gave up: its output says why
            for (const auto& key : keys)
                if (! temporary.folder.getChildFile (key + ".done").exists())
                    return false;
            return true;
        });
        EXPECT_TRUE (allSaved);
        EXPECT_EQ (file.loadFileAsString(), before) << "written without the lock";

        ASSERT_TRUE (lock.deleteRecursively());
        for (size_t i = 0; i < programs.size(); ++i)
            EXPECT_TRUE (programs[i]->endsWell (deadlineMs)) << keys[i] << ": " << programs[i]->said();
        const auto read = readSettingsFile (file);
        EXPECT_TRUE (read.readable);
        for (const auto& key : keys)
            EXPECT_EQ (read.values.count (key) ? read.values.at (key) : juce::String(), juce::String (saves)) << key;
        EXPECT_EQ (read.values.count ("start") ? read.values.at ("start") : juce::String(), "yes");
    }
}

// Two programs each putting a file that cannot be read in place of the settings, then
// opening (which sets it aside) and saving: what is set aside is only ever such a
// file, never the good one the other program has just written (its keys were lost).
TEST (SettingsFromManyPrograms, AGoodFileIsNeverSetAside)
{
    test::TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("TalvoLite.settings");
    const juce::String keys[] { "first", "second" };
    const int rounds = 40;

    std::vector<std::unique_ptr<Helper>> programs;
    for (const auto& key : keys)
    {
        programs.push_back (std::make_unique<Helper> ("OpensAndSavesBesideAnotherProgram", openerJob,
                                                      file.getFullPathName() + "|" + key + "|" + juce::String (rounds)));
        ASSERT_TRUE (programs.back()->started());
    }
    for (size_t i = 0; i < programs.size(); ++i)
        EXPECT_TRUE (programs[i]->endsWell (deadlineMs)) << keys[i] << ": " << programs[i]->said();

    int setAside = 0;
    for (const auto& aside : temporary.folder.findChildFiles (juce::File::findFiles, false, "TalvoLite.settings.unreadable*"))
    {
        ++setAside;
        EXPECT_FALSE (readSettingsFile (aside).readable) << aside.getFileName() << " was a good file";
    }
    EXPECT_GT (setAside, 0);
    EXPECT_TRUE (readSettingsFile (file).readable);
}

// A save when the process has just one file descriptor left (a host at its limit):
// the lock between processes takes it, and the settings file cannot then be opened.
// That says nothing of the file, which is whole: it must be neither set aside nor
// replaced by this object's values alone, and the change waits for a later save.
TEST (SettingsFromManyPrograms, AFileTheSystemWillNotLetBeReadJustNowIsKept)
{
    test::TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("TalvoLite.settings");
    ASSERT_TRUE (writeSettingsFile (file, { { "cartellaPreset", "/home/someone/Presets" }, { "lastSeenVersion", "1.3.0" } }, {}));
    SettingsFile settings (file);
    ASSERT_TRUE (settings.setValue ("lastSeenUrl", "https://example.com/u"));

    rlimit before {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &before), 0);
    const int lowestFree = ::dup (0);
    ASSERT_GE (lowestFree, 0);
    ::close (lowestFree);
    rlimit oneLeft = before;
    oneLeft.rlim_cur = (rlim_t) lowestFree + 1;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &oneLeft), 0);
    const auto result = settings.trySave (0);
    ::setrlimit (RLIMIT_NOFILE, &before);

    EXPECT_NE (result, SettingsFile::SaveResult::written);
    EXPECT_TRUE (temporary.folder.findChildFiles (juce::File::findFiles, false, "TalvoLite.settings.unreadable*").isEmpty());
    EXPECT_EQ (storedValue (file, "cartellaPreset"), "/home/someone/Presets");
    EXPECT_TRUE (settings.hasUnwrittenChanges());

    EXPECT_EQ (settings.trySave (1000), SettingsFile::SaveResult::written);
    EXPECT_EQ (storedValue (file, "cartellaPreset"), "/home/someone/Presets");
    EXPECT_EQ (storedValue (file, "lastSeenVersion"), "1.3.0");
    EXPECT_EQ (storedValue (file, "lastSeenUrl"), "https://example.com/u");
}

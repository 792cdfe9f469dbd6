#pragma once

#include "DisplayUse.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Outside tools the screen tests use to see and drive the display as the X server does.
namespace test
{
struct ToolResult
{
    bool finished = false; // false when it could not start or had to be killed
    int exitCode = -1;     // 128 + the signal when a signal ended it; never 0 unless it finished well
    juce::String output;   // standard output and standard error together
};

// Runs the tool with its output read as it comes, all under one deadline: a tool that
// hangs (with its output open or not) is killed, with whatever it started, when the
// time is up, and counts as failed.
inline ToolResult runTool (const juce::StringArray& command, int timeoutMs = 20000)
{
    ToolResult result;
    if (command.isEmpty())
        return result;
    if (juce::StringArray { "xdotool", "xwininfo", "xprop", "import", "xwd" }.contains (command[0]))
        noteDisplayUse ("runs " + command[0]);

    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return result;

    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back (word.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
    // A group of its own, so that a kill reaches whatever the tool started as well.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t pid = -1;
    const int spawned = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (fds[1]);
    if (spawned != 0)
    {
        close (fds[0]);
        result.output = "could not start " + command[0];
        return result;
    }

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    const auto remaining = [end] { return (int) std::max<juce::int64> (0, (juce::int64) end - (juce::int64) juce::Time::getMillisecondCounter()); };
    std::string output;
    bool outputOpen = true;
    int status = 0;
    for (;;)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            result.finished = true;
            break;
        }
        const int left = remaining();
        if (left == 0)
            break;
        if (outputOpen)
        {
            pollfd readable { fds[0], POLLIN, 0 };
            if (poll (&readable, 1, std::min (left, 50)) > 0)
            {
                char buffer[4096];
                const auto n = read (fds[0], buffer, sizeof (buffer));
                if (n > 0)
                    output.append (buffer, (size_t) n);
                else if (n == 0 || errno != EINTR)
                    outputOpen = false;
            }
        }
        else
        {
            // The output is closed but the tool still runs: look again shortly.
            pollfd none { -1, 0, 0 };
            poll (&none, 1, std::min (left, 5));
        }
    }

    if (result.finished)
    {
        // What the tool wrote last; something it left running keeps the output open,
        // but is not waited for.
        while (outputOpen)
        {
            pollfd readable { fds[0], POLLIN, 0 };
            if (poll (&readable, 1, 0) <= 0)
                break;
            char buffer[4096];
            const auto n = read (fds[0], buffer, sizeof (buffer));
            if (n <= 0)
                break;
            output.append (buffer, (size_t) n);
        }
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    else
    {
        kill (-pid, SIGKILL);
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        result.exitCode = 128 + SIGKILL;
        output += "\n(" + command[0].toStdString() + " killed after " + std::to_string (timeoutMs) + " ms)";
    }
    close (fds[0]);
    result.output = juce::String::fromUTF8 (output.data(), (int) output.size());
    return result;
}
} // namespace test

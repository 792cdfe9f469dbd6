#pragma once

#include <juce_core/juce_core.h>

// Outside tools the screen tests use to see and drive the display as the X server does.
namespace test
{
struct ToolResult
{
    bool finished = false;
    int exitCode = -1;
    juce::String output;
};

inline ToolResult runTool (const juce::StringArray& command, int timeoutMs = 20000)
{
    ToolResult result;
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    result.finished = process.waitForProcessToFinish (timeoutMs);
    if (! result.finished)
        process.kill();
    result.exitCode = (int) process.getExitCode();
    return result;
}
} // namespace test

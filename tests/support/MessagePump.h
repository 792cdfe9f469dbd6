#pragma once

#include "DisplayUse.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The framework's own step of its message loop (Linux). Its public wrapper is compiled
// only where modal loops are permitted, which the instrument is not.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace test
{
// How long a screen test waits for what must come (a window shown, a press taken, a
// repaint on the screen): ample on two busy cores under sanitizers, and spent only
// when the thing never comes.
constexpr int screenDeadlineMs = 30000;

inline void noteWindowsShown()
{
    if (juce::ComponentPeer::getNumPeers() > 0)
        noteDisplayUse ("shows a window");
}

// Runs the message loop on this (the message) thread until the condition holds or the
// time is up; true when the condition held.
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    noteWindowsShown();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
        {
            noteWindowsShown();
            return false;
        }
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    noteWindowsShown();
    return true;
}

// Runs the message loop for about ms milliseconds: async callbacks, modal-box
// completions, timers and window events.
inline void pumpMessages (int ms = 60)
{
    runMessageLoopUntil ([] { return false; }, ms);
}
// Delivers every message already posted, and returns.
inline void pumpPending()
{
    noteWindowsShown();
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Delivers every message posted so far, and what those post in turn: a marker posted
// now comes after them all. For checks that something did not happen in answer to what
// the test did, in place of a fixed wait.
inline bool deliverPostedMessages (int timeoutMs = screenDeadlineMs)
{
    const auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    const bool done = runMessageLoopUntil ([delivered] { return *delivered; }, timeoutMs);
    pumpPending();
    return done;
}
} // namespace test

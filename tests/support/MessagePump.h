#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// The framework's own step of its message loop (Linux). Its public wrapper is compiled
// only where modal loops are permitted, which the instrument is not.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace test
{
// Runs the message loop on this (the message) thread until the condition holds or the
// time is up; true when the condition held.
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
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
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace test

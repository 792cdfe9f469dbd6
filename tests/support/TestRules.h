#pragma once

// Rules every test program applies to its own tests (TestMain and the host tests'
// main install them):
// - under CI (the variable CI set) a skipped test fails, with its reason: a check that
//   did not run there has not passed;
// - a test that puts windows on the display or drives it must belong to a suite named
//   in tests/screen-suites.txt. Those suites, and only those, run under the display
//   lock (the build reads the same file), so any other test runs beside the view
//   tests' clicks and captures.

#include "DisplayUse.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace test
{
inline bool runningUnderCi()
{
    const char* ci = std::getenv ("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp (ci, "0") != 0 && std::strcmp (ci, "false") != 0;
}

class SkipsFailUnderCi : public testing::EmptyTestEventListener
{
    // Runs before the result printer's (end events go to listeners in reverse order),
    // so the test is reported as failed.
    void OnTestEnd (const testing::TestInfo& info) override
    {
        const auto& result = *info.result();
        if (! result.Skipped())
            return;
        std::string reasons;
        for (int i = 0; i < result.total_part_count(); ++i)
            if (const auto& part = result.GetTestPartResult (i); part.skipped())
                reasons += (reasons.empty() ? "" : "; ") + std::string (part.message());
        ADD_FAILURE() << "skipped under CI, where every test must run: " << (reasons.empty() ? "no reason given" : reasons);
    }
};

// The suites that take the display lock, as the build registers them: one entry a
// line, a suite's name or a gtest pattern of full test names ("Suite.Prefix*").
inline juce::StringArray screenSuiteEntries()
{
    juce::StringArray entries;
    entries.addLines (juce::File (TALVO_SCREEN_SUITES_FILE).loadFileAsString());
    juce::StringArray kept;
    for (const auto& line : entries)
        if (const auto entry = line.upToFirstOccurrenceOf ("#", false, false).trim(); entry.isNotEmpty())
            kept.add (entry);
    return kept;
}

inline bool holdsTheDisplayLock (const testing::TestInfo& info)
{
    static const auto entries = screenSuiteEntries();
    // "Widths/PanelMarks" is the suite PanelMarks instantiated as Widths.
    const auto suite = juce::String (info.test_suite_name()).fromLastOccurrenceOf ("/", false, false);
    const auto name = suite + "." + juce::String (info.name());
    for (const auto& entry : entries)
        if (entry.containsChar ('.') ? name.matchesWildcard (entry, false) : suite == entry)
            return true;
    return false;
}

class ScreenTestsHoldTheLock : public testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo&) override { displayUse().clear(); }

    void OnTestEnd (const testing::TestInfo& info) override
    {
        if (juce::ComponentPeer::getNumPeers() > 0)
            noteDisplayUse ("left a window open");
        if (displayUse().isEmpty() || holdsTheDisplayLock (info))
            return;
        ADD_FAILURE() << "this test uses the display (" << displayUse().joinIntoString (", ")
                      << ") but its suite is not in tests/screen-suites.txt, so it runs beside the view tests "
                         "without the display lock";
    }
};

inline void installTestRules()
{
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append (new ScreenTestsHoldTheLock);
    if (runningUnderCi())
        listeners.Append (new SkipsFailUnderCi);
}
} // namespace test

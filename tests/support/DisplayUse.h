#pragma once

#include <juce_core/juce_core.h>

namespace test
{
// What the running test has done on the display (a window shown, an X tool run). The
// test programs' rules (TestRules.h) clear it as each test starts and, as it ends,
// fail a test that used the display from outside the suites holding the display lock.
inline juce::StringArray& displayUse()
{
    static juce::StringArray used;
    return used;
}

inline void noteDisplayUse (const juce::String& what) { displayUse().addIfNotAlreadyThere (what); }
} // namespace test

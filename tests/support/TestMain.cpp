#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "IsolatedHome.h"
#include "XErrors.h"
#include "QuietUpdates.h"
#include "TestRules.h"

int main (int argc, char** argv)
{
    test::useIsolatedHome();
    test::quietUpdateChecks();
    // The processor's parameter state and the generic editor need the framework's
    // message manager on this thread.
    juce::ScopedJuceInitialiser_GUI juceInit;
    test::tolerateXErrors();
    testing::InitGoogleTest (&argc, argv);
    test::installTestRules();
    return RUN_ALL_TESTS();
}

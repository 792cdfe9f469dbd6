#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "IsolatedHome.h"
#include "XErrors.h"
#include "QuietUpdates.h"

int main (int argc, char** argv)
{
    test::useIsolatedHome();
    test::quietUpdateChecks();
    // The processor's parameter state and the generic editor need the framework's
    // message manager on this thread.
    juce::ScopedJuceInitialiser_GUI juceInit;
    test::tolerateXErrors();
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "../support/IsolatedHome.h"

int main (int argc, char** argv)
{
    test::useIsolatedHome();
    // Hosting a plug-in needs the framework's message manager on this thread; the
    // plug-in is created and driven from here, as a host's message thread would.
    juce::ScopedJuceInitialiser_GUI juceInit;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

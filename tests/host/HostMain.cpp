#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "../support/IsolatedHome.h"
#include "../support/TestRules.h"

namespace
{
// The plug-in's editor asks the maker's server once a day; a check marked as just
// done in the isolated settings file keeps the views these tests open off the network.
void quietUpdateChecks()
{
    juce::XmlElement settings ("PROPERTIES");
    auto* check = settings.createNewChildElement ("VALUE");
    check->setAttribute ("name", "lastUpdateCheck");
    check->setAttribute ("val", juce::String (juce::Time::currentTimeMillis()));
    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Orvane Audio/TalvoLite.settings");
    file.getParentDirectory().createDirectory();
    settings.writeTo (file);
}
} // namespace

int main (int argc, char** argv)
{
    test::useIsolatedHome();
    quietUpdateChecks();
    // Hosting a plug-in needs the framework's message manager on this thread; the
    // plug-in is created and driven from here, as a host's message thread would.
    juce::ScopedJuceInitialiser_GUI juceInit;
    testing::InitGoogleTest (&argc, argv);
    test::installTestRules();
    return RUN_ALL_TESTS();
}

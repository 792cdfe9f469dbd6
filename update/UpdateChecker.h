#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Asks the maker's server, at most once a day, whether a newer version exists.
class UpdateChecker : public juce::Thread, public juce::AsyncUpdater
{
public:
    struct Result
    {
        juce::String version;
        juce::String url;
    };

    UpdateChecker();
    ~UpdateChecker() override;

    void checkForUpdates();

    std::function<void (Result)> onResult;

private:
    void run() override {}
    void handleAsyncUpdate() override {}

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

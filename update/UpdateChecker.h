#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class SettingsFile;

// Asks the maker's server, at most once a day, whether a newer version exists, and
// hands a newer one to its owner on the message thread. Fails silently.
class UpdateChecker : public juce::Thread, public juce::AsyncUpdater
{
public:
    struct Result
    {
        juce::String version;
        juce::String url;
    };

    // serverAddress: the maker's web server (scheme, host, optional port, no path);
    // by default the one the build was configured with.
    explicit UpdateChecker (juce::String serverAddress = defaultServerAddress());
    ~UpdateChecker() override;

    // Message thread, once, after onResult is set: fetches when the last successful
    // check is 24 hours old or there was none, else hands on the remembered answer.
    void checkForUpdates();

    // Any thread: leaves a result for the message thread (an empty url becomes the
    // product page).
    void postResult (juce::String version, juce::String url);

    // The settings file, opened on first use; null when the platform names no folder for it.
    SettingsFile* getSettings();

    juce::String getManifestAddress() const;
    juce::String getProductPageAddress() const;

    static juce::String defaultServerAddress();
    // The product page on a server: the download page when a manifest names none.
    static juce::String productPageOn (const juce::String& serverAddress);
    static const juce::String productVersion;
    static const juce::String lastUpdateCheckKey, lastSeenVersionKey, lastSeenUrlKey;

    // Longest reply read; a manifest is a few hundred bytes.
    static constexpr int maxManifestBytes = 1 << 20;

    std::function<void (Result)> onResult;

private:
    void run() override;
    void handleAsyncUpdate() override;
    bool fetch (juce::String& version, juce::String& url);

    const juce::String server;
    juce::CriticalSection settingsLock;
    std::shared_ptr<SettingsFile> settings;
    juce::CriticalSection resultLock;
    Result pendingResult;
    // The request the worker is waiting on, so the destructor can cancel it.
    juce::CriticalSection streamLock;
    juce::WebInputStream* runningStream = nullptr;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

// True when candidate names a later version than current: dotted numbers compared
// token by token, a missing or non-numeric token counting as 0.
bool isNewerVersion (const juce::String& candidate, const juce::String& current);

// True when a fetch is due at now: no successful check on record (a time of 0 or
// less), or the last one 24 hours or more back. A time in the future is not due.
bool isUpdateCheckDue (juce::int64 lastCheck, juce::int64 now);

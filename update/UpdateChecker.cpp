#include "UpdateChecker.h"

#include "../outside/SettingsFile.h"
#include "../outside/SafeXml.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#ifndef TALVO_UPDATE_SERVER
#error "TALVO_UPDATE_SERVER (the maker's web server) is set by the build"
#endif
#ifndef JucePlugin_VersionString
#error "JucePlugin_VersionString (the product's version) is set by the build"
#endif

// The plug-in's own version, as the build gives it to the About box and the host.
const juce::String UpdateChecker::productVersion (JucePlugin_VersionString);
const juce::String UpdateChecker::lastUpdateCheckKey ("lastUpdateCheck");
const juce::String UpdateChecker::lastSeenVersionKey ("lastSeenVersion");
const juce::String UpdateChecker::lastSeenUrlKey ("lastSeenUrl");

namespace
{
constexpr juce::int64 checkInterval = 24 * 60 * 60 * 1000;
constexpr int connectionTimeoutMs = 5000;
constexpr int maxRedirects = 3;

// A manifest is one flat object; the framework's JSON reader recurses once per
// bracket, so a reply with more than a handful is refused before it is parsed.
constexpr std::size_t maxBrackets = 64;

// Longest texts stored from a manifest and shown in the menu; a real version or
// address holds neither control characters nor markup.
constexpr int maxVersionLength = 64;
constexpr int maxUrlLength = 2048;

juce::int64 leadingInteger (const juce::String& text)
{
    // Saturates where atoi would overflow.
    return std::strtoll (text.toStdString().c_str(), nullptr, 10);
}

bool isPlainText (const juce::String& text, int maxLength)
{
    if (text.length() > maxLength)
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || c == 0x7f || c == '<')
            return false;
    }
    return true;
}

// A member read as text: strings and numbers only (the framework would render an
// object or array as a pointer).
juce::String memberText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();
    return {};
}

bool isWebAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
}

juce::String withoutTrailingSlashes (juce::String address)
{
    address = address.trim();
    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);
    return address;
}
} // namespace

bool isNewerVersion (const juce::String& candidate, const juce::String& current)
{
    if (candidate.isEmpty())
        return false;

    // Every "." splits, so empty tokens between two dots count (as 0).
    const auto tokens = [] (const juce::String& text) {
        juce::StringArray result;
        auto rest = text.trim();
        for (int dot; (dot = rest.indexOfChar ('.')) >= 0; rest = rest.substring (dot + 1))
            result.add (rest.substring (0, dot));
        result.add (rest);
        return result;
    };
    const auto a = tokens (candidate), b = tokens (current);
    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
    {
        const auto x = leadingInteger (a[i]), y = leadingInteger (b[i]);
        if (x != y)
            return x > y;
    }
    return false;
}

bool isUpdateCheckDue (juce::int64 lastCheck, juce::int64 now)
{
    return lastCheck <= 0 || now - lastCheck >= checkInterval;
}

juce::String UpdateChecker::defaultServerAddress() { return TALVO_UPDATE_SERVER; }

UpdateChecker::UpdateChecker (juce::String serverAddress)
    : juce::Thread ("TalvoLite update check"), server (withoutTrailingSlashes (serverAddress))
{
}

UpdateChecker::~UpdateChecker()
{
    // The worker may be waiting on a slow server. Cancelling its request makes it
    // return by itself within a moment; it is never killed, which could leave the
    // network library's locks held.
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (streamLock);
        if (runningStream != nullptr)
            runningStream->cancel();
    }
    waitForThreadToExit (-1);
    cancelPendingUpdate();
}

juce::String UpdateChecker::getManifestAddress() const { return server + "/updates/talvo-lite.json"; }
juce::String UpdateChecker::getProductPageAddress() const { return productPageOn (server); }

juce::String UpdateChecker::productPageOn (const juce::String& serverAddress)
{
    return withoutTrailingSlashes (serverAddress) + "/plugins/talvo-lite";
}

SettingsFile* UpdateChecker::getSettings()
{
    const juce::ScopedLock sl (settingsLock);
    if (settings == nullptr && talvoSettingsFile() != juce::File())
        settings = SettingsFile::open();
    return settings.get();
}

void UpdateChecker::checkForUpdates()
{
    auto* file = getSettings();
    if (file == nullptr)
        return;

    const auto version = file->getValue (lastSeenVersionKey);
    const auto url = file->getValue (lastSeenUrlKey);
    const auto lastCheck = leadingInteger (file->getValue (lastUpdateCheckKey));
    const auto now = juce::Time::currentTimeMillis();

    if (isUpdateCheckDue (lastCheck, now))
        startThread (juce::Thread::Priority::background);
    else if (isNewerVersion (version, productVersion))
        postResult (version, url);
}

bool UpdateChecker::fetch (juce::String& version, juce::String& url)
{
    const auto address = getManifestAddress();
    if (! isWebAddress (address))
        return false;

    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (connectionTimeoutMs)
                             .withNumRedirectsToFollow (maxRedirects);

    // Built by hand rather than through URL::createInputStream so that the request
    // can be cancelled while it connects.
    juce::WebInputStream stream (juce::URL (address),
                                 options.getParameterHandling() == juce::URL::ParameterHandling::inPostData);
    stream.withConnectionTimeout (options.getConnectionTimeoutMs());
    stream.withNumRedirectsToFollow (options.getNumRedirectsToFollow());

    {
        const juce::ScopedLock sl (streamLock);
        if (threadShouldExit())
            return false;
        runningStream = &stream;
    }
    struct Forget
    {
        UpdateChecker& owner;
        ~Forget()
        {
            const juce::ScopedLock sl (owner.streamLock);
            owner.runningStream = nullptr;
        }
    } forget { *this };

    if (! stream.connect (nullptr) || stream.isError() || threadShouldExit())
        return false;
    if (const int status = stream.getStatusCode(); status < 200 || status > 299)
        return false;
    if (stream.getTotalLength() > maxManifestBytes)
        return false;

    juce::MemoryOutputStream body;
    char chunk[4096];
    for (;;)
    {
        const int n = stream.read (chunk, (int) sizeof (chunk));
        if (n <= 0 || threadShouldExit())
            break;
        if (body.getDataSize() + (size_t) n > (size_t) maxManifestBytes)
            return false;
        body.write (chunk, (size_t) n);
    }
    // A reply cut short (the server closed mid-body) ends in an error, not a short text.
    if (stream.isError() || threadShouldExit())
        return false;

    const std::string_view text (static_cast<const char*> (body.getData()), body.getDataSize());
    if (! safexml::isWellFormedUtf8 (text) || text.find ('\0') != std::string_view::npos)
        return false;
    if ((std::size_t) std::count_if (text.begin(), text.end(), [] (char c) { return c == '{' || c == '['; })
        > maxBrackets)
        return false;

    const auto json = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (json.getDynamicObject() == nullptr)
        return false;

    version = memberText (json.getProperty ("version", {}));
    url = memberText (json.getProperty ("url", {}));
    return version.isNotEmpty() && isPlainText (version, maxVersionLength) && isPlainText (url, maxUrlLength);
}

void UpdateChecker::run()
{
    juce::String version, url;
    if (! fetch (version, url))
        return;

    if (auto* file = getSettings())
    {
        file->setValue (lastUpdateCheckKey, juce::String (juce::Time::currentTimeMillis()));
        file->setValue (lastSeenVersionKey, version);
        file->setValue (lastSeenUrlKey, url);
        file->save();
    }

    if (isNewerVersion (version, productVersion))
        postResult (version, url);
}

void UpdateChecker::postResult (juce::String version, juce::String url)
{
    {
        const juce::ScopedLock sl (resultLock);
        pendingResult = { std::move (version), url.isEmpty() ? getProductPageAddress() : std::move (url) };
    }
    triggerAsyncUpdate();
}

void UpdateChecker::handleAsyncUpdate()
{
    Result result;
    {
        const juce::ScopedLock sl (resultLock);
        result = pendingResult;
    }
    if (onResult != nullptr && result.version.isNotEmpty())
        onResult (result);
}

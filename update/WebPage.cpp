#include "WebPage.h"

#include "UpdateChecker.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
constexpr int maxAddressLength = 2048;

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved and delimiter characters of a URL, without the ones a shell or a
// launcher script could act on ($ ' ( ) * and everything outside printable ASCII).
bool isUrlSafe (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || juce::String ("-._~:/?#[]@!&+,;=%").containsChar (c);
}

bool isPlainWebAddress (const juce::String& url)
{
    if (url.length() > maxAddressLength)
        return false;

    int schemeLength = 0;
    if (url.startsWithIgnoreCase ("https://"))
        schemeLength = 8;
    else if (url.startsWithIgnoreCase ("http://"))
        schemeLength = 7;
    else
        return false;

    const auto rest = url.substring (schemeLength);
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false)
                          .upToFirstOccurrenceOf ("?", false, false)
                          .upToFirstOccurrenceOf ("#", false, false);
    if (host.isEmpty())
        return false;

    for (int i = 0; i < url.length(); ++i)
    {
        const auto c = url[i];
        if (! isUrlSafe (c))
            return false;
        if (c == '%' && ! (isHexDigit (url[i + 1]) && isHexDigit (url[i + 2])))
            return false;
    }
    return true;
}
} // namespace

juce::String downloadPageAddress (const juce::String& url)
{
    return isPlainWebAddress (url) ? url : UpdateChecker::productPageOn (UpdateChecker::defaultServerAddress());
}

juce::StringArray downloadPageCommand (const juce::String& url)
{
    return { "xdg-open", downloadPageAddress (url) };
}

bool openDownloadPage (const juce::String& url)
{
    // Started processes are kept until they end, so that they are reaped rather than
    // left as zombies of the host.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<juce::ChildProcess>> launched;
    const std::lock_guard<std::mutex> lock (mutex);
    launched.erase (std::remove_if (launched.begin(), launched.end(), [] (auto& p) { return ! p->isRunning(); }),
                    launched.end());

    auto process = std::make_unique<juce::ChildProcess>();
    // No pipes: the launcher's output goes nowhere, as with the framework's own launch.
    if (! process->start (downloadPageCommand (url), 0))
        return false;
    launched.push_back (std::move (process));
    return true;
}

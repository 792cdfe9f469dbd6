/*
 * Tests that the download-page opener hands xdg-open only plain web addresses and swaps anything
 * else for the product page. The first test checks the pure helpers downloadPageAddress and
 * downloadPageCommand. The fixture test runs a real UpdateChecker against the test HttpServer,
 * opens the url it delivered, and reads what a FakeLauncher recorded. FakeLauncher puts its own
 * xdg-open first on PATH, so the launch runs for real but only writes its arguments to a file.
 */
#include "UpdateTestSupport.h"

#include "update/WebPage.h"

#include <cstdlib>
#include <memory>
#include <string>

using test::HttpServer;

namespace
{
// The fallback address: every rejected url must come out as this page on the default server.
juce::String productPage() { return UpdateChecker::productPageOn (UpdateChecker::defaultServerAddress()); }

// An xdg-open of our own, first on PATH, that writes its arguments to a file: the
// launch runs for real, but no browser opens.
class FakeLauncher
{
public:
    FakeLauncher()
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        // The script writes to a ".part" file and then renames it, so the record file appears only
        // once it is complete and waitForArguments never reads a half-written list.
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.getFullPathName() + ".part\"\nmv \""
                                + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        // If PATH is unset, oldPath stays empty and the destructor sets PATH to the empty string.
        if (const char* path = std::getenv ("PATH"))
            oldPath = path;
        // Prepending the folder means a lookup of xdg-open by PATH finds the script before any
        // installed one.
        setenv ("PATH", (folder.getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);
    }

    ~FakeLauncher()
    {
        // PATH is restored before the folder goes, so no later launch can find the deleted script.
        setenv ("PATH", oldPath.c_str(), 1);
        folder.deleteRecursively();
    }

    // The arguments of the next launch, one a line; empty when none came.
    juce::String waitForArguments()
    {
        // Polls every 5 ms for up to 10 s. If no launch came, loadFileAsString on the missing file
        // gives the empty string. Deleting the record makes the next call wait for the next
        // launch.
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (! record.existsAsFile() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);
        const auto text = record.loadFileAsString();
        record.deleteFile();
        return text;
    }

    juce::File marker (const juce::String& name) const { return folder.getChildFile (name); }

private:
    // getNonexistentChildFile picks a fresh name, so each launcher gets its own folder.
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("talvo-launcher", "", false) };
    // Declared after folder because its initializer reads folder, and members are initialized in
    // declaration order.
    juce::File record { folder.getChildFile ("arguments") };
    std::string oldPath;
};
} // namespace

// Kept urls must pass through unchanged as a single argument. Each replaced url is rejected for a
// different trait, such as shell characters, a space or newline, a bad percent escape, non-ASCII,
// no host, another scheme, a leading dash, empty text or great length.
TEST (DownloadPage, OnlyPlainWebAddressesAreOpened)
{
    const juce::String kept[] {
        "https://www.orvaneaudio.com/plugins/talvo-lite",
        "http://127.0.0.1:8765/get?v=1.2&os=linux#top",
        "HTTPS://EXAMPLE.COM/a%20b;c=d,e+f!g@h~i",
        "https://[::1]:8443/x",
    };
    for (const auto& url : kept)
    {
        EXPECT_EQ (downloadPageAddress (url), url);
        EXPECT_EQ (downloadPageCommand (url), juce::StringArray ("xdg-open", url));
    }

    const juce::String replaced[] {
        "https://x/$(touch /tmp/talvo-never)",
        "https://x/`id`",
        "https://x/\"; id; \"",
        "https://x/'a'",
        "https://x/a b",
        "https://x/a\nb",
        "https://x/a\\b",
        "https://x/%zz",
        "https://x/%2",
        juce::String::fromUTF8 ("https://x/\xc3\xa4"),
        "https://",
        "https:///path",
        "file:///etc/passwd",
        "ftp://example.com/",
        "javascript:alert(1)",
        "-https://x/",
        "",
        "https://x/" + juce::String::repeatedString ("a", 3000),
    };
    for (const auto& url : replaced)
    {
        EXPECT_EQ (downloadPageAddress (url), productPage()) << url;
        EXPECT_EQ (downloadPageCommand (url), juce::StringArray ("xdg-open", productPage())) << url;
    }
}

class DownloadPageLaunch : public test::UpdateFixture
{
protected:
    HttpServer server;
    FakeLauncher launcher;
};

// A manifest url built to run a command, as delivered by the checker and opened by
// the menu: the browser is started with the product page and no command runs.
TEST_F (DownloadPageLaunch, ManifestUrlWithShellCharactersRunsNoCommand)
{
    // The marker lives in the launcher's folder, so it is removed along with the folder.
    const auto marker = launcher.marker ("ran");
    const auto touch = "touch " + marker.getFullPathName();
    const juce::String hostile[] {
        "https://x/$(" + touch + ")",
        "https://x/`" + touch + "`",
        "https://x/\"$(" + touch + ")\"",
        "https://x/';" + touch + ";'",
    };

    for (const auto& url : hostile)
    {
        SCOPED_TRACE (url);
        // Clears the settings file on each pass. With no stored check the checker fetches instead
        // of handing on a remembered answer.
        SetUp();
        auto manifest = std::make_unique<juce::DynamicObject>();
        manifest->setProperty ("version", "1.2.0");
        manifest->setProperty ("url", url);
        // release() gives the object to the var, which owns it from then on.
        server.manifest (juce::JSON::toString (juce::var (manifest.release())).toStdString());

        UpdateChecker checker (server.address());
        juce::String delivered;
        checker.onResult = [&] (UpdateChecker::Result r) { delivered = r.url; };
        checker.checkForUpdates();
        finish (checker);
        ASSERT_EQ (delivered, url); // the checker hands the text on; the opener decides

        ASSERT_TRUE (openDownloadPage (delivered));
        // Exactly one line, the product page, shows the hostile url was replaced before launch.
        EXPECT_EQ (launcher.waitForArguments(), productPage() + "\n");
        // If the shell had run the embedded command, touch would have created the marker.
        EXPECT_FALSE (marker.exists());
    }

    // A plain address reaches the launcher as one argument, unchanged.
    ASSERT_TRUE (openDownloadPage ("https://example.com/get?v=1.2&x=y"));
    EXPECT_EQ (launcher.waitForArguments(), "https://example.com/get?v=1.2&x=y\n");
}

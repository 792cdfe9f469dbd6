#pragma once

#include <juce_core/juce_core.h>

// The download page of an update, opened in the user's web browser.
//
// The address comes from the maker's manifest, which is outside input. The
// framework's launchInDefaultBrowser hands it to a shell inside double quotes, where
// $( ), backticks and quotes still run commands, so the browser is started here
// without a shell, and only on a plain web address.

// url itself when it is an http or https address made of URL-safe characters, else
// the maker's product page.
juce::String downloadPageAddress (const juce::String& url);

// The program and arguments openDownloadPage starts, program first.
juce::StringArray downloadPageCommand (const juce::String& url);

// Starts xdg-open on downloadPageAddress (url). False when no process could be started.
bool openDownloadPage (const juce::String& url);

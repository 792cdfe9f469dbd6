#pragma once

#include <juce_core/juce_core.h>

// Opens the download page of an update in the user's web browser.
void openDownloadPage (const juce::String& url);

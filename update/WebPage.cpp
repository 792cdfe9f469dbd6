#include "WebPage.h"

// Stand-in until the update checker is built: opens nothing.
void openDownloadPage (const juce::String&) {}

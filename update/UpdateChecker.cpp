#include "UpdateChecker.h"

UpdateChecker::UpdateChecker() : juce::Thread ("TalvoLite update check") {}

UpdateChecker::~UpdateChecker()
{
    stopThread (3000);
    cancelPendingUpdate();
}

// Stand-in until the checker is built: never fetches, never delivers.
void UpdateChecker::checkForUpdates() {}

#pragma once

#include "outside/SettingsFile.h"
#include "update/UpdateChecker.h"

namespace test
{
// Marks an update check as just done in the (isolated) settings file, so that an
// editor built by a test never asks the maker's server. Tests of the checker start
// from their own settings.
inline void quietUpdateChecks()
{
    writeSettingsFile (talvoSettingsFile(), { { UpdateChecker::lastUpdateCheckKey, juce::String (juce::Time::currentTimeMillis()) },
                                              { UpdateChecker::lastSeenVersionKey, UpdateChecker::productVersion } });
}
} // namespace test

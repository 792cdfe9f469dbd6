#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace test
{
// Points HOME and the XDG folders at a fresh temporary folder before the framework
// starts, so no test reads or writes the user's settings file or presets folder.
inline void useIsolatedHome()
{
    char pattern[] = "/tmp/talvo-test-home-XXXXXX";
    if (const char* home = mkdtemp (pattern))
    {
        const std::string base (home);
        setenv ("HOME", home, 1);
        setenv ("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (base + "/.local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (base + "/.cache").c_str(), 1);
    }
}
} // namespace test

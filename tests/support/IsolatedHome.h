#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace test
{
// Points HOME and the XDG folders at a fresh temporary folder before the framework
// starts, so no test reads or writes the user's settings file or presets folder. The
// folder goes when the program ends (a crash leaves it, to look at).
inline void useIsolatedHome()
{
    static std::string folder;
    char pattern[] = "/tmp/talvo-test-home-XXXXXX";
    if (const char* home = mkdtemp (pattern))
    {
        folder = home;
        setenv ("HOME", home, 1);
        setenv ("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (folder + "/.cache").c_str(), 1);
        std::atexit ([] {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        });
    }
}
} // namespace test

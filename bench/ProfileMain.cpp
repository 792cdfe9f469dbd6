// A fixed amount of work for instruction counts, which stay repeatable on a busy
// machine where wall-clock figures do not:
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='scenarios::measured*'
//            build/bench/talvo_profile SCENARIO [BLOCKS]
//
// renders BLOCKS blocks (default 200) of one scenario of Scenarios.h after its warm-up;
// only those blocks fall inside the collected function. "list" prints the names.
// Further arguments id=value set parameters after the scenario's own, e.g. haze=0,
// to see what one stage costs.

#include "Scenarios.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace scenarios
{
// Not inlined, so callgrind can collect exactly this.
__attribute__ ((noinline)) long long measuredBlocks (Player& player, int blocks)
{
    long long voiceSamples = 0;
    for (int b = 0; b < blocks; ++b)
        voiceSamples += (long long) player.block() * blockSize;
    return voiceSamples;
}
} // namespace scenarios

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto list = scenarios::all();
    if (argc < 2 || std::strcmp (argv[1], "list") == 0)
    {
        for (const auto& s : list)
            std::printf ("%s\n", s.name.c_str());
        return argc < 2 ? 2 : 0;
    }
    const int blocks = argc > 2 ? std::atoi (argv[2]) : 200;
    for (const auto& s : list)
    {
        if (s.name != argv[1])
            continue;
        auto scenario = s;
        for (int a = 3; a < argc; ++a)
        {
            const juce::String arg (argv[a]);
            const auto id = arg.upToFirstOccurrenceOf ("=", false, false);
            const float value = arg.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
            scenario.knobs = [previous = scenario.knobs, id, value] (TalvoAudioProcessor& p) {
                if (previous)
                    previous (p);
                scenarios::setParameter (p, id.toRawUTF8(), value);
            };
        }
        scenarios::Player player (scenario);
        const long long voiceSamples = scenarios::measuredBlocks (player, blocks);
        std::printf ("%s: %d blocks, %.1f voices on average\n", s.name.c_str(), blocks,
                     (double) voiceSamples / ((double) blocks * scenarios::blockSize));
        return 0;
    }
    std::fprintf (stderr, "no scenario %s\n", argv[1]);
    return 2;
}

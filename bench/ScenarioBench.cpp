// The audio path under load, as a host drives it: processBlock at 48 kHz in
// 512-sample blocks on one thread (scenarios in Scenarios.h). Counters, from the
// thread's own CPU time:
//   rtf         seconds of audio rendered per second of CPU time
//   ns/voice    CPU nanoseconds per sounding voice and sample (where voices sound)
//   voices      sounding voices, on average

#include "Scenarios.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void run (benchmark::State& state, const scenarios::Scenario& scenario)
{
    scenarios::Player player (scenario);

    long long voiceSamples = 0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        const int sounding = player.block();
        benchmark::DoNotOptimize (player.output().getReadPointer (0));
        voiceSamples += (long long) sounding * scenarios::blockSize;
    }
    const double cpuSeconds = threadCpuSeconds() - cpuStart;

    // Plain numbers: rate counters would print with a "/s" or "s" unit.
    const double audioSeconds = (double) state.iterations() * scenarios::blockSize / scenarios::sampleRate;
    state.counters["rtf"] = audioSeconds / cpuSeconds;
    if (voiceSamples > 0)
        state.counters["ns/voice"] = cpuSeconds * 1.0e9 / (double) voiceSamples;
    state.counters["voices"] = (double) voiceSamples / ((double) state.iterations() * scenarios::blockSize);
}

const bool registered = [] {
    for (const auto& s : scenarios::all())
        benchmark::RegisterBenchmark (("run/" + s.name).c_str(), run, s);
    return true;
}();
} // namespace

// How long the worst outside documents the reader may be handed take to read: each
// through the road that reads it (a host state through setStateInformation, a
// settings-like document through the safe reader alone). Every document is within the
// text bound; whether it is taken or refused shows in the "taken" counter.
//
// The framework pools every name it meets for the life of the process, and a name
// already pooled costs nothing the next time; so each iteration reads names no
// earlier iteration used, and the pool is emptied between iterations.

#include "outside/SafeXml.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Maker = std::function<std::string (const std::string& prefix)>;

std::string stateBlock (const std::string& xml)
{
    std::string bytes = "VC2!";
    const auto length = (uint32_t) xml.size();
    for (int i = 0; i < 4; ++i)
        bytes += (char) ((length >> (8 * i)) & 0xff);
    return bytes + xml + '\0';
}

const std::string someParameters = "<PARAM id=\"color\" value=\"25.0\"/><PARAM id=\"level\" value=\"12\"/>";

// Elements, each named apart from every other.
std::string distinctElements (const std::string& prefix, int count)
{
    std::string text = "<PARAMETERS>" + someParameters;
    for (int i = 0; i < count; ++i)
        text += "<" + prefix + std::to_string (i) + "/>";
    return text + "</PARAMETERS>";
}

// Elements carrying attributes that are named apart from every other.
std::string distinctAttributes (const std::string& prefix, int elements, int perElement)
{
    std::string text = "<PARAMETERS>" + someParameters;
    int n = 0;
    for (int e = 0; e < elements; ++e)
    {
        text += "<X";
        for (int a = 0; a < perElement; ++a)
            text += " " + prefix + std::to_string (n++) + "=\"1\"";
        text += "/>";
    }
    return text + "</PARAMETERS>";
}

// The settings files' form: one element per key, all of one name.
std::string manyKeys (const std::string& prefix, int keys)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < keys; ++i)
        text += "<VALUE name=\"" + prefix + std::to_string (i) + "\" val=\"1\"/>";
    return text + "</PROPERTIES>";
}

// A root value filling the text bound with what the framework's writer spells longest.
std::string longValue (const std::string& piece)
{
    std::string text = "<PARAMETERS " + std::string ("note=\"");
    const auto room = safexml::maxTextBytes - 200;
    while (text.size() + piece.size() < room)
        text += piece;
    return text + "\">" + someParameters + "</PARAMETERS>";
}

void readState (benchmark::State& state, const Maker& make)
{
    TalvoAudioProcessor processor;
    int iteration = 0;
    double taken = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::StringPool::getGlobalPool().garbageCollect();
        const auto block = stateBlock (make ("n" + std::to_string (iteration++) + "_"));
        processor.parameters.getParameter ("color")->setValueNotifyingHost (0.0f);
        state.ResumeTiming();

        processor.setStateInformation (block.data(), (int) block.size());
        taken += processor.parameters.getRawParameterValue ("color")->load() == 25.0f ? 1 : 0;
    }
    state.counters["taken"] = taken / (double) state.iterations();
}

void readDocument (benchmark::State& state, const Maker& make)
{
    int iteration = 0;
    double taken = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::StringPool::getGlobalPool().garbageCollect();
        const auto text = make ("n" + std::to_string (iteration++) + "_");
        state.ResumeTiming();

        taken += safexml::parse (text) != nullptr ? 1 : 0;
    }
    state.counters["taken"] = taken / (double) state.iterations();
}

const bool registered = [] {
    const struct
    {
        const char* name;
        Maker make;
    } states[] = {
        // With the root and the two parameters, the most names the reader has ever taken.
        { "distinct_elements_65528", [] (const std::string& p) { return distinctElements (p, 65528); } },
        { "distinct_attributes_16x4094", [] (const std::string& p) { return distinctAttributes (p, 16, 4094); } },
        { "distinct_elements_1000", [] (const std::string& p) { return distinctElements (p, 1000); } },
        { "distinct_attributes_64x1000", [] (const std::string& p) {
              // A thousand names in all, on each of 64 elements.
              std::string text = "<PARAMETERS>" + someParameters;
              for (int e = 0; e < 64; ++e)
              {
                  text += "<X";
                  for (int a = 0; a < 1000; ++a)
                      text += " " + p + std::to_string (a) + "=\"1\"";
                  text += "/>";
              }
              return text + "</PARAMETERS>";
          } },
        // As many distinct names as the bound leaves beside the state's own.
        { "distinct_elements_at_the_bound", [] (const std::string& p) {
              return distinctElements (p, (int) safexml::maxDistinctNames - 10);
          } },
        { "distinct_attributes_at_the_bound", [] (const std::string& p) {
              const int perElement = (int) safexml::maxDistinctNames - 10;
              std::string text = "<PARAMETERS>" + someParameters;
              for (int e = 0; e < 65000 / (perElement + 1); ++e)
              {
                  text += "<X";
                  for (int a = 0; a < perElement; ++a)
                      text += " " + p + std::to_string (a) + "=\"1\"";
                  text += "/>";
              }
              return text + "</PARAMETERS>";
          } },
        { "elements_of_one_name_65000", [] (const std::string&) {
              std::string text = "<PARAMETERS>" + someParameters;
              for (int i = 0; i < 65000; ++i)
                  text += "<P/>";
              return text + "</PARAMETERS>";
          } },
        { "value_of_references", [] (const std::string&) { return longValue ("&#233;"); } },
        { "value_of_greater_than_signs", [] (const std::string&) { return longValue (">"); } },
        { "value_of_letters", [] (const std::string&) { return longValue ("\xc3\xa9"); } },
    };
    for (const auto& s : states)
        benchmark::RegisterBenchmark ((std::string ("state/") + s.name).c_str(), readState, s.make)
            ->Unit (benchmark::kMillisecond)
            ->Iterations (3);

    benchmark::RegisterBenchmark ("settings/keys_21000", readDocument,
                                  Maker ([] (const std::string& p) { return manyKeys (p, 21000); }))
        ->Unit (benchmark::kMillisecond)
        ->Iterations (3);
    benchmark::RegisterBenchmark ("settings/distinct_elements_65528", readDocument,
                                  Maker ([] (const std::string& p) { return distinctElements (p, 65528); }))
        ->Unit (benchmark::kMillisecond)
        ->Iterations (3);
    return true;
}();
} // namespace

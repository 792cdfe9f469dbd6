/*
 * Builds the 26 host parameters: each gets its id from params::id (at version 1), a display name,
 * a range and a default. The percent knobs share one linear 0 to 100 range, and the two tempo
 * knobs share a whole-BPM range whose text reads SYNC below the knob's own tempos. The processor
 * looks each parameter up by id, so reordering the adds changes only the order hosts list them in.
 */
#include "Parameters.h"

#include "../engine/BlockSettings.h"
#include "../engine/Sound.h"

#include <cmath>

namespace params
{
namespace
{
    // Every parameter is given version hint 1.
    juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }
} // namespace

juce::String tempoValueToText (float value, int /*maximumLength*/)
{
    // Below the knob's own tempos it follows the host (NaN too, rather than printing
    // garbage).
    if (! tempoknob::isOwnTempo (value))
        return "SYNC";

    // Nearest whole BPM with an exact half going to the even neighbour, spelled out
    // so it does not depend on the floating-point rounding mode.
    double whole = std::floor ((double) value);
    const double fraction = (double) value - whole;
    // An exact half goes to the even neighbour: 120.5 gives whole 120 and fraction 0.5, and 120 is
    // even, so it stays 120 BPM. 121.5 becomes 122.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (whole, 2.0) != 0.0))
        whole += 1.0;
    return juce::String ((long long) whole) + " BPM";
}

std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name, float defaultValue)
{
    // A step of 0.1 with skew 1 keeps the knob linear; the processor scales the raw 0 to 100 value
    // by 0.01.
    return std::make_unique<juce::AudioParameterFloat> (pid (id), name, juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f),
                                                        defaultValue);
}

std::unique_ptr<juce::AudioParameterFloat> makeTempoParameter (const juce::String& id, const juce::String& name)
{
    // Whole BPM from 39 to 500, defaulting to the range's bottom. Hosts show the value through
    // tempoValueToText.
    return std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, juce::NormalisableRange<float> (39.0f, 500.0f, 1.0f, 1.0f), 39.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (tempoValueToText));
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The choice list follows vw::factorySounds in order, so the stored index is a position in
    // that table; the processor indexes factorySounds with it.
    juce::StringArray soundNames;
    for (const auto& s : vw::factorySounds)
        soundNames.add (s.name);

    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id::engine), "Sound", soundNames, vw::defaultSoundIndex));
    layout.add (makePercentParameter (id::color, "Color", 38.0f));
    layout.add (makePercentParameter (id::tone, "Tone", 52.0f));
    layout.add (makePercentParameter (id::reso, "Reso", 8.0f));
    // A skew below 1 gives the short end of the 0.001 to 6 range more knob travel. Release does
    // the same with 0.35.
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id::attack), "Attack",
                                                             juce::NormalisableRange<float> (0.001f, 6.0f, 0.001f, 0.3f), 0.008f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id::release), "Release",
                                                             juce::NormalisableRange<float> (0.03f, 12.0f, 0.001f, 0.35f), 2.2f));
    layout.add (makePercentParameter (id::glide, "Glide", 0.0f));
    layout.add (makePercentParameter (id::vibrato, "Vibrato", 5.0f));
    layout.add (makePercentParameter (id::strum, "Strum", 40.0f));
    layout.add (makePercentParameter (id::crush, "Crush", 6.0f));
    layout.add (makePercentParameter (id::tape, "Tape", 36.0f));
    layout.add (makePercentParameter (id::chorus, "Chorus", 40.0f));
    layout.add (makePercentParameter (id::dust, "Dust", 26.0f));
    layout.add (makePercentParameter (id::echo, "Echo", 30.0f));
    layout.add (makePercentParameter (id::haze, "Haze", 52.0f));
    layout.add (makePercentParameter (id::width, "Width", 82.0f));
    layout.add (makePercentParameter (id::level, "Level", 65.0f));
    // The stored index follows this order, and the processor truncates the raw value to read it.
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id::voiceMode), "Voice Mode", juce::StringArray { "POLY", "MONO", "LEGATO" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id::arpOn), "Arp On", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id::arpMode), "Arp Mode",
                                                              juce::StringArray { "UP", "DOWN", "UP-DN", "DN-UP", "RANDOM", "PLAYED" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id::arpRate), "Arp Rate",
                                                              juce::StringArray { "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" }, 1));
    // The stored index runs 0 to 3. The processor adds 1, so "2 OCT" at index 1 becomes 2.
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id::arpOctaves), "Arp Octaves",
                                                              juce::StringArray { "1 OCT", "2 OCT", "3 OCT", "4 OCT" }, 0));
    layout.add (makePercentParameter (id::arpGate, "Arp Gate", 60.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id::arpLatch), "Arp Latch", false));
    layout.add (makeTempoParameter (id::arpTempo, "Tempo"));
    layout.add (makeTempoParameter (id::echoTempo, "Echo Tempo"));
    return layout;
}
} // namespace params

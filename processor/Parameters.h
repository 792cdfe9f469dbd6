#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The 26 host parameters. Ids are what hosts, saved states and presets refer to.
namespace params
{
// Every parameter's id, spelled here only; code everywhere else uses these names.
namespace id
{
    constexpr const char* engine = "engine";
    constexpr const char* color = "color";
    constexpr const char* tone = "tone";
    constexpr const char* reso = "reso";
    constexpr const char* attack = "attack";
    constexpr const char* release = "release";
    constexpr const char* glide = "glide";
    constexpr const char* vibrato = "vibrato";
    constexpr const char* strum = "strum";
    constexpr const char* crush = "crush";
    constexpr const char* tape = "tape";
    constexpr const char* chorus = "chorus";
    constexpr const char* dust = "dust";
    constexpr const char* echo = "echo";
    constexpr const char* haze = "haze";
    constexpr const char* width = "width";
    constexpr const char* level = "level";
    constexpr const char* voiceMode = "mode";
    constexpr const char* arpOn = "arpon";
    constexpr const char* arpMode = "arpmode";
    constexpr const char* arpRate = "arprate";
    constexpr const char* arpOctaves = "arpoct";
    constexpr const char* arpGate = "arpgate";
    constexpr const char* arpLatch = "arplatch";
    constexpr const char* arpTempo = "arptempo";
    constexpr const char* echoTempo = "echotempo";
} // namespace id

// The parameter state's type: the root tag of every host state and preset. Readers
// compare with this, never with the live tree's type, which a restore on another
// thread may be replacing.
constexpr const char* stateType = "PARAMETERS";

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name, float defaultValue);
std::unique_ptr<juce::AudioParameterFloat> makeTempoParameter (const juce::String& id, const juce::String& name);
juce::String tempoValueToText (float value, int maximumLength);
} // namespace params

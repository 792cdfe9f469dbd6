#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The 26 host parameters. Ids are what hosts, saved states and presets refer to.
namespace params
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id, const juce::String& name, float defaultValue);
std::unique_ptr<juce::AudioParameterFloat> makeTempoParameter (const juce::String& id, const juce::String& name);
juce::String tempoValueToText (float value, int maximumLength);
} // namespace params

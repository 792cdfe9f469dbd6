#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The on-screen keyboard: ivory white keys, glossy black keys, octave labels on C.
class TalvoKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit TalvoKeyboard (juce::MidiKeyboardState& state)
        : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard) {}
};

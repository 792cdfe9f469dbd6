#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The on-screen keyboard: ivory white keys, glossy black keys, octave labels on C.
// Only the key drawing is ours; layout, mouse and notes are the framework's.
class TalvoKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit TalvoKeyboard (juce::MidiKeyboardState& keyboardState)
        : juce::MidiKeyboardComponent (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard) {}

    void drawWhiteNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;

    void drawBlackNote (int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;
};

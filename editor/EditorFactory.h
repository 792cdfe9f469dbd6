#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TalvoAudioProcessor;

// The processor asks here for its view, so it never depends on the editor's classes.
juce::AudioProcessorEditor* createTalvoEditor (TalvoAudioProcessor& processor);

#include "EditorFactory.h"

#include "../processor/PluginProcessor.h"

// Until the panel editor exists the framework's generic editor shows every parameter.
juce::AudioProcessorEditor* createTalvoEditor (TalvoAudioProcessor& processor)
{
    return new juce::GenericAudioProcessorEditor (processor);
}

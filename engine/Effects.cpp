#include "SynthEngine.h"

float softClip (float x) { return x; }
void SynthEngine::processCrush (juce::AudioBuffer<float>&) {}
void SynthEngine::processTape (juce::AudioBuffer<float>&) {}
void SynthEngine::processChorus (juce::AudioBuffer<float>&) {}
void SynthEngine::processDust (juce::AudioBuffer<float>&) {}
void SynthEngine::processEcho (juce::AudioBuffer<float>&) {}
void SynthEngine::processHaze (juce::AudioBuffer<float>&) {}
void SynthEngine::processWidthAndLevel (juce::AudioBuffer<float>&) {}
void SynthEngine::feedScope (juce::AudioBuffer<float>&) {}

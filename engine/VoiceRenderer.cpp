#include "SynthEngine.h"
#include "Oscillators.h"

void SynthEngine::renderVoices (juce::AudioBuffer<float>&, int, int) {}
float SynthEngine::renderOscillators (SynthVoice&, const vw::Sound&, float, double) { return 0.0f; }
void SynthEngine::updateVoiceFilter (SynthVoice&, double) {}

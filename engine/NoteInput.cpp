#include "SynthEngine.h"

void SynthEngine::handleMidiEvent (const juce::MidiMessage&) {}
void SynthEngine::handleNoteOn (int, float) {}
void SynthEngine::handleNoteOff (int) {}

#include "SynthEngine.h"

void SynthEngine::routeWithArpeggiator (const juce::MidiBuffer&, int) {}
void SynthEngine::exitArpeggiator() { arpWasOn = false; }
void SynthEngine::runLatchFilter (const juce::MidiBuffer&, int) {}
void SynthEngine::exitLatch() { latchWasOn = false; }
void SynthEngine::arpAddNote (int, float) {}
void SynthEngine::arpRemoveNote (int) {}
void SynthEngine::rebuildArpSequence() {}
void SynthEngine::arpStep (juce::MidiBuffer&, int) {}
void SynthEngine::arpNoteOff (juce::MidiBuffer&, int) {}
void SynthEngine::runArpClock (juce::MidiBuffer&, int) {}

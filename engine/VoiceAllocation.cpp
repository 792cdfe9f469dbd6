#include "SynthEngine.h"

void SynthEngine::startChordNote (int, float) {}
void SynthEngine::allocateVoice (int, int, int, int, float) {}
void SynthEngine::glideHeldVoicesTo (int) {}
void SynthEngine::releaseNote (int) {}
void SynthEngine::releaseAllVoices() {}

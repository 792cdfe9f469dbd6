#include "TalvoMenuButton.h"

void TalvoMenuButton::paintButton (juce::Graphics&, bool, bool) {}

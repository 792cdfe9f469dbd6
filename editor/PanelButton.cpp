#include "PanelButton.h"

void PanelButton::paintButton (juce::Graphics&, bool, bool) {}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Says "Could not write <name>." in the editor's error box when changes to a settings
// file are still unwritten as the editor or the program ends (another program held
// its lock all the while). The box outlives whatever asked for it and is shown once
// however many ask while it is open; each onDismissed runs when the user closes it, or
// at once when the program is already past showing anything.
void showSettingsNotWritten (const juce::File& settingsFile, std::function<void()> onDismissed = {});

// The box while it is open, else null.
juce::AlertWindow* settingsNotWrittenBox();

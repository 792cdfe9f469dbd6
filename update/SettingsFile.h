#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The per-user settings file, TalvoLite.settings in the folder "Orvane Audio" of the
// user's application-data folder. The editor and the update checker open it through
// objects of their own.
juce::File talvoSettingsFile();

// The editor's settings object (key "cartellaPreset").
std::unique_ptr<juce::PropertiesFile> openEditorSettings();

#include "SettingsFile.h"

juce::File talvoSettingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Orvane Audio")
        .getChildFile ("TalvoLite.settings");
}

std::unique_ptr<juce::PropertiesFile> openEditorSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TalvoLite";
    options.filenameSuffix = "settings";
    options.folderName = "Orvane Audio";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile> (talvoSettingsFile(), options);
}

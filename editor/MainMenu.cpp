/*
 * Builds and answers the editor's main popup. It holds a User presets submenu listing the preset
 * files read at opening, save, import and folder entries, an About item and, once an update check
 * has reported a version, an update entry. showMainMenu lists the files, builds the menu and hands
 * that same list to the asynchronous completion. handleMenuResult maps the returned id either to a
 * fixed action or to the preset at position id − 1 of that list.
 */
#include "PluginEditor.h"
#include "PresetFiles.h"

namespace
{
// Preset entries take ids 1 to n and a dismissed menu returns 0, so the fixed actions sit far
// above, from 9001; informationLine marks rows that cannot be chosen.
enum MenuId
{
    informationLine = -1,
    saveAsId = 9001,
    importId = 9002,
    presetsFolderId = 9003,
    aboutId = 9011,
    updateId = 9012,
};

// Only a web page goes to the browser: an address from the update server could name
// a local file or a program's own scheme.
bool isWebAddress (const juce::String& address)
{
    return address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://");
}
} // namespace

juce::PopupMenu TalvoAudioProcessorEditor::buildMainMenu (const juce::Array<juce::File>& presetFiles)
{
    juce::PopupMenu presets;
    presets.setLookAndFeel (&lnf);
    for (int k = 0; k < presetFiles.size(); ++k)
    {
        const auto name = presetDisplayName (presetFiles.getReference (k));
        // The id is k + 1 because 0 is the dismissed result. The tick goes on each entry whose
        // display name equals currentPresetName, so two files with the same name would both be
        // ticked.
        presets.addItem (k + 1, name, true, name == currentPresetName);
    }
    if (presetFiles.isEmpty())
        presets.addItem (informationLine, "(no saved presets yet)", false, false);
    presets.addSeparator();
    presets.addItem (saveAsId, "Save as...");
    presets.addItem (importId, "Import...");
    presets.addSeparator();
    presets.addItem (presetsFolderId, "Presets folder...");
    // The folder's full path is shown as a disabled row under the folder entry.
    presets.addItem (informationLine, getPresetFolder (*settings).getFullPathName(), false, false);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&lnf);
    menu.addSubMenu ("User presets", presets, true);
    menu.addSeparator();
    menu.addItem (aboutId, juce::String ("About ") + JucePlugin_Name);
    // The update item only appears after onUpdateResult has stored a non-empty version.
    if (updateVersion.isNotEmpty())
    {
        menu.addSeparator();
        menu.addItem (updateId, "Version " + updateVersion + " available...");
    }
    return menu;
}

void TalvoAudioProcessorEditor::showMainMenu()
{
    // Read anew at every opening; the completion keeps this list, so an entry loads
    // the file it showed even if the folder changes meanwhile.
    const auto presetFiles = listPresetFiles (*settings);
    juce::Component::SafePointer<TalvoAudioProcessorEditor> editor (this);
    buildMainMenu (presetFiles)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton).withMinimumWidth (220),
                        [editor, presetFiles] (int result) {
                            if (editor != nullptr)
                                editor->handleMenuResult (result, presetFiles);
                        });
}

void TalvoAudioProcessorEditor::handleMenuResult (int result, const juce::Array<juce::File>& presetFiles)
{
    // The fixed ids come first: with thousands of presets, an entry numbered like one
    // of them acts as that item.
    switch (result)
    {
        case 0: return;
        case saveAsId: showSavePresetDialog(); return;
        case importId: showImportPresetDialog(); return;
        case presetsFolderId: showPresetsFolderDialog(); return;
        case aboutId: showAbout(); return;
        case updateId:
            // The update address is used only when it passes isWebAddress and the openWebPage
            // callback is set.
            if (isWebAddress (updateUrl) && openWebPage)
                openWebPage (updateUrl);
            return;
        default: break;
    }

    // Casting to unsigned makes any negative id wrap to a huge value that fails the bound test.
    // For example, result 3 gives index 2, the third listed file, while result −1 is rejected.
    const auto index = (unsigned int) result - 1u;
    if (index < (unsigned int) presetFiles.size())
        loadPreset (presetFiles[(int) index]);
}

// Builds the credit lines joined by CRLF and shows them in aboutWindow with a single Close button
// that returns 0 and no dismissal action.
void TalvoAudioProcessorEditor::showAbout()
{
    const auto message = juce::StringArray { JucePlugin_Name,
                                             "Orvane Audio",
                                             juce::String ("Version ") + JucePlugin_VersionString,
                                             "",
                                             "Direction",
                                             "Orvane Audio",
                                             "",
                                             "Development",
                                             "Orvane Audio" }
                             .joinIntoString ("\r\n");

    // Opening About again replaces any About box still in aboutWindow.
    showBox (&TalvoAudioProcessorEditor::aboutWindow, "About", message, { { "Close", 0 } }, {});
}

// Stores the reported version and address; the repaint lets paintOverChildren draw the update lamp
// on the menu button.
void TalvoAudioProcessorEditor::onUpdateResult (UpdateChecker::Result result)
{
    updateVersion = result.version;
    updateUrl = result.url;
    menuButton.repaint();
}

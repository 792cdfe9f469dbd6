/*
 * Opens the editor's popup menu from the menu button and sends the chosen id to handleMenuResult,
 * which acts only on the About id. An update-check result is stored and the menu button is
 * repainted so that it can show it.
 */
#include "PluginEditor.h"

// Stand-ins until the main menu and the user presets are built: the menu shows only
// the About entry.
void TalvoAudioProcessorEditor::showMainMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lnf);
    menu.addItem (9011, "About TalvoLite");
    // The menu is asynchronous, so its completion can arrive after the editor is gone; the
    // SafePointer is null then and the result is dropped.
    juce::Component::SafePointer<TalvoAudioProcessorEditor> editor (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton).withMinimumWidth (220),
                        [editor] (int result) {
                            if (editor != nullptr)
                                editor->handleMenuResult (result, {});
                        });
}

// The file list is not read here, since no preset entries are offered.
void TalvoAudioProcessorEditor::handleMenuResult (int result, const juce::Array<juce::File>&)
{
    if (result == 9011)
        showAbout();
}

void TalvoAudioProcessorEditor::showAbout() {}

// Any later paint of the menu button can then show the reported version.
void TalvoAudioProcessorEditor::onUpdateResult (UpdateChecker::Result result)
{
    updateVersion = result.version;
    updateUrl = result.url;
    menuButton.repaint();
}

void TalvoAudioProcessorEditor::loadPreset (const juce::File&) {}
void TalvoAudioProcessorEditor::showError (const juce::String&) {}
void TalvoAudioProcessorEditor::showSavePresetDialog() {}
void TalvoAudioProcessorEditor::showImportPresetDialog() {}
void TalvoAudioProcessorEditor::showPresetsFolderDialog() {}
void TalvoAudioProcessorEditor::onPresetSaveChosen (const juce::FileChooser&) {}
void TalvoAudioProcessorEditor::onPresetImportChosen (const juce::FileChooser&) {}
void TalvoAudioProcessorEditor::onPresetsFolderChosen (const juce::FileChooser&) {}

#include "PluginEditor.h"
#include "PresetFiles.h"

#include "../outside/OutsideFiles.h"
#include "../processor/Parameters.h"
#include "../processor/PluginProcessor.h"

namespace
{
using Editor = TalvoAudioProcessorEditor;
using Flags = juce::FileBrowserComponent::FileChooserFlags;

// The framework's dialogs match patterns in the file system's letter case, so the
// upper-case spelling, which the save rule keeps, is offered as well.
const char* const presetPattern = "*.talvolite;*.TALVOLITE";

void writePreset (Editor& editor, const juce::File& target)
{
    const auto text = savePresetFile (target, editor.audioProcessor.parameters);
    if (text.isEmpty())
        editor.currentPresetName = presetDisplayName (target);
    editor.showError (text);
}

void copyIntoFolderAndLoad (Editor& editor, const std::string& bytes, const juce::File& destination)
{
    if (! writeFileReplacing (destination, bytes))
    {
        editor.showError (couldNotCopyText);
        return;
    }
    editor.loadPreset (destination);
}

// Opens one of the three dialogs unless one is open already: on Linux the dialog is
// a program of its own, so the menu stays usable while it runs, and a second launch
// would replace the first dialog's chooser without a word.
void launchDialog (Editor& editor, std::unique_ptr<juce::FileChooser> chooser, int flags,
                   void (Editor::*completion) (const juce::FileChooser&))
{
    if (editor.fileDialogOpen)
        return;

    editor.fileChooser = std::move (chooser);
    editor.fileDialogOpen = true;
    juce::Component::SafePointer<Editor> safeEditor (&editor);
    editor.fileChooser->launchAsync (flags, [safeEditor, completion] (const juce::FileChooser& finished) {
        Editor* const owner = safeEditor.getComponent();
        if (owner == nullptr)
            return;
        owner->fileDialogOpen = false;
        (owner->*completion) (finished);
    });
}
} // namespace

void TalvoAudioProcessorEditor::loadPreset (const juce::File& file)
{
    // Raised before the file is read and whatever comes of it.
    audioProcessor.synthEngine.resetRequested.store (true);

    const auto text = loadPresetFile (file, audioProcessor.parameters);
    if (text.isEmpty())
    {
        refreshControls();
        syncChordDisplay();
        currentPresetName = presetDisplayName (file);
        soundCombo.setText (currentPresetName, juce::dontSendNotification);
    }
    showError (text);
}

void TalvoAudioProcessorEditor::showError (const juce::String& text)
{
    if (text.isEmpty())
        return;
    showBox (&Editor::messageWindow, JucePlugin_Name, text, { { "OK", 0 } }, {});
}

void TalvoAudioProcessorEditor::askToReplace (const juce::String& question, std::function<void()> onReplace)
{
    showBox (&Editor::questionWindow, JucePlugin_Name, question, { { "Replace", 1 }, { "Cancel", 0 } },
             [onReplace = std::move (onReplace)] (Editor&, int result) {
                 if (result == 1 && onReplace)
                     onReplace();
             });
}

void TalvoAudioProcessorEditor::showSavePresetDialog()
{
    if (fileDialogOpen)
        return;
    const auto folder = getPresetFolder (*settings);
    folder.createDirectory(); // so the dialog opens inside it; saving reports a failure
    launchDialog (*this,
                  std::make_unique<juce::FileChooser> ("Save preset", folder.getChildFile (juce::String ("My Sound") + presetExtension),
                                                       presetPattern),
                  Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting, &Editor::onPresetSaveChosen);
}

void TalvoAudioProcessorEditor::showImportPresetDialog()
{
    launchDialog (*this,
                  std::make_unique<juce::FileChooser> ("Import preset", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                       presetPattern),
                  Flags::openMode | Flags::canSelectFiles, &Editor::onPresetImportChosen);
}

void TalvoAudioProcessorEditor::showPresetsFolderDialog()
{
    launchDialog (*this, std::make_unique<juce::FileChooser> ("Presets folder", getPresetFolder (*settings), juce::String()),
                  Flags::openMode | Flags::canSelectDirectories, &Editor::onPresetsFolderChosen);
}

void TalvoAudioProcessorEditor::onPresetSaveChosen (const juce::FileChooser& chooser) { savePresetAs (chooser.getResult()); }
void TalvoAudioProcessorEditor::onPresetImportChosen (const juce::FileChooser& chooser) { importPreset (chooser.getResult()); }
void TalvoAudioProcessorEditor::onPresetsFolderChosen (const juce::FileChooser& chooser) { usePresetsFolder (chooser.getResult()); }

void TalvoAudioProcessorEditor::savePresetAs (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    // The dialog asked about the name the user chose; a name the extension rule made
    // ("Lead 1.5" gives "Lead 1.talvolite") has not been asked about.
    const auto target = withPresetExtension (chosen);
    if (target.existsAsFile() && ! isSameFile (target, chosen))
    {
        juce::Component::SafePointer<Editor> editor (this);
        askToReplace (target.getFileName() + " already exists. Replace it?", [editor, target] {
            if (editor != nullptr)
                writePreset (*editor, target);
        });
        return;
    }
    writePreset (*this, target);
}

void TalvoAudioProcessorEditor::importPreset (const juce::File& source)
{
    if (source == juce::File())
        return;
    if (! source.existsAsFile())
    {
        showError (couldNotCopyText);
        return;
    }

    // Checked before anything is copied: what is not a preset stays out of the folder,
    // and the load reports it as for any file.
    const auto bytes = readPresetBytes (source);
    if (! bytes || ! parsePresetText (*bytes, audioProcessor.parameters).isValid())
    {
        loadPreset (source);
        return;
    }

    const auto folder = getPresetFolder (*settings);
    folder.createDirectory(); // the copy below reports a failure

    if (isSameFile (source.getParentDirectory(), folder))
    {
        loadPreset (source);
        return;
    }

    const auto destination = presetFileInFolder (folder, source.getFileName());
    if (destination == juce::File())
    {
        showError (couldNotCopyText);
        return;
    }
    if (isSameFile (destination, source))
    {
        loadPreset (destination);
        return;
    }

    if (destination.existsAsFile())
    {
        juce::Component::SafePointer<Editor> editor (this);
        askToReplace ("A preset named " + destination.getFileName() + " is already in the presets folder. Replace it?",
                      [editor, contents = *bytes, destination] {
                          if (editor != nullptr)
                              copyIntoFolderAndLoad (*editor, contents, destination);
                      });
        return;
    }
    copyIntoFolderAndLoad (*this, *bytes, destination);
}

void TalvoAudioProcessorEditor::usePresetsFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;
    // Said at once when the file cannot hold the path (a control character in a name;
    // the folder stored before stays) or the write fails: the choice is not kept unless
    // it reaches the file. A save that waits for another program's is written when that
    // one ends; the editor says so if it closes first.
    if (! settings->setValue (presetFolderKey, folder.getFullPathName())
        || settings->trySave() == SettingsFile::SaveResult::failed)
        showError (couldNotWriteText (settings->getFile()));
}

#pragma once

#include "PanelButton.h"
#include "PanelToggle.h"
#include "ScopeDisplay.h"
#include "TalvoKeyboard.h"
#include "TalvoLnF.h"
#include "TalvoMenuButton.h"
#include "WheelComponent.h"
#include "../outside/SettingsFile.h"
#include "../update/UpdateChecker.h"
#include "../update/WebPage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TalvoAudioProcessor;

// The 16 performance knobs in knob order: parameter id and panel caption. A factory
// sound's knob values come in the same order.
struct KnobParam
{
    const char* id;
    const char* caption;
};
extern const std::array<KnobParam, 16> knobParams;

// The instrument's panel: a picture of the front, its knobs, choosers, wheels and
// keyboard laid out on a design grid 1792 units wide and scaled to the window.
class TalvoAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit TalvoAudioProcessorEditor (TalvoAudioProcessor& processor);
    ~TalvoAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    // Design grid: scale, and a design rectangle in pixels (each number rounded alone).
    float scale() const noexcept;
    juce::Rectangle<int> toPixels (float x, float y, float w, float h) const noexcept;

    // Panel rendering
    void renderPanel();
    void refreshControls();
    juce::Rectangle<float> knobBounds (int i) const noexcept;
    void drawPanelText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, float fontHeight,
                        juce::Justification justification, float shadowAlpha, float textAlpha) const;
    void drawSyncLamp (juce::Graphics& g, float x, float y, bool lit) const;

    // Sound chooser
    void fillSoundCombo();
    void onSoundChosen();
    void selectSound (int index);
    void stepSound (int delta);
    void setParameterValue (const juce::String& id, float value);
    void syncChordDisplay();

    // Main menu and About box
    void showMainMenu();
    juce::PopupMenu buildMainMenu (const juce::Array<juce::File>& presetFiles);
    void handleMenuResult (int result, const juce::Array<juce::File>& presetFiles);
    void showAbout();
    void onUpdateResult (UpdateChecker::Result result);

    // User presets
    void loadPreset (const juce::File& file);
    void showError (const juce::String& text);
    void showSavePresetDialog();
    void showImportPresetDialog();
    void showPresetsFolderDialog();
    void onPresetSaveChosen (const juce::FileChooser& chooser);
    void onPresetImportChosen (const juce::FileChooser& chooser);
    void onPresetsFolderChosen (const juce::FileChooser& chooser);
    // What the three completions do with the dialog's result (the empty File: cancelled).
    void savePresetAs (const juce::File& chosen);
    void importPreset (const juce::File& source);
    void usePresetsFolder (const juce::File& folder);
    // Shows a modal box held in one of the box members, replacing the box it held.
    void showBox (std::unique_ptr<juce::AlertWindow> TalvoAudioProcessorEditor::*member, const juce::String& title,
                  const juce::String& message, const std::vector<std::pair<juce::String, int>>& buttons,
                  std::function<void (TalvoAudioProcessorEditor&, int)> onDismissed);
    // Asks before a file is replaced; onReplace runs only on "Replace", while the editor exists.
    void askToReplace (const juce::String& question, std::function<void()> onReplace);

    TalvoAudioProcessor& audioProcessor;
    TalvoLnF lnf;
    // Shared with every other editor and update checker of the process.
    std::shared_ptr<SettingsFile> settings;
    juce::Image backgroundImage;
    juce::Image panelImage;
    juce::ComboBox soundCombo;
    juce::ComboBox chordCombo;
    ScopeDisplay scope;
    PanelButton prevButton { "prev" }, nextButton { "next" };
    TalvoMenuButton menuButton { "menu" };
    juce::ComboBox voiceModeCombo, arpModeCombo, arpRateCombo, arpOctCombo;
    PanelToggle arpToggle { "ARP", false }, latchToggle { "LATCH", false };
    juce::Slider arpGateKnob, arpTempoKnob, echoTempoKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> echoTempoAttachment;
    std::array<juce::Slider, 16> soundKnobs;
    TalvoKeyboard keyboard;
    WheelComponent pitchWheel, modWheel;
    juce::String currentPresetName;
    UpdateChecker updateChecker;
    juce::String updateVersion, updateUrl;
    std::unique_ptr<juce::AlertWindow> aboutWindow, messageWindow, questionWindow;
    std::unique_ptr<juce::FileChooser> fileChooser;
    // A file dialog is running; on Linux it is a program of its own and not modal.
    bool fileDialogOpen = false;
    // Opens the update entry's address in the browser; tests put a recorder here.
    std::function<void (const juce::String&)> openWebPage = openDownloadPage;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> voiceModeAttachment, arpModeAttachment,
        arpRateAttachment, arpOctAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> arpOnAttachment, arpLatchAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> arpGateAttachment, arpTempoAttachment;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 16> knobAttachments;

private:
    void timerCallback() override;
    void setUpKnob (juce::Slider& knob);
    void repaintSquare (float cx, float cy, float half);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvoAudioProcessorEditor)
};

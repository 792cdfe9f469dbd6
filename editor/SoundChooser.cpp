/*
 * Connects the sound chooser combo box to the factory sound table and the processor's parameters.
 * fillSoundCombo builds the menu with item IDs one above each sound's index; onSoundChosen and
 * stepSound turn a selection back into an index, and selectSound writes the engine parameter and
 * every knob default as host-notified gestures before refreshing the controls. syncChordDisplay
 * keeps the chord chooser on the current sound's chord without firing its change handler.
 */
#include "PluginEditor.h"

#include "../processor/Parameters.h"
#include "../processor/PluginProcessor.h"

void TalvoAudioProcessorEditor::fillSoundCombo()
{
    soundCombo.clear (juce::dontSendNotification);
    auto* menu = soundCombo.getRootMenu();

    // Nine rows a category (heading, up to eight sounds, blank rows), so each
    // category fills one column of the 8-column grid.
    for (const auto& category : vw::soundCategories)
    {
        if (juce::String (category.name).isNotEmpty())
            menu->addSectionHeader (category.name);

        // The ID is the index plus one because ID 0 means no item in a combo box.
        for (int i = category.first; i < category.first + category.count; ++i)
            menu->addItem (i + 1, vw::factorySounds[(size_t) i].name);

        // A category of 5 sounds gets 3 disabled blank rows; one with 8 or more gets none.
        for (int row = category.count; row < 8; ++row)
        {
            juce::PopupMenu::Item blank (" ");
            blank.itemID = 0;
            blank.isEnabled = false;
            menu->addItem (std::move (blank));
        }
    }
}

void TalvoAudioProcessorEditor::onSoundChosen()
{
    const int id = soundCombo.getSelectedId();
    if (id >= 1 && id <= vw::numFactorySounds)
        selectSound (id - 1);
}

void TalvoAudioProcessorEditor::selectSound (int index)
{
    if (index < 0 || index >= vw::numFactorySounds)
        return;

    // Raised first: a block that starts before the values change resets on the old
    // sound, and every later block plays the new one.
    audioProcessor.synthEngine.resetRequested.store (true);
    setParameterValue (params::id::engine, (float) index);
    syncChordDisplay();

    // Each knob parameter takes the default at its own position in the sound's list.
    const auto knobValues = vw::factorySounds[(size_t) index].knobDefaults;
    for (size_t k = 0; k < knobParams.size(); ++k)
        setParameterValue (knobParams[k].id, knobValues[k]);

    refreshControls();
    currentPresetName = {};
}

void TalvoAudioProcessorEditor::stepSound (int delta)
{
    int current = soundCombo.getSelectedId() - 1;
    // An ID outside the list, such as nothing selected, falls back to the sound the processor
    // reports.
    if (current < 0 || current >= vw::numFactorySounds)
        current = audioProcessor.currentSoundIndex();

    // Wraps both ways: were there 40 sounds, current 0 and delta -1 give (-1 % 40 + 40) % 40 = 39.
    const int next = ((current + delta) % vw::numFactorySounds + vw::numFactorySounds) % vw::numFactorySounds;
    // Sent asynchronously, so the change handler and with it selectSound run later from the
    // message loop.
    soundCombo.setSelectedId (next + 1, juce::sendNotificationAsync);
}

void TalvoAudioProcessorEditor::setParameterValue (const juce::String& id, float value)
{
    if (auto* parameter = audioProcessor.parameters.getParameter (id))
    {
        parameter->beginChangeGesture();
        // The parameter takes normalised values, so the plain value is converted first; the
        // gesture brackets let the host record it as one edit.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }
}

void TalvoAudioProcessorEditor::syncChordDisplay()
{
    // The table's chord is zero-based while the chord chooser's IDs start at 1.
    const int chordId = vw::factorySounds[(size_t) audioProcessor.currentSoundIndex()].chord + 1;
    if (chordCombo.getSelectedId() != chordId)
        chordCombo.setSelectedId (chordId, juce::dontSendNotification);
}

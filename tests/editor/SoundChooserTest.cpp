/*
 * Tests the editor's factory-sound chooser: how the popup menu lays out sounds by category, and
 * what selecting, stepping or automating a sound does to the processor. HostLog records which
 * parameters the host sees change gestures begin on and whether every gesture closes.
 * expectSoundApplied compares each knob parameter with the sound's default, snapped to that
 * parameter's range. Selection through the combo box, selectSound, stepSound and the next and
 * previous buttons all end in the processor's current sound index, and several tests pump the
 * message loop until that index changes. The on-screen test puts the editor on the desktop and
 * measures the opened menu window.
 */
#include "EditorFixture.h"
#include "ScreenCapture.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using test::EditorFixture;

// The change gestures the host hears from the processor, in order.
struct HostLog : juce::AudioProcessorListener
{
    // The log registers itself on construction and unregisters in its destructor, so it must not
    // outlive the processor it watches.
    explicit HostLog (TalvoAudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        // Only gesture begins are logged, by ID; an end only lowers open, so open returns to 0
        // only when every begin was matched by an end.
        gestures.push_back (idOf (index));
        ++open;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { --open; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::String idOf (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return {};
    }

    TalvoAudioProcessor& processor;
    std::vector<juce::String> gestures;
    int open = 0;
};

float plain (TalvoAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

void expectSoundApplied (TalvoAudioProcessor& p, int index)
{
    EXPECT_EQ (p.currentSoundIndex(), index);
    const auto& sound = vw::factorySounds[(size_t) index];
    for (size_t k = 0; k < knobParams.size(); ++k)
    {
        const auto& range = p.parameters.getParameterRange (knobParams[k].id);
        // The default is snapped to a legal value, so a default that falls between a parameter's
        // steps is compared with the value the parameter can actually hold.
        EXPECT_FLOAT_EQ (plain (p, knobParams[k].id), range.snapToLegalValue (sound.knobDefaults[k]))
            << sound.name << ": " << knobParams[k].id;
    }
}

TEST (SoundChooser, ListsEightHeadingsWith57SoundsPaddedToNineRowsEach)
{
    EditorFixture f;
    std::vector<const juce::PopupMenu::Item*> rows;
    for (juce::PopupMenu::MenuItemIterator it (*f.editor->soundCombo.getRootMenu()); it.next();)
        rows.push_back (&it.getItem());

    // Each category takes a heading plus eight rows: 8 × 9 = 72 items.
    ASSERT_EQ (rows.size(), 72u);
    for (int c = 0; c < vw::numCategories; ++c)
    {
        const auto& category = vw::soundCategories[(size_t) c];
        const auto* heading = rows[(size_t) (c * 9)];
        EXPECT_TRUE (heading->isSectionHeader);
        EXPECT_EQ (heading->text, category.name);
        for (int r = 1; r < 9; ++r)
        {
            const auto* row = rows[(size_t) (c * 9 + r)];
            if (r <= category.count)
            {
                const int index = category.first + r - 1;
                // Item IDs are sound index + 1, because ID 0 means nothing is selected in a combo
                // box.
                EXPECT_EQ (row->itemID, index + 1);
                EXPECT_EQ (row->text, vw::factorySounds[(size_t) index].name);
                EXPECT_TRUE (row->isEnabled);
            }
            else
            {
                // Padding rows have ID 0, hold a single space and are disabled, so they fill out a
                // column without being choosable.
                EXPECT_EQ (row->itemID, 0) << category.name;
                EXPECT_EQ (row->text, " ");
                EXPECT_FALSE (row->isEnabled);
                EXPECT_FALSE (row->isSectionHeader);
            }
        }
    }
    // Only the sound items count here, not the headings or the padding rows.
    EXPECT_EQ (f.editor->soundCombo.getNumItems(), vw::numFactorySounds);
}

TEST (SoundChooser, OpeningTheEditorShowsTheCurrentSoundAndAppliesNothing)
{
    auto processor = std::make_unique<TalvoAudioProcessor>();
    // Engine is set to 40 before the editor exists, so the chooser must show ID 41 and the chord
    // combo must show that sound's chord + 1.
    processor->parameters.getParameter ("engine")->setValueNotifyingHost (
        processor->parameters.getParameter ("engine")->convertTo0to1 (40.0f));
    processor->parameters.getParameter ("color")->setValueNotifyingHost (0.9f);
    HostLog log (*processor);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    auto& e = dynamic_cast<TalvoAudioProcessorEditor&> (*editor);
    EXPECT_EQ (e.soundCombo.getSelectedId(), 41);
    EXPECT_EQ (e.chordCombo.getSelectedId(), vw::factorySounds[40].chord + 1);
    EXPECT_TRUE (log.gestures.empty());
    EXPECT_FALSE (processor->synthEngine.resetRequested.load());
    // Color still holds the 0.9 set above, so opening the editor overwrote nothing.
    EXPECT_FLOAT_EQ (processor->parameters.getParameter ("color")->getValue(), 0.9f);
}

TEST (SoundChooser, ChoosingASoundResetsThenSetsEngineAndTheSixteenKnobsAsSeventeenGestures)
{
    EditorFixture f;
    auto& e = *f.editor;
    e.currentPresetName = "My Pad";
    HostLog log (*f.processor);

    const int index = 17; // a pad with a chord of its own
    // With a synchronous notification the chooser's handler runs before the checks below.
    e.soundCombo.setSelectedId (index + 1, juce::sendNotificationSync);

    // One gesture for engine plus one for each of the sixteen knobs: 1 + 16 = 17.
    ASSERT_EQ (log.gestures.size(), 17u);
    EXPECT_EQ (log.gestures[0], "engine");
    for (size_t k = 0; k < knobParams.size(); ++k)
        EXPECT_EQ (log.gestures[k + 1], knobParams[k].id);
    EXPECT_EQ (log.open, 0) << "every gesture ends";
    EXPECT_TRUE (f.processor->synthEngine.resetRequested.load());
    expectSoundApplied (*f.processor, index);
    EXPECT_EQ (e.chordCombo.getSelectedId(), vw::factorySounds[(size_t) index].chord + 1);
    // Choosing a factory sound clears the preset name set above.
    EXPECT_TRUE (e.currentPresetName.isEmpty());
}

TEST (SoundChooser, TheResetRequestIsRaisedBeforeAnyParameterChanges)
{
    EditorFixture f;
    struct ResetWatch : juce::AudioProcessorListener
    {
        explicit ResetWatch (TalvoAudioProcessor& p) : processor (p) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            // Records the reset flag at the first parameter change only, which is the moment that
            // matters for ordering.
            if (! sawChange)
                resetBeforeFirstChange = processor.synthEngine.resetRequested.load();
            sawChange = true;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        TalvoAudioProcessor& processor;
        bool sawChange = false, resetBeforeFirstChange = false;
    } watch (*f.processor);
    f.processor->addListener (&watch);
    f.editor->selectSound (30);
    f.processor->removeListener (&watch);
    EXPECT_TRUE (watch.sawChange);
    EXPECT_TRUE (watch.resetBeforeFirstChange);
}

TEST (SoundChooser, NextAndPrevWrapAroundTheCatalogue)
{
    struct Case
    {
        int fromId, delta, toId;
    };
    // IDs 57 to 1 and 1 to 57 wrap across the ends of the catalogue, while 20 to 21 and 20 to 19
    // are plain steps; each case gets a fresh fixture.
    for (const auto& c : { Case { 57, +1, 1 }, Case { 1, -1, 57 }, Case { 20, +1, 21 }, Case { 20, -1, 19 } })
    {
        EditorFixture f;
        f.editor->soundCombo.setSelectedId (c.fromId, juce::sendNotificationSync);
        auto& button = c.delta > 0 ? f.editor->nextButton : f.editor->prevButton;
        button.triggerClick();
        // Pumps the message loop for up to 2000 ms until the processor reaches the target index,
        // which is the ID minus 1.
        test::runMessageLoopUntil ([&] { return f.processor->currentSoundIndex() == c.toId - 1; }, 2000);
        EXPECT_EQ (f.editor->soundCombo.getSelectedId(), c.toId) << c.fromId << " " << c.delta;
        expectSoundApplied (*f.processor, c.toId - 1);
    }
}

TEST (SoundChooser, SteppingWithNoSelectionStartsFromTheEngineParameter)
{
    EditorFixture f;
    f.editor->selectSound (9);
    // Text that matches no item leaves ID 0, so stepping must start from the engine parameter at
    // sound 9 and land on 10, which is ID 11.
    f.editor->soundCombo.setText ("A preset of mine", juce::dontSendNotification);
    ASSERT_EQ (f.editor->soundCombo.getSelectedId(), 0);

    f.editor->stepSound (+1);
    test::runMessageLoopUntil ([&] { return f.processor->currentSoundIndex() == 10; }, 2000);
    EXPECT_EQ (f.editor->soundCombo.getSelectedId(), 11);
}

TEST (SoundChooser, HeadingsBlankRowsAndOutOfRangeIndicesApplyNothing)
{
    EditorFixture f;
    HostLog log (*f.processor);
    // ID 0, onSoundChosen with nothing chosen, and the indices -1 and 57 (one past the last index,
    // 56) must all leave the processor untouched.
    f.editor->soundCombo.setSelectedId (0, juce::sendNotificationSync);
    f.editor->onSoundChosen();
    f.editor->selectSound (-1);
    f.editor->selectSound (57);
    EXPECT_TRUE (log.gestures.empty());
    EXPECT_FALSE (f.processor->synthEngine.resetRequested.load());
}

TEST (SoundChooser, HostAutomationOfTheSoundMovesTheChordDisplayWithinATimerTick)
{
    EditorFixture f;
    const int index = 22;
    // The two chords must differ, so that the chord combo visibly follows the automated sound.
    ASSERT_NE (vw::factorySounds[(size_t) index].chord, vw::factorySounds[(size_t) f.processor->currentSoundIndex()].chord);
    auto* engine = f.processor->parameters.getParameter ("engine");
    engine->setValueNotifyingHost (engine->convertTo0to1 ((float) index));

    const int before = f.editor->soundCombo.getSelectedId();
    const bool followed = test::runMessageLoopUntil (
        [&] { return f.editor->chordCombo.getSelectedId() == vw::factorySounds[(size_t) index].chord + 1; }, 1000);
    EXPECT_TRUE (followed);
    EXPECT_EQ (f.editor->soundCombo.getSelectedId(), before) << "the chooser keeps its last selection";
}
} // namespace

namespace
{
TEST (SoundChooserOnScreen, TheSoundGridOpensAsEightColumnsOfNineRows)
{
    EditorFixture f;
    auto& e = *f.editor;
    e.setTopLeftPosition (200, 300);
    e.addToDesktop (0);
    e.setVisible (true);
    e.toFront (true);
    // Waits for the process to come to the foreground, since the framework closes a menu whose
    // process lacks the focus.
    test::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);

    e.soundCombo.showPopup();
    test::runMessageLoopUntil ([&] { return ! test::otherVisibleWindows (e).isEmpty(); }, 2000);
    const auto popups = test::otherVisibleWindows (e);
    ASSERT_EQ (popups.size(), 1);
    // Measured at once: the framework closes (and deletes) a menu whose process loses
    // the focus, which another program on the display may take while we wait.
    const auto bounds = popups[0]->getBounds();
    // The message loop is pumped only after measuring, so the menu can paint before the
    // screenshot.
    test::pumpMessages (200);
    test::saveScreenshot (test::captureScreenAround (e), "sound-grid");

    // Eight columns of 162-pixel items (the framework pads each column by the border)
    // and nine rows of at most 26 pixels.
    EXPECT_GE (bounds.getWidth(), 8 * 162 + 20);
    // The width must be at least 8 × 162 + 20 = 1316 and below 8 × 182 + 80 = 1536; the height
    // must lie between 180 and 9 × 26 + 40 = 274.
    EXPECT_LT (bounds.getWidth(), 8 * (162 + 2 * 10) + 80);
    EXPECT_GT (bounds.getHeight(), 9 * 20);
    EXPECT_LT (bounds.getHeight(), 9 * 26 + 40);

    // Closes the menu and lets the resulting messages run before the fixture is destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
    test::pumpMessages (100);
}
} // namespace

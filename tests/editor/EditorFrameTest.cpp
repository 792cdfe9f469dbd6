#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using test::EditorFixture;

struct Placement
{
    const char* name;
    juce::Component* (*find) (TalvoAudioProcessorEditor&);
    juce::Rectangle<int> expected;
};

#define TALVO_CONTROL(member) #member, [] (TalvoAudioProcessorEditor& e) -> juce::Component* { return &e.member; }

TEST (EditorFrame, AFreshInstanceOpensAt1100By680WithEveryControlInItsPlace)
{
    EditorFixture f;
    ASSERT_EQ (f.editor->getWidth(), 1100);
    ASSERT_EQ (f.editor->getHeight(), 680);

    const std::vector<Placement> table {
        { TALVO_CONTROL (soundCombo), { 560, 107, 158, 62 } },
        { TALVO_CONTROL (chordCombo), { 835, 107, 91, 62 } },
        { TALVO_CONTROL (scope), { 734, 110, 87, 55 } },
        { TALVO_CONTROL (prevButton), { 940, 128, 28, 31 } },
        { TALVO_CONTROL (nextButton), { 991, 128, 28, 31 } },
        { TALVO_CONTROL (menuButton), { 92, 120, 58, 36 } },
        { TALVO_CONTROL (voiceModeCombo), { 158, 108, 61, 27 } },
        { TALVO_CONTROL (arpToggle), { 225, 108, 29, 27 } },
        { TALVO_CONTROL (latchToggle), { 258, 108, 34, 27 } },
        { TALVO_CONTROL (arpModeCombo), { 297, 108, 56, 27 } },
        { TALVO_CONTROL (arpRateCombo), { 358, 108, 43, 27 } },
        { TALVO_CONTROL (arpOctCombo), { 406, 108, 23, 27 } },
        { TALVO_CONTROL (arpGateKnob), { 436, 108, 23, 27 } },
        { TALVO_CONTROL (arpTempoKnob), { 464, 108, 23, 27 } },
        { TALVO_CONTROL (echoTempoKnob), { 605, 308, 22, 22 } },
        { TALVO_CONTROL (soundKnobs[0]), { 197, 197, 66, 66 } },
        { TALVO_CONTROL (soundKnobs[8]), { 197, 348, 66, 66 } },
        { TALVO_CONTROL (soundKnobs[15]), { 846, 348, 66, 66 } },
        { TALVO_CONTROL (keyboard), { 147, 530, 913, 150 } },
        { TALVO_CONTROL (pitchWheel), { 59, 555, 33, 109 } },
        { TALVO_CONTROL (modWheel), { 99, 555, 33, 109 } },
    };
    for (const auto& row : table)
        EXPECT_EQ (row.find (*f.editor)->getBounds(), row.expected) << row.name;

    EXPECT_FLOAT_EQ (f.editor->keyboard.getKeyWidth(), 17.553444f);
    EXPECT_EQ (f.editor->keyboard.getRangeStart(), 21);
    EXPECT_EQ (f.editor->keyboard.getRangeEnd(), 108);
}

TEST (EditorFrame, SoundKnobEdgesRoundHalvesToEvenAtFullDesignWidth)
{
    EditorFixture f;
    f.setWidth (1792);
    const int expectedLeft[] = { 320, 472, 622, 774, 924, 1076, 1226, 1378 };
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (f.editor->soundKnobs[(size_t) i].getX(), expectedLeft[i % 8]) << "knob " << i;
        EXPECT_EQ (f.editor->soundKnobs[(size_t) i].getY(), i < 8 ? 321 : 567) << "knob " << i;
    }
}

TEST (EditorFrame, OpensAtTheStoredWidthLimitedAndStoresWhatItUses)
{
    struct Case
    {
        juce::var stored;
        int width, height;
    };
    const Case cases[] = {
        { 500, 880, 544 },   { 1000, 1000, 618 }, { 3000, 2200, 1360 },
        { "abc", 880, 544 }, { "1536", 1536, 950 }, { juce::var(), 1100, 680 },
        // Text reads as an integer, its leading digits: "1e3" is 1.
        { "1e3", 880, 544 }, { "1500.9", 1500, 927 }, { " 1200", 1200, 742 }, { 1000.9, 1000, 618 },
        { "99999999999999999999", 2200, 1360 }, { "-99999999999999999999", 880, 544 }, { "", 880, 544 },
    };
    for (const auto& c : cases)
    {
        EditorFixture f;
        f.close();
        if (! c.stored.isVoid())
            f.processor->parameters.state.setProperty ("editorW", c.stored, nullptr);
        f.open();
        EXPECT_EQ (f.editor->getWidth(), c.width) << c.stored.toString();
        EXPECT_EQ (f.editor->getHeight(), c.height) << c.stored.toString();
        EXPECT_EQ (f.storedWidth(), c.width) << c.stored.toString();
    }
}

TEST (EditorFrame, EveryResizeStoresTheWidthButZeroLeavesItAlone)
{
    EditorFixture f;
    f.setWidth (1400);
    EXPECT_EQ (f.storedWidth(), 1400);

    f.editor->setSize (0, 0);
    EXPECT_EQ (f.storedWidth(), 1400);
    EXPECT_EQ (f.editor->soundKnobs[3].getWidth(), 0);
    EXPECT_EQ (f.editor->keyboard.getWidth(), 0);
}

TEST (EditorFrame, ResizingKeepsTheAspectRatioWithinTheLimits)
{
    EditorFixture f;
    auto* limits = f.editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_TRUE (f.editor->isResizable());

    struct Case
    {
        int askedWidth, askedHeight, width, height;
    };
    for (const auto& c : { Case { 3000, 3000, 2200, 1360 }, Case { 500, 300, 880, 544 } })
    {
        limits->setBoundsForComponent (f.editor.get(), { 0, 0, c.askedWidth, c.askedHeight }, false, false, true, true);
        EXPECT_EQ (f.editor->getWidth(), c.width) << c.askedWidth << " x " << c.askedHeight;
        EXPECT_EQ (f.editor->getHeight(), c.height) << c.askedWidth << " x " << c.askedHeight;
    }
}

TEST (EditorFrame, ALoadedStateDoesNotResizeAnOpenEditor)
{
    EditorFixture f;
    juce::MemoryBlock state;
    {
        TalvoAudioProcessor other;
        other.parameters.state.setProperty ("editorW", 1600, nullptr);
        other.getStateInformation (state);
    }
    f.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (f.editor->getWidth(), 1100);

    f.close();
    f.open();
    EXPECT_EQ (f.editor->getWidth(), 1600);
}

TEST (EditorFrame, KnobsDoubleClickBackToTheirParameterDefaults)
{
    EditorFixture f;
    for (size_t k = 0; k < knobParams.size(); ++k)
    {
        auto& knob = f.editor->soundKnobs[k];
        const auto* parameter = f.processor->parameters.getParameter (knobParams[k].id);
        ASSERT_NE (parameter, nullptr) << knobParams[k].id;
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled()) << knobParams[k].id;
        EXPECT_FLOAT_EQ ((float) knob.getDoubleClickReturnValue(),
                         parameter->convertFrom0to1 (parameter->getDefaultValue()))
            << knobParams[k].id;
    }
}

TEST (EditorFrame, ControlsAreBoundToTheirParameters)
{
    EditorFixture f;
    auto& state = f.processor->parameters;
    const auto setPlain = [&state] (const char* id, float value) {
        auto* parameter = state.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    setPlain ("mode", 2.0f);
    setPlain ("arpmode", 4.0f);
    setPlain ("arprate", 5.0f);
    setPlain ("arpoct", 3.0f);
    setPlain ("arpon", 1.0f);
    setPlain ("arpgate", 33.0f);
    setPlain ("echotempo", 39.0f);
    setPlain ("haze", 61.0f);

    EXPECT_EQ (f.editor->voiceModeCombo.getText(), "LEGATO");
    EXPECT_EQ (f.editor->arpModeCombo.getText(), "RANDOM");
    EXPECT_EQ (f.editor->arpRateCombo.getText(), "1/32");
    EXPECT_EQ (f.editor->arpOctCombo.getText(), "4");
    EXPECT_TRUE (f.editor->arpToggle.getToggleState());
    EXPECT_FALSE (f.editor->latchToggle.getToggleState());
    EXPECT_DOUBLE_EQ (f.editor->arpGateKnob.getValue(), 33.0);
    EXPECT_DOUBLE_EQ (f.editor->echoTempoKnob.getValue(), 39.0);
    EXPECT_DOUBLE_EQ (f.editor->soundKnobs[13].getValue(), 61.0);

    f.editor->soundKnobs[0].setValue (12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (state.getRawParameterValue ("color")->load(), 12.0f);
}

} // namespace

/*
 * Tests of the editor's frame: its opening size and where each control sits, how the width stored
 * under "editorW" is read, limited and written back, how resizing keeps the aspect ratio, and how
 * controls and parameters follow each other in both directions. Most tests build their own
 * EditorFixture, so each starts from a fresh processor and editor. Some close and reopen the
 * editor to see what a new one reads from the processor's state. Controls are reached through
 * TALVO_CONTROL rows, so one table gives both the control and its name in failure messages.
 * Presses go straight to the component found under a point, while the on-screen test puts the
 * editor on the desktop and feeds events to its window.
 */
#include "EditorFixture.h"
#include "ScreenCapture.h"
#include "WidgetImages.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <typeinfo>
#include <vector>

namespace
{
using test::EditorFixture;

// One row of the placement table: a control's name for failure messages, a way to reach it in an
// editor, and the bounds it must have.
struct Placement
{
    const char* name;
    // A plain function pointer; the lambdas TALVO_CONTROL makes capture nothing, so they convert
    // to it.
    juce::Component* (*find) (TalvoAudioProcessorEditor&);
    juce::Rectangle<int> expected;
};

// Expands to two initialisers: the member expression as text and a lambda returning its address.
// Indexed members such as soundKnobs[8] work too, because the text is the whole expression.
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
    // Each failure prints the row's name, so a wrong bound points at its control.
    for (const auto& row : table)
        EXPECT_EQ (row.find (*f.editor)->getBounds(), row.expected) << row.name;

    EXPECT_FLOAT_EQ (f.editor->keyboard.getKeyWidth(), 17.553444f);
    // Keys 21 to 108 inclusive make 88 notes.
    EXPECT_EQ (f.editor->keyboard.getRangeStart(), 21);
    EXPECT_EQ (f.editor->keyboard.getRangeEnd(), 108);
}

TEST (EditorFrame, SoundKnobEdgesRoundHalvesToEvenAtFullDesignWidth)
{
    EditorFixture f;
    f.setWidth (1792);
    // Both rows share these eight left edges, taken by i % 8; the steps between them alternate 152
    // and 150 pixels.
    const int expectedLeft[] = { 320, 472, 622, 774, 924, 1076, 1226, 1378 };
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (f.editor->soundKnobs[(size_t) i].getX(), expectedLeft[i % 8]) << "knob " << i;
        // Knobs 0 to 7 form the upper row and 8 to 15 the lower one.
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
    // Each case gives what is stored and the size the editor must open at. The height is the width
    // times 680/1100, rounded: 1500 gives 927.27, so 927. Widths are held between 880 and 2200, so
    // 500 opens at 880 and 3000 at 2200. Text with no leading digits, an empty string and the huge
    // negative number all open at 880. The void case stores nothing and opens at 1100.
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
        // The fixture has already opened an editor, so it is closed here and the property is set
        // before a new editor reads it.
        f.close();
        // A void case leaves the property as the first opening left it.
        if (! c.stored.isVoid())
            f.processor->parameters.state.setProperty ("editorW", c.stored, nullptr);
        f.open();
        EXPECT_EQ (f.editor->getWidth(), c.width) << c.stored.toString();
        EXPECT_EQ (f.editor->getHeight(), c.height) << c.stored.toString();
        // The width used is written back, so unreadable or out-of-range text is replaced by the
        // number actually used.
        EXPECT_EQ (f.storedWidth(), c.width) << c.stored.toString();
    }
}

TEST (EditorFrame, EveryResizeStoresTheWidthButZeroLeavesItAlone)
{
    EditorFixture f;
    f.setWidth (1400);
    EXPECT_EQ (f.storedWidth(), 1400);

    // Going to 0 x 0 collapses the children, but the stored width stays at 1400. A stored zero
    // would, like the small cases above, make the next opening 880 wide.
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
    // Too large a request is cut to 2200 x 1360 and too small a one raised to 880 x 544; either
    // way the ratio stays 1100 : 680.
    for (const auto& c : { Case { 3000, 3000, 2200, 1360 }, Case { 500, 300, 880, 544 } })
    {
        // The four flags stretch neither the top nor the left edge, but do stretch the bottom and
        // right, as dragging the bottom-right corner does.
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
        // A second processor in its own scope makes a state block that carries a width of 1600.
        TalvoAudioProcessor other;
        other.parameters.state.setProperty ("editorW", 1600, nullptr);
        other.getStateInformation (state);
    }
    f.processor->setStateInformation (state.getData(), (int) state.getSize());
    // The loaded width does not change an editor that is already open.
    EXPECT_EQ (f.editor->getWidth(), 1100);

    f.close();
    f.open();
    // A new editor reads the loaded width, so the width is only taken at opening.
    EXPECT_EQ (f.editor->getWidth(), 1600);
}

TEST (EditorFrame, KnobsDoubleClickBackToTheirParameterDefaults)
{
    EditorFixture f;
    // knobParams is indexed in step with soundKnobs, so knob k is bound to knobParams[k].
    for (size_t k = 0; k < knobParams.size(); ++k)
    {
        auto& knob = f.editor->soundKnobs[k];
        const auto* parameter = f.processor->parameters.getParameter (knobParams[k].id);
        ASSERT_NE (parameter, nullptr) << knobParams[k].id;
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled()) << knobParams[k].id;
        // The slider's return value is in the parameter's own units, so the normalised default is
        // converted before it is compared.
        EXPECT_FLOAT_EQ ((float) knob.getDoubleClickReturnValue(),
                         parameter->convertFrom0to1 (parameter->getDefaultValue()))
            << knobParams[k].id;
    }
}

// Every control of the panel with the parameter it is bound to, and a value to move it
// to (in the parameter's own units; a chooser's item index) with the text a chooser
// then shows.
struct Binding
{
    const char* name;
    juce::Component* (*find) (TalvoAudioProcessorEditor&);
    const char* id;
    float target;
    // Stays null for knobs and toggles; toggles use 1 as the target, meaning on.
    const char* text = nullptr;
};

const std::vector<Binding> bindings {
    { TALVO_CONTROL (voiceModeCombo), "mode", 2, "LEGATO" },   { TALVO_CONTROL (arpModeCombo), "arpmode", 4, "RANDOM" },
    { TALVO_CONTROL (arpRateCombo), "arprate", 5, "1/32" },    { TALVO_CONTROL (arpOctCombo), "arpoct", 3, "4" },
    { TALVO_CONTROL (arpToggle), "arpon", 1 },                 { TALVO_CONTROL (latchToggle), "arplatch", 1 },
    { TALVO_CONTROL (arpGateKnob), "arpgate", 33 },            { TALVO_CONTROL (arpTempoKnob), "arptempo", 120 },
    { TALVO_CONTROL (echoTempoKnob), "echotempo", 200 },       { TALVO_CONTROL (soundKnobs[0]), "color", 12 },
    { TALVO_CONTROL (soundKnobs[1]), "tone", 81 },             { TALVO_CONTROL (soundKnobs[2]), "reso", 47 },
    { TALVO_CONTROL (soundKnobs[3]), "attack", 1.5f },         { TALVO_CONTROL (soundKnobs[4]), "release", 6 },
    { TALVO_CONTROL (soundKnobs[5]), "glide", 33 },            { TALVO_CONTROL (soundKnobs[6]), "vibrato", 70 },
    { TALVO_CONTROL (soundKnobs[7]), "strum", 90 },            { TALVO_CONTROL (soundKnobs[8]), "crush", 55 },
    { TALVO_CONTROL (soundKnobs[9]), "tape", 3 },              { TALVO_CONTROL (soundKnobs[10]), "chorus", 77 },
    { TALVO_CONTROL (soundKnobs[11]), "dust", 64 },            { TALVO_CONTROL (soundKnobs[12]), "echo", 88 },
    { TALVO_CONTROL (soundKnobs[13]), "haze", 61 },            { TALVO_CONTROL (soundKnobs[14]), "width", 20 },
    { TALVO_CONTROL (soundKnobs[15]), "level", 44 },
};

// What a control shows, in its parameter's units: a knob's value, a chooser's item
// index, a toggle's state.
double shownBy (juce::Component& control)
{
    // The three kinds are tried in turn. After reporting an unknown kind, 0 is returned, so the
    // caller's own checks go on.
    if (auto* knob = dynamic_cast<juce::Slider*> (&control))
        return knob->getValue();
    if (auto* chooser = dynamic_cast<juce::ComboBox*> (&control))
        return chooser->getSelectedItemIndex();
    if (auto* toggle = dynamic_cast<juce::Button*> (&control))
        return toggle->getToggleState() ? 1.0 : 0.0;
    ADD_FAILURE() << "a control of an unknown kind";
    return 0.0;
}

// The parameter's normalised value turned back into its own units, for comparison with what a
// control shows.
float plainValue (const juce::RangedAudioParameter& parameter) { return parameter.convertFrom0to1 (parameter.getValue()); }

// Every parameter of the processor as the host sees it (normalised), by id.
std::map<juce::String, float> hostValues (TalvoAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    // Parameters without an id are skipped, so the map holds only those that can be looked up by
    // id.
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            values[withId->paramID] = parameter->getValue();
    return values;
}

juce::String describe (const juce::Component* c)
{
    if (c == nullptr)
        return "nothing";
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which is handed to std::free. When status is not
    // 0, the mangled name is used instead.
    std::unique_ptr<char, void (*) (void*)> type (abi::__cxa_demangle (typeid (*c).name(), nullptr, nullptr, &status), std::free);
    // Recurses up through the parents, so a message shows the whole chain from the hit component
    // up to the top.
    return juce::String (status == 0 ? type.get() : typeid (*c).name()) + " \"" + c->getName() + "\" at "
           + c->getBounds().toString() + (c->getParentComponent() != nullptr ? " in " + describe (c->getParentComponent()) : "");
}

// A press at a point of the editor, moved by some pixels and let go, delivered to the
// component the framework finds under the pointer there; returns that component.
juce::Component* pressAt (juce::Component& editor, juce::Point<int> at, juce::Point<float> moveBy = {})
{
    // Only visible components are found, so a hidden editor gets no target and nullptr comes back.
    auto* target = editor.getComponentAt (at);
    if (target == nullptr)
        return nullptr;
    // Events are given in the target's own coordinates, so the point is moved from the editor's
    // space into the target's.
    const auto down = target->getLocalPoint (&editor, at.toFloat()), up = down + moveBy;
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);
    // Every event shares one time and one mouse-down position with a click count of 1; the last
    // flag tells the target whether the pointer was dragged.
    const auto event = [&] (juce::Point<float> position, juce::ModifierKeys mods, bool dragged) {
        return juce::MouseEvent (source, position, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 target, target, now, down, now, 1, dragged);
    };
    target->mouseDown (event (down, leftButton, false));
    // A plain click sends no drag event; only a press with movement does.
    if (moveBy != juce::Point<float>())
        target->mouseDrag (event (up, leftButton, true));
    // The release carries no button modifiers, as when the button has come up.
    target->mouseUp (event (up, {}, moveBy != juce::Point<float>()));
    return target;
}

TEST (EditorFrame, EveryControlMovesItsOwnParameterAndNoOther)
{
    for (const auto& row : bindings)
    {
        SCOPED_TRACE (row.name);
        EditorFixture f;
        // The editor is made visible, as a host shows it; without that, getComponentAt in pressAt
        // finds nothing.
        f.editor->setVisible (true); // as a host shows it; only what is shown takes clicks
        auto& control = *row.find (*f.editor);
        auto* bound = f.processor->parameters.getParameter (row.id);
        ASSERT_NE (bound, nullptr);
        auto& parameter = *bound;
        const auto before = hostValues (*f.processor);

        // Knobs are dragged and toggles clicked where they sit on the panel; a chooser
        // takes the item picked from its menu.
        const auto centre = control.getBounds().getCentre();
        if (auto* knob = dynamic_cast<juce::Slider*> (&control))
        {
            // The drag goes toward the end with more room: a value below 0.5 is dragged up, one at
            // 0.8 is dragged down 40 pixels.
            const float up = parameter.getValue() < 0.5f ? 1.0f : -1.0f;
            auto* pressed = pressAt (*f.editor, centre, { 0.0f, -40.0f * up });
            ASSERT_EQ (pressed, &control) << "the press reached " << describe (pressed);
            // The normalised change, multiplied by the direction, must be more than 0.1, so a drag
            // the wrong way fails too.
            EXPECT_GT ((parameter.getValue() - before.at (row.id)) * up, 0.1f) << "dragged " << (up > 0 ? "up" : "down");
            // The parameter must follow the knob to within 0.1% of the knob's range.
            EXPECT_NEAR (plainValue (parameter), knob->getValue(), 1.0e-3 * (knob->getMaximum() - knob->getMinimum()));
        }
        else if (dynamic_cast<juce::Button*> (&control) != nullptr)
        {
            auto* pressed = pressAt (*f.editor, centre);
            ASSERT_EQ (pressed, &control) << "the click reached " << describe (pressed);
            EXPECT_EQ (plainValue (parameter), 1.0f) << "clicked on";
        }
        else if (auto* chooser = dynamic_cast<juce::ComboBox*> (&control))
        {
            // A real click would open a popup menu. Instead, the test only checks that a click
            // there reaches the chooser or one of its children, then picks the item directly.
            auto* under = f.editor->getComponentAt (centre);
            ASSERT_TRUE (under == chooser || chooser->isParentOf (under)) << "a click there reaches " << describe (under);
            // The selection is sent synchronously, so the parameter has changed before the next
            // line reads it.
            chooser->setSelectedItemIndex ((int) row.target, juce::sendNotificationSync);
            EXPECT_EQ (plainValue (parameter), row.target);
        }

        // Every other parameter's normalised value must be exactly as it was before.
        for (const auto& [id, value] : hostValues (*f.processor))
        {
            if (id == row.id)
                continue;
            EXPECT_EQ (value, before.at (id)) << "moving the " << row.name << " also moved \"" << id << "\"";
        }
    }
}

TEST (EditorFrame, EveryParameterMovesItsOwnControlAndNoOther)
{
    // One fixture serves every row, so each row starts from the values earlier rows left behind.
    // The check on the target below makes sure each row is a real change.
    EditorFixture f;
    auto& e = *f.editor;
    for (const auto& row : bindings)
    {
        SCOPED_TRACE (juce::String ("\"") + row.id + "\" set by the host");
        std::vector<double> before;
        // Keeps what every control shows before the change, in the same order as bindings.
        for (const auto& other : bindings)
            before.push_back (shownBy (*other.find (e)));

        auto* bound = f.processor->parameters.getParameter (row.id);
        ASSERT_NE (bound, nullptr);
        auto& parameter = *bound;
        ASSERT_NE (parameter.convertTo0to1 (row.target), parameter.getValue()) << "the target is the value it has";
        // The parameter is set as a host would set it, through the normalised value.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (row.target));

        auto& control = *row.find (e);
        // The allowed error is 0.1% of the parameter's plain range; for a chooser this compares
        // the item index.
        EXPECT_NEAR (shownBy (control), row.target, 1.0e-3 * parameter.getNormalisableRange().getRange().getLength())
            << "the " << row.name << " does not follow";
        if (row.text != nullptr)
        {
            EXPECT_EQ (dynamic_cast<juce::ComboBox&> (control).getText(), row.text);
        }

        for (size_t i = 0; i < bindings.size(); ++i)
        {
            // The moved control is skipped by its address, not by its row.
            if (bindings[i].find (e) == &control)
                continue;
            EXPECT_EQ (shownBy (*bindings[i].find (e)), before[i]) << "the " << bindings[i].name << " moved too";
        }
    }
}

// The four small choosers are drawn as little display windows of their own; the sound
// and chord displays are windows of the panel picture.
TEST (EditorFrame, TheSmallChoosersShowTheirDisplayBodies)
{
    EditorFixture f;
    auto& e = *f.editor;
    const auto image = f.snapshot();
    // The strip covers the four choosers plus 6 pixels of margin. It is saved four times larger
    // with low-quality resampling, so each pixel stays a sharp block.
    const auto strip = image.getClippedImage (e.voiceModeCombo.getBounds().getUnion (e.arpOctCombo.getBounds()).expanded (6));
    test::saveScreenshot (strip.rescaled (strip.getWidth() * 4, strip.getHeight() * 4, juce::Graphics::lowResamplingQuality),
                          "small-choosers");
    const juce::Colour face (0xFF10160F);
    for (auto* chooser : { &e.voiceModeCombo, &e.arpModeCombo, &e.arpRateCombo, &e.arpOctCombo })
    {
        const auto bounds = chooser->getBounds();
        int facePixels = 0;
        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
            for (int x = bounds.getX(); x < bounds.getRight(); ++x)
                facePixels += test::channelDistance (image.getPixelAt (x, y), face) <= 3 ? 1 : 0;
        // More than 30% of the chooser must be face; a 61 x 27 chooser needs more than 494 of its
        // 1647 pixels.
        EXPECT_GT (facePixels, bounds.getWidth() * bounds.getHeight() * 3 / 10)
            << "the chooser showing " << chooser->getText() << ": " << facePixels << " pixels of its dark face";
    }
}

} // namespace

namespace
{
// A click on the chord display goes through it to the panel: the display only follows
// the sound and offers no menu of its own.
TEST (EditorFrameOnScreen, ClicksOnTheChordDisplayFallThroughToThePanel)
{
    EditorFixture f;
    auto& e = *f.editor;
    e.setTopLeftPosition (100, 100);
    // The editor is put on the desktop as a real window, so it has a peer to receive events.
    e.addToDesktop (0);
    e.setVisible (true);
    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);
    // Messages the window posted while opening are handled first, so they cannot mix with the
    // click's effects.
    ASSERT_TRUE (test::deliverPostedMessages()); // what the window's opening posted
    const int chordBefore = e.chordCombo.getSelectedId();

    const auto chord = e.chordCombo.getBounds();
    for (const auto at : { chord.getCentre(), chord.getTopLeft() + juce::Point<int> (4, 4), chord.getBottomRight() - juce::Point<int> (4, 4) })
    {
        SCOPED_TRACE ("click at " + at.toString());
        // The chord display takes no hits, so the point must land on the editor itself.
        EXPECT_EQ (e.getComponentAt (at), &e) << "the click lands on " << describe (e.getComponentAt (at));

        // The pointer goes down and up there, as the window system reports it.
        auto time = juce::Time::currentTimeMillis();
        // The editor is the window, so its coordinates are the peer's.
        const auto position = at.toFloat(); // the editor is the window
        // Move, press and release are each sent with a later time, so the window handles them as
        // separate events.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {}, juce::MouseInputSource::defaultPressure, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure, 0.0f, ++time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, {}, juce::MouseInputSource::defaultPressure, 0.0f, ++time);
        // Posted messages are delivered before the checks, so a menu that a click opened would be
        // showing by then.
        ASSERT_TRUE (test::deliverPostedMessages()); // a combo box opens its menu by a message

        EXPECT_FALSE (e.chordCombo.isPopupActive()) << "the chord display opened its menu";
        EXPECT_TRUE (test::otherVisibleWindows (e).isEmpty()) << "a window opened";
        // Whatever opened is closed, so the next point starts from a clean screen.
        e.chordCombo.hidePopup();
        juce::PopupMenu::dismissAllActiveMenus();
    }
    EXPECT_EQ (e.chordCombo.getSelectedId(), chordBefore);
    // The window is taken off the desktop before the fixture deletes the editor.
    e.removeFromDesktop();
}
} // namespace

// The editor as a window on the X display, checked by what the server shows: the
// marks that change while the editor is open (SYNC lamps, PREV and NEXT LEDs), the
// chooser's and the oscilloscope's timed refreshes, the wheels under the real pointer
// and the menu button under a real click. A component snapshot paints everything
// afresh and so cannot tell whether a change was ever sent to the screen; the window
// read back from the server can.
#include "EditorFixture.h"
#include "XScreen.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
constexpr float designWidth = 1792.0f;

bool near (juce::Colour a, juce::Colour b, int tolerance = 12) { return test::colourDistance (a, b) <= tolerance; }

// The editor at its default size as a window of its own on the display, painted in full.
class EditorWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto missing = test::x::whatIsMissing(); missing.isNotEmpty())
            GTEST_FAIL() << missing;
        processor().prepareToPlay (48000.0, blockSize);

        editor().setTopLeftPosition (40, 40);
        editor().addToDesktop (0);
        editor().setVisible (true);
        // Menus close at once in a program without the focus; the window manager hands
        // it to the window it maps.
        editor().toFront (true);
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return test::x::isViewable (editor()); }, test::screenDeadlineMs))
            << "the editor's window was never mapped";
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, test::screenDeadlineMs))
            << "the editor's window never got the focus";
        // The pointer rests on plain panel, away from every control.
        ASSERT_TRUE (test::x::movePointer (editor(), restingPoint()));

        test::x::captureWhenPainted (editor(), "live-opened");
        ASSERT_FALSE (HasFailure());
    }

    void TearDown() override
    {
        test::x::releaseButton();
        juce::PopupMenu::dismissAllActiveMenus();
        fixture.close();
        test::pumpPending();
    }

    TalvoAudioProcessor& processor() { return *fixture.processor; }
    TalvoAudioProcessorEditor& editor() { return *fixture.editor; }

    float scale() { return (float) editor().getWidth() / designWidth; }
    juce::Point<int> atDesign (float x, float y) { return { juce::roundToInt (x * scale()), juce::roundToInt (y * scale()) }; }
    juce::Point<int> restingPoint() { return atDesign (1600, 700); }

    void setPlain (const char* id, float value)
    {
        auto* parameter = processor().parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The framework has taken the button's release: no press is held in the window.
    static bool releaseTaken() { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); }

    void render (const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        auto events = midi;
        processor().processBlock (buffer, events);
    }

    static constexpr int blockSize = 512;
    test::EditorFixture fixture;
};

// ---------------------------------------------------------------------------------
// Repaints of parts of the panel

class RepaintsOnScreen : public EditorWindow
{
protected:
    // Swaps the pre-rendered panel for a plain colour without repainting. From here on
    // a pixel shows that colour exactly when the editor has repainted it, so a capture
    // maps out what a change sent to the screen.
    void paintPanelWith (juce::Colour probe)
    {
        juce::Image plain (juce::Image::RGB, editor().getWidth(), editor().getHeight(), false);
        juce::Graphics (plain).fillAll (probe);
        editor().panelImage = plain;
    }

    juce::Image snapshot() { return editor().createComponentSnapshot (editor().getLocalBounds(), true, 1.0f); }

    // What repaints itself whatever the test does: the oscilloscope (every 33 ms) and the
    // sound chooser with its surroundings (the editor's 250 ms timer).
    std::vector<juce::Rectangle<int>> livingParts()
    {
        return { editor().scope.getBounds().expanded (1), editor().soundCombo.getBounds().expanded (3) };
    }

    static bool inAny (const std::vector<juce::Rectangle<int>>& areas, juce::Point<int> p)
    {
        for (const auto& r : areas)
            if (r.contains (p))
                return true;
        return false;
    }

    // The real panel back and the screen showing the editor as it paints itself, so
    // that no probe colour is left from an earlier look.
    void restorePanel()
    {
        editor().refreshControls();
        const auto painted = snapshot();
        const auto shot = test::x::captureUntil (editor(), "live-restored", [&] (const juce::Image& image) {
            return test::x::shareAlike (image, painted) > 0.99f;
        });
        ASSERT_GT (test::x::shareAlike (shot, painted), 0.99f) << "the screen never showed the panel again";
    }

    // The pixels in which two paintings of the editor differ, apart from the given
    // areas and the living parts: what a change shows.
    juce::Rectangle<int> difference (const juce::Image& a, const juce::Image& b, const std::vector<juce::Rectangle<int>>& apart)
    {
        auto skipped = livingParts();
        skipped.insert (skipped.end(), apart.begin(), apart.end());
        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
        int left = a.getWidth(), top = a.getHeight(), right = -1, bottom = -1;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (test::colourDistance (pa.getPixelColour (x, y), pb.getPixelColour (x, y)) > 24 && ! inAny (skipped, { x, y }))
                {
                    left = std::min (left, x), right = std::max (right, x);
                    top = std::min (top, y), bottom = std::max (bottom, y);
                }
        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
    }

    // Share of the area's pixels in which the screen shows what the editor paints.
    static float shareShown (const juce::Image& shot, const juce::Image& painted, juce::Rectangle<int> area)
    {
        int same = 0, all = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x, ++all)
                same += test::colourDistance (shot.getPixelAt (x, y), painted.getPixelAt (x, y)) <= 24 ? 1 : 0;
        return all > 0 ? (float) same / (float) all : 0.0f;
    }

    // Probe-coloured pixels of the screen (every second row and column) outside the
    // allowed areas and the living parts; and the share of all looked at they make.
    std::pair<juce::Rectangle<int>, float> repaintedOutside (const juce::Image& shot, juce::Colour probe,
                                                             const std::vector<juce::Rectangle<int>>& allowed)
    {
        auto skipped = livingParts();
        skipped.insert (skipped.end(), allowed.begin(), allowed.end());
        const juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::readOnly);
        juce::Rectangle<int> found;
        int hits = 0, all = 0;
        for (int y = 0; y < shot.getHeight(); y += 2)
            for (int x = 0; x < shot.getWidth(); x += 2)
                if (! inAny (skipped, { x, y }))
                {
                    ++all;
                    if (near (pixels.getPixelColour (x, y), probe))
                    {
                        ++hits;
                        found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });
                    }
                }
        return { found, all > 0 ? (float) hits / (float) all : 0.0f };
    }

    struct Change
    {
        juce::String what;
        std::function<void()> make, undo;
        std::vector<juce::Rectangle<int>> ownPaint; // the controls that repaint themselves for the same change
        std::vector<juce::Rectangle<int>> mayRepaint; // what else the change repaints, the mark within it
        // What the mark the change shows looks like and where it lies, on the screen.
        std::function<void (const juce::Image& shot, juce::Rectangle<int> mark)> checkMark;
    };

    // Makes the change over a probe-coloured panel. The editor painted afresh before and
    // after it gives what the change shows (the mark); the screen must then show the
    // mark in full, and nothing far from it may have been repainted (a repaint leaves
    // the probe colour), apart from what repaints for reasons of its own.
    //
    // Now and then the framework repaints the whole window of its own accord (within
    // a second of the window opening, for one). That would show any change whatever
    // the code under test does, so such a look proves nothing: the change is undone
    // and looked at again.
    void expectRepaint (const Change& c, const juce::String& shotName)
    {
        ASSERT_NO_FATAL_FAILURE (restorePanel());
        const juce::Colour probes[] = { juce::Colours::magenta, juce::Colours::cyan, juce::Colours::yellow };
        for (const auto probe : probes)
        {
            paintPanelWith (probe);
            const auto before = snapshot();
            c.make();
            juce::Image after;
            juce::Rectangle<int> mark;
            if (! test::runMessageLoopUntil (
                    [&] {
                        after = snapshot();
                        mark = difference (before, after, c.ownPaint);
                        return ! mark.isEmpty();
                    },
                    test::screenDeadlineMs))
            {
                ADD_FAILURE() << c.what << ": the editor never painted the change";
                return;
            }

            const auto shot = test::x::captureUntil (editor(), shotName, [&] (const juce::Image& image) {
                return shareShown (image, after, mark) > 0.97f;
            });
            // Where a repaint for the mark may fall: the mark and about its own size around it.
            auto allowed = c.ownPaint;
            allowed.insert (allowed.end(), c.mayRepaint.begin(), c.mayRepaint.end());
            allowed.push_back (mark.expanded (std::max (mark.getWidth(), mark.getHeight()) + 2));
            const auto [outside, share] = repaintedOutside (shot, probe, allowed);
            if (share > 0.3f)
            {
                c.undo();
                test::runMessageLoopUntil ([&] { return difference (before, snapshot(), c.ownPaint).isEmpty(); }, test::screenDeadlineMs);
                ASSERT_NO_FATAL_FAILURE (restorePanel());
                continue;
            }

            EXPECT_GT (shareShown (shot, after, mark), 0.97f)
                << "the screen never showed " << c.what << " in full within " << mark.toString() << " (see " << shotName << ".png)";
            EXPECT_TRUE (outside.isEmpty()) << c.what << " (" << mark.toString() << ") repainted far from it, within "
                                            << outside.toString() << " (see " << shotName << ".png)";
            if (c.checkMark)
                c.checkMark (shot, mark);
            return;
        }
        ADD_FAILURE() << c.what << ": every look showed the whole window repainted";
    }
};

struct Mark
{
    const char* name;
    bool red; // an LED of a push button (red) or a tempo lamp (green)
};

const Mark arpLamp { "the arpeggiator's SYNC lamp", false };
const Mark echoLamp { "the echo's SYNC lamp", false };
const Mark prevLed { "the PREV LED", true };
const Mark nextLed { "the NEXT LED", true };

class MarksOnScreen : public RepaintsOnScreen
{
protected:
    // Lit (bright in its colour) or dark at the middle of the mark as the screen shows it.
    static bool shows (const juce::Image& shot, juce::Rectangle<int> mark, const Mark& m, bool lit)
    {
        const auto c = shot.getPixelAt (mark.getCentreX(), mark.getCentreY());
        const bool isLit = m.red ? c.getRed() > 200 && c.getRed() > c.getGreen() + 60
                                 : c.getGreen() > 200 && c.getGreen() > c.getRed() + 60;
        return lit == isLit && (lit || c.getBrightness() < 0.5f);
    }

    // The mark lit or dark beside its control: within half the control's size of it,
    // and nearer to it than to the rival control (the other lamp's knob, the other
    // button).
    Change lighting (const Mark& m, bool lit, std::function<void()> make, std::function<void()> undo,
                     const juce::Component& owner, const juce::Component& rival)
    {
        auto check = [&m, lit, &owner, &rival] (const juce::Image& shot, juce::Rectangle<int> mark) {
            EXPECT_TRUE (shows (shot, mark, m, lit)) << m.name << " is not " << (lit ? "lit" : "dark") << " at "
                                                     << mark.getCentre().toString() << " on the screen";
            const auto own = owner.getBounds(), other = rival.getBounds();
            EXPECT_TRUE (own.expanded (std::max (own.getWidth(), own.getHeight()) / 2).contains (mark.getCentre()))
                << m.name << " changed at " << mark.toString() << ", away from " << owner.getName() << " at " << own.toString();
            EXPECT_LT (mark.getCentre().getDistanceFrom (own.getCentre()), mark.getCentre().getDistanceFrom (other.getCentre()))
                << m.name << " changed at " << mark.toString() << ", nearer to " << rival.getName();
            // One mark changed, not the rival's as well.
            EXPECT_LT (std::max (mark.getWidth(), mark.getHeight()), own.getCentre().getDistanceFrom (other.getCentre()) / 2)
                << "more than " << m.name << " changed: " << mark.toString();
        };
        // The rival repaints itself too when it is a button: the press takes the
        // keyboard focus from it.
        return { juce::String (m.name) + (lit ? " lit" : " dark"), std::move (make), std::move (undo), { owner.getBounds() },
                 { rival.getBounds() }, std::move (check) };
    }
};

// As the host's automation moves a tempo: off SYNC, the lamp goes dark; back at SYNC
// (39), it lights.
TEST_F (MarksOnScreen, SyncLampsFollowTheirTempoAndRepaintOnlyAroundThemselves)
{
    const struct
    {
        const Mark& lamp;
        const char* parameter;
        const juce::Slider& knob;  // repaints itself as it turns
        const juce::Slider& other; // the other lamp's
    } cases[] = { { arpLamp, "arptempo", editor().arpTempoKnob, editor().echoTempoKnob },
                  { echoLamp, "echotempo", editor().echoTempoKnob, editor().arpTempoKnob } };

    for (const auto& c : cases)
    {
        const auto to = [this, &c] (float bpm) { return [this, &c, bpm] { setPlain (c.parameter, bpm); }; };
        expectRepaint (lighting (c.lamp, false, to (120.0f), to (39.0f), c.knob, c.other), juce::String ("live-") + c.parameter + "-off");
        expectRepaint (lighting (c.lamp, true, to (39.0f), to (120.0f), c.knob, c.other), juce::String ("live-") + c.parameter + "-sync");
    }
}

// Pressed with the real pointer and held, the LED lights. Slid off the button while
// still held, the button lets go and the LED goes dark; no step follows, so nothing
// repaints the whole panel in between.
TEST_F (MarksOnScreen, PrevAndNextLedsLightWhileTheButtonIsHeld)
{
    const struct
    {
        const Mark& led;
        const PanelButton& button; // repaints itself as it is pressed
        const PanelButton& other;
    } cases[] = { { prevLed, editor().prevButton, editor().nextButton }, { nextLed, editor().nextButton, editor().prevButton } };

    const int sound = processor().currentSoundIndex();
    bool pointerMoved = true; // the moves run inside the repaint checks
    for (const auto& c : cases)
    {
        const auto onButton = [this, &c, &pointerMoved] { pointerMoved &= test::x::movePointer (editor(), c.button.getBounds().getCentre()); };
        const auto offButton = [this, &pointerMoved] { pointerMoved &= test::x::movePointer (editor(), restingPoint()); };
        const juce::String name = juce::String ("live-") + c.button.getName();

        expectRepaint (lighting (
                           c.led, true, [&] { onButton(); test::x::pressButton(); }, [&] { offButton(); test::x::releaseButton(); },
                           c.button, c.other),
                       name + "-held");
        ASSERT_TRUE (pointerMoved) << "the pointer could not be moved on the display";

        expectRepaint (lighting (c.led, false, offButton, onButton, c.button, c.other), name + "-slid-off");
        ASSERT_TRUE (pointerMoved) << "the pointer could not be moved on the display";
        ASSERT_TRUE (test::x::releaseButton());
        ASSERT_TRUE (test::runMessageLoopUntil (releaseTaken, test::screenDeadlineMs)) << "the release never arrived";
    }
    EXPECT_EQ (processor().currentSoundIndex(), sound) << "a press slid off its button steps nowhere";
}

// Every 250 ms the editor repaints the sound chooser's bounds and two pixels around,
// and nothing else.
TEST_F (RepaintsOnScreen, TheEditorsTimerRepaintsAroundTheSoundChooser)
{
    ASSERT_NO_FATAL_FAILURE (restorePanel());
    const auto chooser = editor().soundCombo.getBounds();
    const juce::Colour probes[] = { juce::Colours::magenta, juce::Colours::cyan, juce::Colours::yellow };
    for (const auto probe : probes)
    {
        paintPanelWith (probe);
        // The ring just outside the chooser, where only the panel shows.
        const auto ringShowsProbe = [&] (const juce::Image& shot) {
            for (const auto p : { chooser.getTopLeft() - juce::Point<int> (1, 1), chooser.getBottomRight(),
                                  juce::Point<int> (chooser.getCentreX(), chooser.getY() - 1),
                                  juce::Point<int> (chooser.getRight(), chooser.getCentreY()) })
                if (! near (shot.getPixelAt (p.x, p.y), probe))
                    return false;
            return true;
        };
        const auto shot = test::x::captureUntil (editor(), "live-chooser-timer", ringShowsProbe);
        const auto [outside, share] = repaintedOutside (shot, probe, { chooser.expanded (3) });
        if (share > 0.3f)
        {
            ASSERT_NO_FATAL_FAILURE (restorePanel());
            continue;
        }
        EXPECT_TRUE (ringShowsProbe (shot)) << "the chooser's surroundings were never repainted (see live-chooser-timer.png)";
        EXPECT_TRUE (outside.isEmpty()) << "repainted away from the chooser " << chooser.toString() << ", within " << outside.toString();
        // Two pixels around, not three.
        const auto beyond = chooser.expanded (3);
        EXPECT_FALSE (near (shot.getPixelAt (beyond.getX(), beyond.getY()), probe)) << "repainted three pixels out";
        return;
    }
    ADD_FAILURE() << "every look showed the whole window repainted";
}

// The update dot is drawn over the menu button's upper right corner, so the report of
// a newer version repaints the button.
TEST_F (RepaintsOnScreen, TheUpdateDotAppearsWhenAnUpdateIsReported)
{
    const auto& button = editor().menuButton;
    const auto checkDot = [&button] (const juce::Image& shot, juce::Rectangle<int> dot) {
        const auto b = button.getBounds();
        const auto c = shot.getPixelAt (dot.getCentreX(), dot.getCentreY());
        EXPECT_TRUE (c.getGreen() > 200 && c.getGreen() > c.getRed() + 30) << "no green dot at " << dot.getCentre().toString();
        // In the button's upper right quarter.
        EXPECT_TRUE (b.withTrimmedLeft (b.getWidth() / 2).withTrimmedBottom (b.getHeight() / 2).contains (dot.getCentre()))
            << "the dot " << dot.toString() << " is not at the upper right corner of the button " << b.toString();
        EXPECT_LT (dot.getWidth(), b.getWidth() / 3) << "more than a dot changed: " << dot.toString();
    };
    expectRepaint ({ "the update dot", [this] { editor().onUpdateResult ({ "1.2.0", "https://orvane.audio/plugins/talvo-lite" }); },
                     [this] {
                         editor().updateVersion = {};
                         editor().menuButton.repaint();
                     },
                     {}, { button.getBounds() }, checkDot },
                   "live-update-dot");
}
} // namespace

namespace
{
// ---------------------------------------------------------------------------------
// The oscilloscope's own 33 ms refresh

class ScopeOnScreen : public EditorWindow
{
protected:
    // Top and bottom rows of the trace's bright core inside the oscilloscope; -1 when
    // there is none (the faint centre cross and the glow stay well below).
    std::pair<int, int> traceRows (const juce::Image& shot)
    {
        const auto area = editor().scope.getBounds().reduced (3);
        int top = -1, bottom = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = shot.getPixelAt (x, y); c.getGreen() > 170 && c.getGreen() > c.getRed() + 60)
                {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
        return { top, bottom };
    }

    // A flat line through the middle, or a trace spanning at least half the height.
    bool showsFlatLine (const juce::Image& shot)
    {
        const auto [top, bottom] = traceRows (shot);
        const int middle = editor().scope.getBounds().getCentreY();
        return top >= 0 && top >= middle - 3 && bottom <= middle + 2;
    }

    bool showsWave (const juce::Image& shot)
    {
        const auto [top, bottom] = traceRows (shot);
        return top >= 0 && bottom - top >= editor().scope.getHeight() / 2;
    }

    juce::String rowsText (const juce::Image& shot)
    {
        const auto [top, bottom] = traceRows (shot);
        return "the trace's rows " + juce::String (top) + " to " + juce::String (bottom) + " in the oscilloscope's "
             + editor().scope.getBounds().toString();
    }
};

// What the engine plays reaches the screen through nothing but the oscilloscope's
// timer: it takes the ring into its trace and repaints.
TEST_F (ScopeOnScreen, TheTraceFollowsWhatTheEnginePlays)
{
    setPlain ("dust", 0.0f); // its hiss and clicks would never let the line lie flat
    auto shot = test::x::captureUntil (editor(), "live-scope-silent", [this] (const juce::Image& i) { return showsFlatLine (i); });
    ASSERT_TRUE (showsFlatLine (shot)) << "before any sound the oscilloscope shows no flat line: " << rowsText (shot);

    juce::MidiBuffer note;
    note.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
    render (note);
    for (int block = 0; block < 24; ++block)
        render();
    shot = test::x::captureUntil (editor(), "live-scope-playing", [this] (const juce::Image& i) { return showsWave (i); });
    ASSERT_TRUE (showsWave (shot)) << "the note never showed on the oscilloscope: " << rowsText (shot);

    // The engine's reset clears its ring: the line goes flat again.
    processor().synthEngine.resetRequested = true;
    render();
    shot = test::x::captureUntil (editor(), "live-scope-reset", [this] (const juce::Image& i) { return showsFlatLine (i); });
    ASSERT_TRUE (showsFlatLine (shot)) << "the oscilloscope kept showing the note after the reset: " << rowsText (shot);
}

// ---------------------------------------------------------------------------------
// The editor's own wheels under the real pointer

struct WheelCase
{
    const char* name;
    WheelComponent TalvoAudioProcessorEditor::*wheel;
    WheelComponent TalvoAudioProcessorEditor::*otherWheel;
    std::atomic<float> TalvoAudioProcessor::*own;   // what the wheel writes
    std::atomic<float> TalvoAudioProcessor::*other; // the other wheel's value
    std::atomic<float> SynthEngine::*display;       // what the engine used
    bool pitch;                                     // a pitch-bend wheel, else a modulation wheel
    float upwards;                                  // drag, as a share of the wheel's height
    float dragged;                                  // the value that drag gives
    juce::MidiMessage hardware;                     // a hardware wheel's message afterwards
    float followed;                                 // the value the engine then uses
};

std::ostream& operator<< (std::ostream& os, const WheelCase& c) { return os << c.name; }

class WheelsOnScreen : public EditorWindow, public testing::WithParamInterface<WheelCase>
{
protected:
    WheelComponent& wheel (WheelComponent TalvoAudioProcessorEditor::*member) { return editor().*member; }

    // Row of the wheel's position mark (the one bright bar) on the screen, in the
    // wheel's pixels; -1 when none shows.
    // Row of a wheel's position mark (the one bright bar) in a picture, counted from the
    // top of the given area; -1 when none shows.
    static float markRow (const juce::Image& picture, juce::Rectangle<int> area)
    {
        double sum = 0;
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (picture.getPixelAt (area.getCentreX(), y).getBrightness() > 0.6f)
            {
                sum += y - area.getY() + 0.5;
                ++count;
            }
        return count > 0 ? (float) (sum / count) : -1.0f;
    }

    static float markRow (const juce::Image& shot, const WheelComponent& w) { return markRow (shot, w.getBounds()); }

    // Where a wheel of this one's kind and size draws its mark for a value: one made
    // aside, given the value, and painted.
    static float markRowFor (const WheelComponent& w, float value)
    {
        WheelComponent aside (w.kind, nullptr, {});
        aside.setSize (w.getWidth(), w.getHeight());
        aside.shownValue = value;
        return markRow (aside.createComponentSnapshot (aside.getLocalBounds(), true, 1.0f), aside.getLocalBounds());
    }

    static bool markShows (const juce::Image& shot, const WheelComponent& w, float value)
    {
        return std::abs (markRow (shot, w) - markRowFor (w, value)) <= 2.0f;
    }
};

TEST_P (WheelsOnScreen, DraggingWritesTheProcessorsWheelAndTheWheelShowsWhatTheEngineUses)
{
    const auto c = GetParam();
    auto& p = processor();
    auto& w = wheel (c.wheel);
    const auto centre = w.getBounds().getCentre();
    const int dy = juce::roundToInt (c.upwards * (float) w.getHeight());

    ASSERT_TRUE (test::x::movePointer (editor(), centre));
    ASSERT_TRUE (test::x::pressButton());
    ASSERT_TRUE (test::x::movePointer (editor(), centre - juce::Point<int> (0, dy)));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return std::abs ((p.*c.own).load() - c.dragged) < 0.02f; }, test::screenDeadlineMs))
        << "dragging the " << c.name << " wheel left its value of the processor at " << (p.*c.own).load();
    EXPECT_EQ ((p.*c.other).load(), 0.0f) << "the other wheel's value moved";

    render();
    EXPECT_NEAR ((p.synthEngine.*c.display).load(), c.dragged, 0.02f) << "the engine did not use the dragged value";
    ASSERT_TRUE (test::x::releaseButton());
    ASSERT_TRUE (test::x::movePointer (editor(), restingPoint()));
    ASSERT_TRUE (test::runMessageLoopUntil (releaseTaken, test::screenDeadlineMs)) << "the release never arrived";

    if (c.pitch)
    {
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return (p.*c.own).load() == 0.0f; }, test::screenDeadlineMs))
            << "the released pitch wheel never sprang back";
    }
    else
    {
        // The steps in which a released pitch wheel springs back all the way; the
        // modulation wheel, released, stays through them.
        for (int step = 0; step < 40; ++step)
            w.timerCallback();
        EXPECT_NEAR ((p.*c.own).load(), c.dragged, 0.02f) << "the modulation wheel stays where it is left";
    }

    // A hardware wheel moves the idle on-screen one: it shows what the engine uses.
    juce::MidiBuffer midi;
    midi.addEvent (c.hardware, 0);
    render (midi);
    render();
    ASSERT_NEAR ((p.synthEngine.*c.display).load(), c.followed, 0.01f);
    const auto& other = wheel (c.otherWheel);
    const auto shot = test::x::captureUntil (editor(), juce::String ("live-wheel-") + c.name, [&] (const juce::Image& i) {
        return markShows (i, w, c.followed);
    });
    EXPECT_TRUE (markShows (shot, w, c.followed))
        << "the " << c.name << " wheel's mark stands at row " << markRow (shot, w) << ", not at "
        << markRowFor (w, c.followed) << " where the wheel draws the engine's " << c.followed;
    // Pushed up, the mark stands above where it rests.
    EXPECT_LT (markRow (shot, w), markRowFor (w, 0.0f) - 0.1f * (float) w.getHeight()) << "the mark did not rise";
    EXPECT_TRUE (markShows (shot, other, 0.0f)) << "the other wheel's mark moved: it stands at row " << markRow (shot, other);
}

INSTANTIATE_TEST_SUITE_P (
    PitchAndModulation, WheelsOnScreen,
    testing::Values (WheelCase { "pitch", &TalvoAudioProcessorEditor::pitchWheel, &TalvoAudioProcessorEditor::modWheel,
                                 &TalvoAudioProcessor::guiPitchWheel, &TalvoAudioProcessor::guiModWheel,
                                 &SynthEngine::displayPitchWheel, true, 0.175f, 0.5f,
                                 juce::MidiMessage::pitchWheel (1, 8192 + 6144), 0.75f },
                     WheelCase { "modulation", &TalvoAudioProcessorEditor::modWheel, &TalvoAudioProcessorEditor::pitchWheel,
                                 &TalvoAudioProcessor::guiModWheel, &TalvoAudioProcessor::guiPitchWheel,
                                 &SynthEngine::displayModWheel, false, 0.35f, 0.5f,
                                 juce::MidiMessage::controllerEvent (1, 1, 32), 0.5f + 32.0f / 127.0f }),
    [] (const testing::TestParamInfo<WheelCase>& wheel) { return std::string (wheel.param.name); });

// ---------------------------------------------------------------------------------
// The menu button under a real click

class MenuButtonOnScreen : public EditorWindow
{
protected:
    // The popup menu's own desktop window, once it is on the screen.
    juce::Component* menuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c != &editor() && c->getName() == "menu" && c->isVisible())
                return c;
        return nullptr;
    }

    // The menu's rows as a screen reader reads them out, separators left out.
    static juce::StringArray rowsOf (juce::Component& menu)
    {
        juce::StringArray rows;
        for (auto* row : menu.getChildren())
            if (auto* handler = row->getAccessibilityHandler(); handler != nullptr && handler->getTitle().isNotEmpty())
                rows.add (handler->getTitle());
        return rows;
    }

    static juce::Component* rowNamed (juce::Component& menu, const juce::String& title)
    {
        for (auto* row : menu.getChildren())
            if (auto* handler = row->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == title)
                return row;
        return nullptr;
    }
};

TEST_F (MenuButtonOnScreen, AClickOpensTheMainMenuBelowTheButtonAndItsAboutEntryWorks)
{
    ASSERT_TRUE (test::x::clickAt (editor(), editor().menuButton.getBounds().getCentre()));
    juce::Component* menu = nullptr;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return (menu = menuWindow()) != nullptr && test::x::isViewable (*menu); },
                                            test::screenDeadlineMs))
        << (menu == nullptr ? "clicking the menu button opened no menu" : "the menu never showed on the screen");
    // The framework's menu takes no release sooner than 250 ms after it opened (it was
    // opened before this), so a press on an entry is held until the menu takes one.
    const auto menuOpenBy = juce::Time::getMillisecondCounter();
    const auto menuTakesReleases = [menuOpenBy] { return juce::Time::getMillisecondCounter() > menuOpenBy + 300; };

    EXPECT_EQ (rowsOf (*menu).joinIntoString (", "), juce::String ("User presets, About TalvoLite"));
    const auto button = editor().menuButton.getScreenBounds(), where = menu->getScreenBounds();
    EXPECT_NEAR (where.getY(), button.getBottom(), 12) << "the menu hangs below the button: " << where.toString();
    EXPECT_TRUE (where.getHorizontalRange().intersects (button.getHorizontalRange())) << where.toString();
    EXPECT_GE (where.getWidth(), 220);

    test::x::captureWhenPainted (*menu, "live-main-menu");

    // Chosen with the pointer, its About entry opens the box.
    auto* about = rowNamed (*menu, "About TalvoLite");
    ASSERT_NE (about, nullptr);
    ASSERT_TRUE (test::x::clickAt (*menu, about->getBounds().getCentre(), menuTakesReleases));
    EXPECT_TRUE (test::runMessageLoopUntil (
        [&] { return editor().aboutWindow != nullptr && test::x::isViewable (*editor().aboutWindow); },
        test::screenDeadlineMs))
        << "choosing About TalvoLite opened no box";
    EXPECT_EQ (menuWindow(), nullptr) << "the menu closed";
    if (editor().aboutWindow != nullptr)
        test::x::captureWhenPainted (*editor().aboutWindow, "live-about-box");
}
} // namespace

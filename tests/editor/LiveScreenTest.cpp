// The editor as a window on the X display, checked by what the server shows: the
// marks that change while the editor is open (SYNC lamps, PREV and NEXT LEDs), the
// chooser's and the oscilloscope's timed refreshes, the wheels under the real pointer
// and the menu button under a real click. A component snapshot paints everything
// afresh and so cannot tell whether a change was ever sent to the screen; the window
// read back from the server can.
#include "EditorFixture.h"
#include "XScreen.h"

#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
constexpr float designWidth = 1792.0f;

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 12) { return distance (a, b) <= tolerance; }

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
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return test::x::isViewable (editor()); }, 5000))
            << "the editor's window was never mapped";
        test::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 2000);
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
        test::pumpMessages (50);
    }

    TalvoAudioProcessor& processor() { return *fixture.processor; }
    TalvoAudioProcessorEditor& editor() { return *fixture.editor; }

    float scale() { return (float) editor().getWidth() / designWidth; }
    juce::Point<int> atDesign (float x, float y) { return { juce::roundToInt (x * scale()), juce::roundToInt (y * scale()) }; }
    juce::Colour pixel (const juce::Image& image, float x, float y)
    {
        const auto at = atDesign (x, y);
        return image.getPixelAt (at.x, at.y);
    }
    juce::Point<int> restingPoint() { return atDesign (1600, 700); }

    void setPlain (const char* id, float value)
    {
        auto* parameter = processor().parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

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
    // The square a mark's repaint covers: centre and half side in design units, scaled,
    // grown to whole pixels.
    juce::Rectangle<int> squareAround (float cx, float cy, float half)
    {
        const float s = scale();
        return juce::Rectangle<float> (s * cx - s * half, s * cy - s * half, 2.0f * s * half, 2.0f * s * half)
            .getSmallestIntegerContainer();
    }

    // Swaps the pre-rendered panel for a plain colour without repainting. From here on
    // a pixel shows that colour exactly when the editor has repainted it, so a capture
    // maps out what a change sent to the screen.
    void paintPanelWith (juce::Colour probe)
    {
        juce::Image plain (juce::Image::RGB, editor().getWidth(), editor().getHeight(), false);
        juce::Graphics (plain).fillAll (probe);
        editor().panelImage = plain;
    }

    struct Change
    {
        juce::String what;
        std::function<void()> make, undo;
        std::function<bool (const juce::Image&)> shows, showsUndone; // the change, and its undoing, on the screen
        juce::Rectangle<int> area;                                   // what the change repaints
        std::vector<juce::Rectangle<int>> ownPaint;                  // what else repaints or draws over it: the
                                                                     // controls that repaint themselves for the
                                                                     // same change, a mark over a corner
    };

    // Makes the change over a probe-coloured panel and checks that the screen shows it
    // and that exactly its area was repainted: the area's corners (inside by a pixel)
    // show the probe, and nothing within ten pixels around it does, apart from what
    // paints there for reasons of its own.
    //
    // Now and then the framework repaints the whole window of its own accord (within
    // a second of the window opening, for one). That would show any change whatever
    // the code under test does, so a look in which a far-off pixel shows the probe
    // proves nothing: the change is undone and looked at again.
    void expectRepaint (const Change& c, const juce::String& shotName)
    {
        const juce::Colour probes[] = { juce::Colours::magenta, juce::Colours::cyan, juce::Colours::yellow };
        for (const auto probe : probes)
        {
            currentProbe = probe;
            paintPanelWith (probe);
            c.make();
            const auto shot = test::x::captureUntil (editor(), shotName, c.shows);
            if (near (pixel (shot, 503, 38), probe)) // in the LITE badge, which nothing near repaints
            {
                editor().refreshControls();
                c.undo();
                test::x::captureUntil (editor(), shotName + "-undone", [&] (const juce::Image& image) {
                    return near (pixel (image, 503, 38), Palette::beigeText) && c.showsUndone (image);
                });
                continue;
            }

            if (c.shows (shot))
                checkArea (shot, probe, c);
            else
                ADD_FAILURE() << "the screen never showed " << c.what << " (see " << shotName << ".png)";
            return;
        }
        ADD_FAILURE() << c.what << ": every look was spoilt by a repaint of the whole window";
    }

    // The colour the panel is painted with during the current look.
    juce::Colour currentProbe;

    void checkArea (const juce::Image& shot, juce::Colour probe, const Change& c)
    {
        const auto inOwnBounds = [&] (juce::Point<int> p) {
            for (const auto& r : c.ownPaint)
                if (r.contains (p))
                    return true;
            return false;
        };

        const auto inner = c.area.reduced (1);
        for (const auto corner : { inner.getTopLeft(), inner.getTopRight() - juce::Point<int> (1, 0),
                                   inner.getBottomLeft() - juce::Point<int> (0, 1), inner.getBottomRight() - juce::Point<int> (1, 1) })
        {
            if (! inOwnBounds (corner))
            {
                EXPECT_TRUE (near (shot.getPixelAt (corner.x, corner.y), probe))
                    << c.what << ": the corner " << corner.toString() << " of " << c.area.toString() << " was not repainted";
            }
        }

        juce::RectangleList<int> strays;
        const auto allowed = c.area.expanded (1);
        const auto around = c.area.expanded (10);
        for (int y = around.getY(); y < around.getBottom(); ++y)
            for (int x = around.getX(); x < around.getRight(); ++x)
                if (! allowed.contains (x, y) && ! inOwnBounds ({ x, y }) && near (shot.getPixelAt (x, y), probe))
                    strays.add ({ x, y, 1, 1 });
        EXPECT_TRUE (strays.isEmpty()) << c.what << ": repainted outside " << c.area.toString() << ", within "
                                       << strays.getBounds().toString();
    }
};

struct Mark
{
    const char* name;
    float x, y, radius; // design units
    float half;         // half side of its repaint square, design units
    juce::Colour unlit;
    bool red;           // an LED of a push button (red) or a tempo lamp (green)
};

const Mark arpLamp { "the arpeggiator's SYNC lamp", 780, 160, 6.5f, 6.5f * 2.4f, juce::Colour (0xFF1D3A24), false };
const Mark echoLamp { "the echo's SYNC lamp", 1034, 520, 6.5f, 6.5f * 2.4f, juce::Colour (0xFF1D3A24), false };
const Mark prevLed { "the PREV LED", 1592, 237, 5.0f, 5.0f * 3.0f, juce::Colour (0xFF6E1A14), true };
const Mark nextLed { "the NEXT LED", 1676, 237, 5.0f, 5.0f * 3.0f, juce::Colour (0xFF6E1A14), true };

class MarksOnScreen : public RepaintsOnScreen
{
protected:
    // Lit or dark at the mark's centre and half way to its rim in four directions,
    // where the mark is drawn whatever lies under it.
    bool shows (const juce::Image& shot, const Mark& m, bool lit)
    {
        const float s = scale(), r = 0.5f * m.radius * s;
        const juce::Point<float> centre (m.x * s, m.y * s);
        for (const auto offset : { juce::Point<float>(), juce::Point<float> (r, 0), juce::Point<float> (-r, 0),
                                   juce::Point<float> (0, r), juce::Point<float> (0, -r) })
        {
            const auto p = (centre + offset).toInt();
            const auto colour = shot.getPixelAt (p.x, p.y);
            const bool isLit = m.red ? colour.getRed() > 200 : colour.getGreen() > 200;
            if (lit != isLit || (! lit && ! near (colour, m.unlit, 40)))
                return false;
        }
        return true;
    }

    Change lighting (const Mark& m, bool lit, std::function<void()> make, std::function<void()> undo,
                     const juce::Component& selfPainting)
    {
        return { juce::String (m.name) + (lit ? " lit" : " dark"),
                 std::move (make),
                 std::move (undo),
                 [this, &m, lit] (const juce::Image& shot) { return shows (shot, m, lit); },
                 [this, &m, lit] (const juce::Image& shot) { return shows (shot, m, ! lit); },
                 squareAround (m.x, m.y, m.half),
                 { selfPainting.getBounds() } };
    }
};

// As the host's automation moves a tempo: off SYNC, the lamp goes dark; back at SYNC
// (39), it lights.
TEST_F (MarksOnScreen, SyncLampsFollowTheirTempoAndRepaintOnlyTheirSquare)
{
    const struct
    {
        const Mark& lamp;
        const char* parameter;
        const juce::Slider& knob; // repaints itself as it turns
    } cases[] = { { arpLamp, "arptempo", editor().arpTempoKnob }, { echoLamp, "echotempo", editor().echoTempoKnob } };

    for (const auto& c : cases)
    {
        const auto to = [this, &c] (float bpm) { return [this, &c, bpm] { setPlain (c.parameter, bpm); }; };
        expectRepaint (lighting (c.lamp, false, to (120.0f), to (39.0f), c.knob), juce::String ("live-") + c.parameter + "-off");
        expectRepaint (lighting (c.lamp, true, to (39.0f), to (120.0f), c.knob), juce::String ("live-") + c.parameter + "-sync");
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
        const Mark& other;
        const PanelButton& button; // repaints itself as it is pressed
    } cases[] = { { prevLed, nextLed, editor().prevButton }, { nextLed, prevLed, editor().nextButton } };

    const int sound = processor().currentSoundIndex();
    for (const auto& c : cases)
    {
        const auto onButton = [this, &c] { ASSERT_TRUE (test::x::movePointer (editor(), c.button.getBounds().getCentre())); };
        const auto offButton = [this] { ASSERT_TRUE (test::x::movePointer (editor(), restingPoint())); };
        const juce::String name = juce::String ("live-") + c.button.getName();

        expectRepaint (lighting (
                           c.led, true, [&] { onButton(); test::x::pressButton(); }, [&] { offButton(); test::x::releaseButton(); },
                           c.button),
                       name + "-held");
        EXPECT_TRUE (shows (test::x::capture (editor()), c.other, false)) << c.other.name << " stays dark";

        expectRepaint (lighting (c.led, false, offButton, onButton, c.button), name + "-slid-off");
        test::x::releaseButton();
    }
    test::pumpMessages (100);
    EXPECT_EQ (processor().currentSoundIndex(), sound) << "a press slid off its button steps nowhere";
}

// Every 250 ms the editor repaints the sound chooser's bounds and two pixels around.
TEST_F (RepaintsOnScreen, TheEditorsTimerRepaintsAroundTheSoundChooser)
{
    const float s = scale();
    const juce::Rectangle<int> chooser (juce::roundToInt (913 * s), juce::roundToInt (174 * s), juce::roundToInt (258 * s),
                                        juce::roundToInt (101 * s)); // design rectangle (913, 174, 258, 101)
    const auto area = chooser.expanded (2);
    const auto cornersRepainted = [this, area] (const juce::Image& shot) {
        const auto inner = area.reduced (1);
        return near (shot.getPixelAt (inner.getX(), inner.getY()), currentProbe)
            && near (shot.getPixelAt (inner.getRight() - 1, inner.getBottom() - 1), currentProbe);
    };
    expectRepaint ({ "the sound chooser's surroundings repainted", [] {}, [] {}, cornersRepainted,
                     [] (const juce::Image&) { return true; }, area, {} },
                   "live-chooser-timer");
}

// The update dot is drawn over the menu button's upper right corner, so the report of
// a newer version repaints the button.
TEST_F (RepaintsOnScreen, TheUpdateDotAppearsWhenAnUpdateIsReported)
{
    const auto button = editor().menuButton.getBounds();
    const float m = 3.2f * scale();
    const auto dot = juce::Point<float> ((float) button.getRight() - 1.6f * m, (float) button.getY() + 1.6f * m).toInt();
    const auto dotLit = [dot] (const juce::Image& shot) {
        const auto c = shot.getPixelAt (dot.x, dot.y);
        return c.getGreen() > 230 && c.getGreen() > c.getRed() + 30;
    };
    expectRepaint ({ "the update dot", [this] { editor().onUpdateResult ({ "1.2.0", "https://orvane.audio/plugins/talvo-lite" }); },
                     [this] {
                         editor().updateVersion = {};
                         editor().menuButton.repaint();
                     },
                     dotLit, [dotLit] (const juce::Image& shot) { return ! dotLit (shot); }, button,
                     { juce::Rectangle<int> (dot, dot).expanded (juce::roundToInt (m) + 2) } },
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
    float markRow (const juce::Image& shot, const WheelComponent& w)
    {
        const auto b = w.getBounds();
        double sum = 0;
        int count = 0;
        for (int y = b.getY(); y < b.getBottom(); ++y)
            if (shot.getPixelAt (b.getCentreX(), y).getBrightness() > 0.6f)
            {
                sum += y - b.getY() + 0.5;
                ++count;
            }
        return count > 0 ? (float) (sum / count) : -1.0f;
    }

    // Where the mark stands for a value: the body runs from 0.32 s to H - 0.32 s (s the
    // slot's width, 0.76 W); the mark rises with the value.
    static float markRowFor (const WheelComponent& w, bool pitch, float value)
    {
        const float slot = 0.76f * (float) w.getWidth(), top = 0.32f * slot, height = (float) w.getHeight() - 0.64f * slot;
        const float u = juce::jlimit (0.06f, 0.94f, pitch ? 0.5f - 0.5f * value : 1.0f - value);
        return top + height * u;
    }

    bool markShows (const juce::Image& shot, const WheelComponent& w, bool pitch, float value)
    {
        return std::abs (markRow (shot, w) - markRowFor (w, pitch, value)) <= 2.0f;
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
    test::pumpMessages (50);
    ASSERT_TRUE (test::x::pressButton());
    ASSERT_TRUE (test::x::movePointer (editor(), centre - juce::Point<int> (0, dy)));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return std::abs ((p.*c.own).load() - c.dragged) < 0.02f; }, 3000))
        << "dragging the " << c.name << " wheel left its value of the processor at " << (p.*c.own).load();
    EXPECT_EQ ((p.*c.other).load(), 0.0f) << "the other wheel's value moved";

    render();
    EXPECT_NEAR ((p.synthEngine.*c.display).load(), c.dragged, 0.02f) << "the engine did not use the dragged value";
    ASSERT_TRUE (test::x::releaseButton());
    test::x::movePointer (editor(), restingPoint());

    if (c.pitch)
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return (p.*c.own).load() == 0.0f; }, 3000))
            << "the released pitch wheel never sprang back";
    else
    {
        test::pumpMessages (200);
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
        return markShows (i, w, c.pitch, c.followed);
    });
    EXPECT_TRUE (markShows (shot, w, c.pitch, c.followed))
        << "the " << c.name << " wheel's mark stands at row " << markRow (shot, w) << ", not at "
        << markRowFor (w, c.pitch, c.followed) << " for the engine's " << c.followed;
    EXPECT_TRUE (markShows (shot, other, ! c.pitch, 0.0f)) << "the other wheel's mark moved";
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
    test::runMessageLoopUntil ([&] { return (menu = menuWindow()) != nullptr && test::x::isViewable (*menu); }, 5000);
    ASSERT_NE (menu, nullptr) << "clicking the menu button opened no menu";

    EXPECT_EQ (rowsOf (*menu).joinIntoString (", "), juce::String ("User presets, About TalvoLite"));
    const auto button = editor().menuButton.getScreenBounds(), where = menu->getScreenBounds();
    EXPECT_NEAR (where.getY(), button.getBottom(), 12) << "the menu hangs below the button: " << where.toString();
    EXPECT_TRUE (where.getHorizontalRange().intersects (button.getHorizontalRange())) << where.toString();
    EXPECT_GE (where.getWidth(), 220);

    test::x::captureWhenPainted (*menu, "live-main-menu");

    // Chosen with the pointer, its About entry opens the box.
    auto* about = rowNamed (*menu, "About TalvoLite");
    ASSERT_NE (about, nullptr);
    ASSERT_TRUE (test::x::clickAt (*menu, about->getBounds().getCentre()));
    EXPECT_TRUE (test::runMessageLoopUntil (
        [&] { return editor().aboutWindow != nullptr && test::x::isViewable (*editor().aboutWindow); }, 5000))
        << "choosing About TalvoLite opened no box";
    EXPECT_EQ (menuWindow(), nullptr) << "the menu closed";
    if (editor().aboutWindow != nullptr)
        test::x::captureWhenPainted (*editor().aboutWindow, "live-about-box");
}
} // namespace

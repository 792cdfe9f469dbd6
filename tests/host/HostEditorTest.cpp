// The plug-in's own view as a DAW drives it: opened from the built TalvoLite.vst3 into
// a desktop window, sized from the saved state, opened and closed many times, and
// clicked with real pointer events on the X display. What the display shows is
// captured at the X level (the view is a child window of another X client, the
// plug-in, so only the server's picture of the screen is the truthful one).
#include "PluginHost.h"
#include "../support/RunTool.h"

#include "../../engine/Sound.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

// Under AddressSanitizer; the build says so where this file is not instrumented itself
// but runs on the sanitizer's allocator beside an instrumented plug-in.
#if ! defined(TALVO_ASAN)
 #if defined(__SANITIZE_ADDRESS__)
  #define TALVO_ASAN 1
 #elif defined(__has_feature)
  #if __has_feature(address_sanitizer)
   #define TALVO_ASAN 1
  #endif
 #endif
#endif

namespace
{
// ---------------------------------------------------------------------------------
// Outside tools: the X utilities that see the display as the server does.

using test::runTool;

bool toolExists (const juce::String& name)
{
    return runTool ({ "sh", "-c", "command -v " + name }).exitCode == 0;
}

// A window manager announces itself on the root window. Without one, the framework's
// X11 code aborts when a host embeds a plug-in view.
bool windowManagerRunning()
{
    const auto r = runTool ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" });
    return r.exitCode == 0 && r.output.contains ("window id");
}

// Screen rectangle of an X window, as the server has it.
std::optional<juce::Rectangle<int>> xWindowBounds (unsigned long window)
{
    const auto r = runTool ({ "xwininfo", "-id", juce::String (window) });
    if (r.exitCode != 0)
        return std::nullopt;
    const auto field = [&r] (const char* name)
    {
        return r.output.fromFirstOccurrenceOf (name, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue();
    };
    return juce::Rectangle<int> (field ("Absolute upper-left X:"), field ("Absolute upper-left Y:"), field ("Width:"),
                                 field ("Height:"));
}

std::vector<unsigned long> xChildWindows (unsigned long window)
{
    std::vector<unsigned long> found;
    const auto r = runTool ({ "xwininfo", "-children", "-id", juce::String (window) });
    const auto listing = r.output.fromFirstOccurrenceOf ("child", false, false).fromFirstOccurrenceOf ("\n", false, false);
    for (const auto& line : juce::StringArray::fromLines (listing))
    {
        const auto token = line.trim().upToFirstOccurrenceOf (" ", false, false);
        if (token.startsWith ("0x"))
            found.push_back ((unsigned long) token.substring (2).getHexValue64());
    }
    return found;
}

// Every window on the display, however deep.
int xWindowCount()
{
    const auto r = runTool ({ "xwininfo", "-root", "-tree" });
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (r.output))
        if (line.trim().startsWith ("0x"))
            ++count;
    return count;
}

juce::File screenshotFolder()
{
    juce::File folder (TALVO_SCREENSHOT_DIR);
    folder.createDirectory();
    return folder;
}

// The display's pixels in a screen rectangle, saved as a PNG under the screenshot folder.
juce::Image captureScreen (juce::Rectangle<int> area, const juce::String& name)
{
    const auto file = screenshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    const auto geometry = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                        + juce::String (area.getX()) + "+" + juce::String (area.getY());
    const auto r = runTool ({ "import", "-silent", "-window", "root", "-crop", geometry, "+repage",
                              file.getFullPathName() });
    if (r.exitCode != 0)
    {
        ADD_FAILURE() << "screen capture failed: " << r.output;
        return {};
    }
    return juce::ImageFileFormat::loadFrom (file);
}

// ---------------------------------------------------------------------------------
// What the panel draws, in design units of the 1792-wide grid.

constexpr float designWidth = 1792.0f;
const juce::Colour badgeBeige { 0xFFE8DCC0 };

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Share of the "LITE" badge's inner pixels (the badge inset by a fifth, lettering
// included) that show the badge's beige.
float badgeShare (const juce::Image& view)
{
    if (! view.isValid())
        return 0.0f;
    const float s = (float) view.getWidth() / designWidth;
    const auto inner = juce::Rectangle<float> (498.0f * s, 34.0f * s, 74.0f * s, 34.0f * s).reduced (74.0f * s * 0.2f, 34.0f * s * 0.2f).toNearestInt();
    int beige = 0, all = 0;
    for (int y = inner.getY(); y < inner.getBottom(); ++y)
        for (int x = inner.getX(); x < inner.getRight(); ++x, ++all)
            beige += near (view.getPixelAt (x, y), badgeBeige, 12) ? 1 : 0;
    return all > 0 ? (float) beige / (float) all : 0.0f;
}

// Share of the view that is not black: the panel picture covers nearly all of it.
float litShare (const juce::Image& view)
{
    if (! view.isValid())
        return 0.0f;
    int lit = 0, all = 0;
    for (int y = 0; y < view.getHeight(); y += 4)
        for (int x = 0; x < view.getWidth(); x += 4, ++all)
            lit += view.getPixelAt (x, y).getBrightness() > 0.08f ? 1 : 0;
    return (float) lit / (float) all;
}

// ---------------------------------------------------------------------------------
// The host's side.

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// The deadline is ample on two busy cores under sanitizers; a wait that succeeds ends
// as soon as its condition holds.
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (20);
    }
    return true;
}

void setStoredWidth (juce::AudioPluginInstance& plugin, const juce::var& width)
{
    auto tree = host::pluginTree (plugin);
    ASSERT_TRUE (tree.isValid());
    tree.setProperty ("editorW", width, nullptr);
    ASSERT_TRUE (host::setPluginTree (plugin, tree));
    ASSERT_EQ (host::pluginTree (plugin).getProperty ("editorW"), width);
}

// A DAW's plug-in window: a top-level desktop window whose content is the view the
// plug-in makes, kept above everything else so pointer events reach it.
class ViewWindow : public juce::DocumentWindow
{
public:
    explicit ViewWindow (juce::AudioPluginInstance& plugin)
        : juce::DocumentWindow ("TalvoLite view", juce::Colours::darkgrey, 0, true)
    {
        setUsingNativeTitleBar (true);
        if (auto* editor = plugin.createEditorIfNeeded())
            setContentOwned (editor, true);
        setTopLeftPosition (60, 60);
        setAlwaysOnTop (true);
        setVisible (true);
    }

    juce::Component* view() const { return getContentComponent(); }

    // The plug-in's own X window inside the host's embedding window.
    std::optional<unsigned long> pluginXWindow() const
    {
        if (auto* v = view())
            for (auto* child : v->getChildren())
                if (auto* embed = dynamic_cast<juce::XEmbedComponent*> (child))
                {
                    const auto children = xChildWindows (embed->getHostWindowID());
                    if (! children.empty())
                        return children.front();
                }
        return std::nullopt;
    }

    // Where the plug-in's X window is on the screen, once it is mapped at the size wanted.
    std::optional<juce::Rectangle<int>> waitForView (int width, int height)
    {
        std::optional<juce::Rectangle<int>> bounds;
        pumpUntil ([&]
                   {
                       if (const auto id = pluginXWindow())
                           bounds = xWindowBounds (*id);
                       return bounds && bounds->getWidth() == width && bounds->getHeight() == height;
                   });
        return bounds;
    }

    void closeButtonPressed() override {}
};

// Captures the view until the panel shows (painting is asynchronous), saves it and
// returns the last capture.
juce::Image captureView (juce::Rectangle<int> screenArea, const juce::String& name)
{
    juce::Image shot;
    pumpUntil ([&]
               {
                   shot = captureScreen (screenArea, name);
                   return badgeShare (shot) > 0.5f;
               });
    return shot;
}

int viewHeightFor (int width) { return juce::roundToInt (width * 680.0 / 1100.0); }

class HostedView : public testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_FAIL() << "no X display: run the view tests through scripts/with-display.sh";
        for (const auto* tool : { "xprop", "xwininfo", "xdotool", "import" })
            if (! toolExists (tool))
                GTEST_FAIL() << tool << " is missing (scripts/install-deps.sh installs it)";
        if (! windowManagerRunning())
            GTEST_FAIL() << "no window manager on display " << juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})
                         << ": a plug-in view cannot be embedded without one; run the view tests through "
                            "scripts/with-display.sh";
        session = std::make_unique<host::Session>();
        ASSERT_TRUE (session->loaded());
    }

    void TearDown() override
    {
        window.reset();
        pump (50);
        session.reset();
    }

    juce::AudioPluginInstance& plugin() { return session->instance(); }

    std::optional<juce::Rectangle<int>> open (int expectedWidth)
    {
        window = std::make_unique<ViewWindow> (plugin());
        return window->waitForView (expectedWidth, viewHeightFor (expectedWidth));
    }

    void close()
    {
        window.reset();
        pump (50);
    }

    std::unique_ptr<host::Session> session;
    std::unique_ptr<ViewWindow> window;
};

// ---------------------------------------------------------------------------------
// Size and the stored width

TEST_F (HostedView, OpensAtTheStoredWidthLimitedAndStoresTheLimitedWidthOnClose)
{
    const struct
    {
        const char* label;
        juce::var stored; // void: a fresh instance's state
        int width;
    } cases[] = {
        { "fresh", {}, 1100 },
        { "stored 1500", 1500, 1500 },
        { "stored 3000", 3000, 2200 },
        { "stored 500", 500, 880 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        session = std::make_unique<host::Session>();
        ASSERT_TRUE (session->loaded());
        if (! c.stored.isVoid())
            setStoredWidth (plugin(), c.stored);

        const auto bounds = open (c.width);
        ASSERT_TRUE (bounds.has_value()) << "the plug-in's window never appeared";
        EXPECT_EQ (bounds->getWidth(), c.width);
        EXPECT_EQ (bounds->getHeight(), viewHeightFor (c.width));
        EXPECT_EQ (window->view()->getWidth(), c.width) << "the host's view follows the plug-in's size";

        const auto shot = captureView (*bounds, "host-view-" + juce::String (c.width));
        EXPECT_GT (badgeShare (shot), 0.5f) << "the LITE badge is where the panel draws it";
        EXPECT_GT (litShare (shot), 0.8f) << "the panel picture fills the view";

        close();
        EXPECT_EQ ((int) host::pluginTree (plugin()).getProperty ("editorW"), c.width);
    }
}

TEST_F (HostedView, AViewTheHostResizedReopensAtItsNewWidth)
{
    ASSERT_TRUE (open (1100).has_value());
    window->view()->setSize (1500, viewHeightFor (1500));
    EXPECT_TRUE (window->waitForView (1500, viewHeightFor (1500)).has_value());
    close();
    EXPECT_EQ ((int) host::pluginTree (plugin()).getProperty ("editorW"), 1500);

    const auto bounds = open (1500);
    ASSERT_TRUE (bounds.has_value());
    EXPECT_EQ (bounds->getWidth(), 1500);
}

// Two threads that keep busy, while they live, the two cores the message thread is
// then held to: the host's and the plug-in's work on the message thread competes for
// the processor as on a loaded machine.
class BusyCores
{
public:
    BusyCores()
    {
        CPU_ZERO (&saved);
        if (pthread_getaffinity_np (pthread_self(), sizeof (saved), &saved) == 0)
        {
            cpu_set_t two;
            CPU_ZERO (&two);
            for (size_t cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
                if (CPU_ISSET (cpu, &saved))
                {
                    CPU_SET (cpu, &two);
                    ++taken;
                }
            restore = pthread_setaffinity_np (pthread_self(), sizeof (two), &two) == 0;
        }
        // Started after the message thread was held: they inherit its two cores.
        for (int i = 0; i < 2; ++i)
            spinners.emplace_back ([this]
                                   {
                                       while (running.load (std::memory_order_relaxed))
                                           ;
                                   });
    }

    ~BusyCores()
    {
        running = false;
        for (auto& spinner : spinners)
            spinner.join();
        if (restore)
            pthread_setaffinity_np (pthread_self(), sizeof (saved), &saved);
    }

private:
    std::atomic<bool> running { true };
    std::vector<std::thread> spinners;
    cpu_set_t saved;
    bool restore = false;
};

// Every size the host's view component takes, for the failure message.
struct SizeLog : juce::ComponentListener
{
    void componentMovedOrResized (juce::Component& c, bool, bool wasResized) override
    {
        if (wasResized)
            sizes.add (juce::String (c.getWidth()) + "x" + juce::String (c.getHeight()));
    }

    juce::StringArray sizes;
};

TEST_F (HostedView, EveryOpeningOnBusyCoresKeepsTheStoredWidth)
{
    const struct
    {
        const char* label;
        juce::var stored; // void: a fresh instance's state
        int width;
    } cases[] = {
        { "fresh", {}, 1100 },
        { "stored 1500", 1500, 1500 },
    };

    BusyCores load;
    for (int opening = 0; opening < 10; ++opening)
    {
        const auto& c = cases[opening % 2];
        const int height = viewHeightFor (c.width);
        SCOPED_TRACE (juce::String (c.label) + ", opening " + juce::String (opening + 1));
        session = std::make_unique<host::Session>();
        ASSERT_TRUE (session->loaded());
        if (! c.stored.isVoid())
            setStoredWidth (plugin(), c.stored);

        window = std::make_unique<ViewWindow> (plugin());
        SizeLog hostSizes;
        window->view()->addComponentListener (&hostSizes);
        const auto mapped = window->waitForView (c.width, height);
        ASSERT_TRUE (mapped.has_value()) << "the plug-in's window never appeared";
        // The opening is over once the panel shows on the screen.
        captureView (*mapped, "host-view-busy-cores");

        const auto id = window->pluginXWindow();
        const auto shown = id ? xWindowBounds (*id) : std::nullopt;
        ASSERT_TRUE (shown.has_value());
        const auto sizesSeen = "sizes the host's view took after it was made: "
                             + (hostSizes.sizes.isEmpty() ? juce::String ("none") : hostSizes.sizes.joinIntoString (", "));
        EXPECT_EQ (shown->getWidth(), c.width) << sizesSeen;
        EXPECT_EQ (shown->getHeight(), height) << sizesSeen;
        EXPECT_EQ (window->view()->getWidth(), c.width) << sizesSeen;
        EXPECT_EQ (window->view()->getHeight(), height) << sizesSeen;
        EXPECT_EQ ((int) host::pluginTree (plugin()).getProperty ("editorW"), c.width) << sizesSeen;

        window->view()->removeComponentListener (&hostSizes);
        close();
        EXPECT_EQ ((int) host::pluginTree (plugin()).getProperty ("editorW"), c.width) << "after closing";
    }
}

// ---------------------------------------------------------------------------------
// Opening and closing

TEST_F (HostedView, OpeningAndClosingTwentyTimesLeavesNothingBehind)
{
    const auto rss = []
    {
        long pages = 0, resident = 0;
        if (auto* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            std::fclose (f);
        }
        return (double) resident * 4096.0 / (1024.0 * 1024.0);
    };

    // One round first: the framework's caches and the plug-in's shared objects stay.
    ASSERT_TRUE (open (1100).has_value());
    close();
    const int windowsBefore = xWindowCount();
    const int desktopBefore = juce::Desktop::getInstance().getNumComponents();
    const double memoryBefore = rss();

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (open (1100).has_value());
        ASSERT_NE (plugin().getActiveEditor(), nullptr);
        close();
        ASSERT_EQ (plugin().getActiveEditor(), nullptr);
    }

    EXPECT_TRUE (pumpUntil ([&] { return xWindowCount() <= windowsBefore; }))
        << "X windows: " << xWindowCount() << " now, " << windowsBefore << " before";
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore);
    const double grownMB = rss() - memoryBefore;
    RecordProperty ("residentGrowthMB", juce::String (grownMB, 1).toStdString());
   #ifndef TALVO_ASAN // the sanitizer keeps freed memory in quarantine; it checks leaks itself
    EXPECT_LT (grownMB, 30.0) << "MB grown over 20 rounds";
   #endif

    // The instance still works after all that.
    const auto out = session->render (session->samples (0.3), { { 0, host::noteOn (60) } });
    EXPECT_TRUE (host::allFinite (out));
    EXPECT_GT (host::peak (out), 1.0e-3f);
}

// ---------------------------------------------------------------------------------
// PREV and NEXT under the real pointer

const char* const knobNames[vw::numKnobs] = { "Color", "Tone",   "Reso",  "Attack", "Release", "Glide",
                                              "Vibrato", "Strum", "Crush", "Tape",   "Chorus",  "Dust",
                                              "Echo",  "Haze",   "Width", "Level" };

// Gestures and value changes as the host receives them.
struct HostEdits : juce::AudioProcessorParameter::Listener
{
    struct Gesture
    {
        juce::String name;
        bool starting;
    };

    explicit HostEdits (std::vector<juce::AudioProcessorParameter*> watchedIn) : watched (std::move (watchedIn))
    {
        for (auto* p : watched)
            p->addListener (this);
    }

    ~HostEdits() override
    {
        for (auto* p : watched)
            p->removeListener (this);
    }

    void parameterValueChanged (int, float) override {}

    void parameterGestureChanged (int index, bool starting) override
    {
        for (auto* p : watched)
            if (p->getParameterIndex() == index)
                gestures.push_back ({ p->getName (100), starting });
    }

    std::vector<juce::AudioProcessorParameter*> watched;
    std::vector<Gesture> gestures;
};

class HostedViewClicks : public HostedView
{
protected:
    void SetUp() override
    {
        HostedView::SetUp();
        if (HasFatalFailure())
            return;
        sound = host::findParameter (plugin(), "Sound");
        ASSERT_NE (sound, nullptr);
        for (int k = 0; k < vw::numKnobs; ++k)
        {
            knobs[k] = host::findParameter (plugin(), knobNames[k]);
            ASSERT_NE (knobs[k], nullptr) << knobNames[k];
        }
    }

    int currentSound() const { return juce::roundToInt (sound->getValue() * (vw::numFactorySounds - 1)); }

    // Moves every knob away from the target sound's value, so each one has to change.
    void moveKnobsAwayFrom (int target)
    {
        for (int k = 0; k < vw::numKnobs; ++k)
        {
            const float wanted = knobs[k]->getValueForText (juce::String (vw::factorySounds[(size_t) target].knobDefaults[(size_t) k]));
            knobs[k]->setValueNotifyingHost (wanted < 0.5f ? 0.9f : 0.1f);
        }
        pump (100);
    }

    // Presses and releases the left button over a design point of the view.
    void clickAt (juce::Rectangle<int> view, float designX, float designY)
    {
        const float s = (float) view.getWidth() / designWidth;
        const int x = view.getX() + juce::roundToInt (designX * s), y = view.getY() + juce::roundToInt (designY * s);
        ASSERT_EQ (runTool ({ "xdotool", "mousemove", "--sync", juce::String (x), juce::String (y) }).exitCode, 0);
        pump (150); // the view sees the pointer enter before the press
        ASSERT_EQ (runTool ({ "xdotool", "click", "1" }).exitCode, 0);
    }

    void expectSound (int index)
    {
        const auto& expected = vw::factorySounds[(size_t) index];
        EXPECT_EQ (sound->getCurrentValueAsText(), juce::String (expected.name));
        for (int k = 0; k < vw::numKnobs; ++k)
            EXPECT_NEAR (knobs[k]->getValue(), knobs[k]->getValueForText (juce::String (expected.knobDefaults[(size_t) k])), 1.0e-4f)
                << knobNames[k] << " shows " << knobs[k]->getCurrentValueAsText();
    }

    void expectSeventeenGesturesEngineFirst (const HostEdits& edits)
    {
        std::vector<juce::String> begun;
        int ended = 0;
        for (const auto& g : edits.gestures)
        {
            if (g.starting)
                begun.push_back (g.name);
            else
                ++ended;
        }

        ASSERT_EQ (begun.size(), 17u) << "one gesture for the sound and one per knob";
        EXPECT_EQ (ended, 17);
        EXPECT_EQ (begun.front(), "Sound");
        for (int k = 0; k < vw::numKnobs; ++k)
            EXPECT_EQ (begun[(size_t) k + 1], knobNames[k]) << "knobs follow in knob order";
        for (size_t i = 0; i + 1 < edits.gestures.size(); i += 2)
        {
            EXPECT_TRUE (edits.gestures[i].starting) << "gesture " << i / 2 << " opens before it closes";
            EXPECT_EQ (edits.gestures[i].name, edits.gestures[i + 1].name) << "gestures do not overlap";
        }
    }

    juce::AudioProcessorParameter* sound = nullptr;
    juce::AudioProcessorParameter* knobs[vw::numKnobs] {};
};

TEST_F (HostedViewClicks, NextAndPrevClickedInTheViewApplyTheNeighbouringSound)
{
    const int start = currentSound();
    ASSERT_EQ (start, 4) << "a fresh instance plays the default sound";

    const auto view = open (1100);
    ASSERT_TRUE (view.has_value());
    captureView (*view, "host-view-before-next");

    std::vector<juce::AudioProcessorParameter*> watched { sound };
    watched.insert (watched.end(), std::begin (knobs), std::end (knobs));

    // Button centres in design units: PREV (1531, 208, 46, 50), NEXT (1614, 208, 46, 50).
    const struct
    {
        const char* button;
        float x, y;
        int sound; // what the click applies
    } steps[] = {
        { "next", 1614.0f + 23.0f, 208.0f + 25.0f, start + 1 },
        { "prev", 1531.0f + 23.0f, 208.0f + 25.0f, start },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.button);
        moveKnobsAwayFrom (step.sound);
        HostEdits edits (watched);

        clickAt (*view, step.x, step.y);
        EXPECT_TRUE (pumpUntil ([&] { return currentSound() == step.sound && edits.gestures.size() >= 34; }))
            << "sound " << currentSound() << ", " << edits.gestures.size() / 2 << " gestures";
        pump (200); // nothing more arrives

        expectSound (step.sound);
        expectSeventeenGesturesEngineFirst (edits);
        captureView (*view, juce::String ("host-view-after-") + step.button);
    }
}
} // namespace

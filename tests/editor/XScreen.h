#pragma once

#include "support/MessagePump.h"
#include "support/RunTool.h"
#include "support/Screenshots.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>

// The X server's side of a desktop window: what it really shows (read back from the
// server, so only what was painted and sent counts) and pointer events made on the
// display, as a user's hand makes them.
namespace test::x
{
// Why the screen cannot be read or driven here; empty when it can.
inline juce::String whatIsMissing()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return "no X display: run through scripts/with-display.sh";
    for (const auto* tool : { "xdotool", "import", "xwininfo" })
        if (runTool ({ "sh", "-c", juce::String ("command -v ") + tool }).exitCode != 0)
            return juce::String (tool) + " is missing (scripts/install-deps.sh installs it)";
    return {};
}

inline juce::String windowId (const juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? juce::String ((juce::int64) (juce::pointer_sized_uint) peer->getNativeHandle()) : juce::String();
}

// True while the server has the window mapped and on the screen.
inline bool isViewable (const juce::Component& window)
{
    const auto id = windowId (window);
    return id.isNotEmpty() && runTool ({ "xwininfo", "-id", id }).output.contains ("IsViewable");
}

// Reads the binary PPM (P6, 8 bits) that ImageMagick writes; PNG encoding of a whole
// window would cost half a second per capture.
inline juce::Image readPpm (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const size_t size = data.getSize();
    size_t at = 0;
    const auto nextNumber = [&]() -> int {
        while (at < size && (juce::CharacterFunctions::isWhitespace ((char) bytes[at]) || bytes[at] == '#'))
        {
            if (bytes[at] == '#')
                while (at < size && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
        int value = 0;
        while (at < size && bytes[at] >= '0' && bytes[at] <= '9')
            value = value * 10 + (bytes[at++] - '0');
        return value;
    };
    if (size < 2 || bytes[0] != 'P' || bytes[1] != '6')
        return {};
    at = 2;
    const int width = nextNumber(), height = nextNumber(), maxValue = nextNumber();
    ++at; // the one whitespace byte before the pixels
    if (width <= 0 || height <= 0 || maxValue != 255 || size < at + (size_t) width * (size_t) height * 3)
        return {};

    juce::Image image (juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, at += 3)
            pixels.setPixelColour (x, y, juce::Colour (bytes[at], bytes[at + 1], bytes[at + 2]));
    return image;
}

// The window's pixels as the server holds them.
inline juce::Image capture (const juce::Component& window)
{
    const auto id = windowId (window);
    if (id.isEmpty())
        return {};
    const juce::TemporaryFile file (".ppm");
    if (runTool ({ "import", "-silent", "-window", id, "-depth", "8", file.getFile().getFullPathName() }).exitCode != 0)
        return {};
    return readPpm (file.getFile());
}

// Captures until the picture passes the check or the time is up, running the message
// loop in between. The last capture is returned and saved under the name.
inline juce::Image captureUntil (const juce::Component& window, const juce::String& name,
                                 const std::function<bool (const juce::Image&)>& check, int timeoutMs = screenDeadlineMs)
{
    juce::Image shot;
    runMessageLoopUntil (
        [&] {
            shot = capture (window);
            if (shot.isValid() && check (shot))
                return true;
            pumpMessages (15);
            return false;
        },
        timeoutMs);
    if (shot.isValid())
        saveScreenshot (shot, name);
    return shot;
}

// Share of sampled pixels (every third row and column) in which two pictures agree.
inline float shareAlike (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || a.getBounds() != b.getBounds())
        return 0.0f;
    const auto near = [] (juce::Colour p, juce::Colour q) {
        return std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) <= 12;
    };
    int same = 0, all = 0;
    for (int y = 0; y < a.getHeight(); y += 3)
        for (int x = 0; x < a.getWidth(); x += 3, ++all)
            same += near (a.getPixelAt (x, y), b.getPixelAt (x, y)) ? 1 : 0;
    return (float) same / (float) all;
}

// Waits until the server shows the window as it paints itself (nearly every pixel
// alike; a live part such as the oscilloscope may differ); the last capture.
inline juce::Image captureWhenPainted (juce::Component& window, const juce::String& name)
{
    const auto painted = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    const auto shot = captureUntil (window, name, [&] (const juce::Image& image) { return shareAlike (image, painted) > 0.95f; });
    EXPECT_GT (shareAlike (shot, painted), 0.95f) << window.getName() << ": the screen never showed it painted (see " << name << ".png)";
    return shot;
}

// Pointer moves and buttons, in pixels of the window (xdotool on the display).
inline bool movePointer (const juce::Component& window, juce::Point<int> at)
{
    return runTool ({ "xdotool", "mousemove", "--window", windowId (window), juce::String (at.x), juce::String (at.y) })
               .exitCode
           == 0;
}

// Where the server has the pointer, in the window's pixels, while it is over the window
// itself (or the window manager's frame around it) and not over another one in front.
inline std::optional<juce::Point<int>> pointerInWindow (const juce::Component& window)
{
    const auto id = windowId (window);
    if (id.isEmpty())
        return std::nullopt;
    juce::StringPairArray pointer;
    for (const auto& line : juce::StringArray::fromLines (runTool ({ "xdotool", "getmouselocation", "--shell" }).output))
        pointer.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    const auto frame = runTool ({ "xwininfo", "-tree", "-id", id }).output.fromFirstOccurrenceOf ("Parent window id: 0x", false, false)
                           .upToFirstOccurrenceOf (" ", false, false).getHexValue64();
    const auto under = pointer["WINDOW"].getLargeIntValue();
    const auto geometry = runTool ({ "xwininfo", "-id", id }).output;
    const auto corner = [&] (const char* axis)
    { return geometry.fromFirstOccurrenceOf (juce::String ("Absolute upper-left ") + axis + ":", false, false).getIntValue(); };
    if ((under != id.getLargeIntValue() && under != frame) || ! geometry.contains ("Absolute upper-left"))
        return std::nullopt;
    return juce::Point<int> (pointer["X"].getIntValue() - corner ("X"), pointer["Y"].getIntValue() - corner ("Y"));
}

inline bool pressButton() { return runTool ({ "xdotool", "mousedown", "1" }).exitCode == 0; }
inline bool releaseButton() { return runTool ({ "xdotool", "mouseup", "1" }).exitCode == 0; }

// The button presses the framework has delivered inside a window, as they reach its
// components: from the server's events, not from the live pointer.
class PressesSeen : private juce::MouseListener
{
public:
    explicit PressesSeen (juce::Component& w) : window (&w) { w.addMouseListener (this, true); }
    ~PressesSeen() override
    {
        if (window != nullptr)
            window->removeMouseListener (this);
    }

    // Where the last press landed, in the window's pixels.
    std::optional<juce::Point<int>> lastPress;

private:
    void mouseDown (const juce::MouseEvent& e) override
    {
        if (window != nullptr)
            lastPress = e.getEventRelativeTo (window.getComponent()).getPosition();
    }

    juce::Component::SafePointer<juce::Component> window;
};

// A click as a hand makes it: the pointer arrives, the button goes down, and comes up
// only once the window has taken the press where it was aimed (and whatever else the
// caller waits for while it is held). A popup menu acts on a release only after it has
// seen the press; a release sent at once could come before that.
inline bool clickAt (juce::Component& window, juce::Point<int> at, const std::function<bool()>& whilePressed = {},
                     int timeoutMs = screenDeadlineMs)
{
    PressesSeen presses (window);
    // The pointer must rest where the server shows the window now: a window the window
    // manager has only just placed can still move under a pointer sent to it once. One
    // that came long after the input that asked for it (a loaded machine) the window
    // manager keeps from the focus and stacks below the focused window; a hand would
    // bring it up from the task bar, and so does this.
    std::optional<juce::Point<int>> pointer;
    const auto restsThere = [&] {
        if (! movePointer (window, at))
            return false;
        pointer = pointerInWindow (window);
        if (pointer == at)
            return true;
        if (! pointer)
            runTool ({ "xdotool", "windowactivate", windowId (window) });
        return false;
    };
    if (! runMessageLoopUntil (restsThere, timeoutMs))
    {
        ADD_FAILURE() << "the pointer never rested at " << at.toString() << " in " << window.getName()
                      << (pointer ? " (it was at " + pointer->toString() + ")" : juce::String (" (it was not over the window)"));
        return false;
    }
    if (! pressButton())
        return false;
    const bool pressed = runMessageLoopUntil (
        [&] { return presses.lastPress.has_value() && (! whilePressed || whilePressed()); }, timeoutMs);
    const bool released = releaseButton();
    if (! pressed)
        ADD_FAILURE() << "the press at " << at.toString() << " never reached " << window.getName()
                      << (presses.lastPress ? " (it saw one at " + presses.lastPress->toString() + ")" : juce::String());
    else if (presses.lastPress->getDistanceFrom (at) > 1)
        ADD_FAILURE() << "the press aimed at " << at.toString() << " reached " << window.getName() << " at "
                      << presses.lastPress->toString();
    return pressed && released && presses.lastPress->getDistanceFrom (at) <= 1;
}
} // namespace test::x

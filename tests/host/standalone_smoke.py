#!/usr/bin/env python3
"""Smoke test of the standalone program: it starts (with no audio device), opens a
top-level window titled "TalvoLite" that shows the skinned panel (not the framework's
generic editor, not a black box), steps to the next sound on a click of the panel's
next button, quits in order on a signal (an interrupt, as Ctrl-C in a terminal sends,
unless told otherwise) and leaves a settings file the framework's reader can read,
holding what the close button saves: the plug-in state with the sound chosen, the
window position and the audio device set-up.

Usage: standalone_smoke.py PATH_TO_PROGRAM [SCREENSHOT_FOLDER] [--settings CASE | --lock-held]
                           [--quit-signal INT|TERM | --close-with-dialog]
With --settings, the program's own settings file (~/.config/TalvoLite.settings) starts
as one of the hostile files in SETTINGS_CASES; the program must start as well, and
start again on the settings file it left. With --quit-signal TERM it is stopped as a
session's end or a service manager stops it. With --close-with-dialog it is closed
as the window manager closes it, while its Audio/MIDI Settings dialog is open.
With --lock-held, the lock beside that file is held from here, as another copy of the
program stopped inside its save would hold it, while the program quits: on an interrupt
it must quit within a few seconds of its plain quit, and when its window is closed it
must say that the settings could not be written before it ends.
Exits 0 on success, 1 on failure, 77 (skipped) when there is no X display; under CI
(the environment variable CI set) a skip is a failure.
The window is captured from the X server (ImageMagick's import) and saved as
standalone-window.png in the screenshot folder (default: the current folder).
Every wait is for a condition (the window there, viewable, the panel drawn, the
process gone), with deadlines a sanitizer build on two busy cores keeps.
"""
import ctypes
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree
import zlib

SKIP = 77
WINDOW_TIMEOUT_S = 90.0
PANEL_TIMEOUT_S = 90.0
QUIT_TIMEOUT_S = 90.0
POLL_S = 0.2
TITLE = "TalvoLite"

# A fresh instance's editor size, and the "LITE" badge it paints: design units of
# the 1792-wide panel grid, filled with the beige FFE8DCC0.
EDITOR_SIZE = (1100, 680)
DESIGN_WIDTH = 1792.0
BADGE = (498, 34, 74, 34)
BADGE_BEIGE = (0xE8, 0xDC, 0xC0)
# The sound chooser's display and the next-sound button, in design units.
SOUND_CHOOSER = (913, 174, 258, 101)
NEXT_BUTTON_CENTRE = (1637, 233)
# A fresh instance's sound ("engine"); every start steps one on from what the previous left.
FIRST_SOUND = 4
QUIT_SIGNALS = {"INT": signal.SIGINT, "TERM": signal.SIGTERM}


def windows_titled(title):
    """The ids of the windows on the display that carry exactly this title."""
    try:
        listing = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                                 timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return []
    pattern = re.compile(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) + r'"', re.MULTILINE)
    return pattern.findall(listing)


def is_viewable(window):
    """True when the window is mapped and every ancestor too, so it can be drawn and captured."""
    try:
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    return re.search(r"Map State:\s*IsViewable", info) is not None


def viewable_window_titled(title):
    """The id of a viewable window with this title, or None. The framework may replace
    a window before it maps it (a new title bar makes a new one), so the one found
    first by its title is not necessarily the one shown."""
    return next((window for window in windows_titled(title) if is_viewable(window)), None)


def wait_for(condition, process, timeout):
    """The condition's first true value while the process runs, or None at the deadline
    or once the process has gone."""
    deadline = time.monotonic() + timeout
    while process.poll() is None:
        found = condition()
        if found:
            return found
        if time.monotonic() > deadline:
            return None
        time.sleep(POLL_S)
    return None


class Picture:
    """RGB pixels, row by row."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def save_png(self, path):
        rows = b"".join(b"\x00" + self.rgb[3 * self.width * y:3 * self.width * (y + 1)]
                        for y in range(self.height))

        def chunk(tag, data):
            return (struct.pack(">I", len(data)) + tag + data
                    + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n"
                      + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def capture(window):
    """The window's pixels as the X server has them (binary PPM from import), or None."""
    try:
        data = subprocess.run(["import", "-silent", "-window", window, "-depth", "8", "ppm:-"], capture_output=True,
                              timeout=20).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if header is None or header.group(3) != b"255":
        return None
    width, height = int(header.group(1)), int(header.group(2))
    rgb = data[header.end():header.end() + 3 * width * height]
    return Picture(width, height, rgb) if len(rgb) == 3 * width * height else None


def editor_origin(picture):
    """Top left of the editor in the window: the framework's frame is a border of equal
    width on the left, right and bottom, and its title bar above the editor."""
    border = (picture.width - EDITOR_SIZE[0]) // 2
    title_bar = picture.height - EDITOR_SIZE[1] - 2 * border
    if border < 0 or title_bar < 0 or picture.width - EDITOR_SIZE[0] != 2 * border:
        return None
    return border, border + title_bar


def badge_share(picture, origin):
    """Share of the badge's inner pixels (inset by a fifth, lettering included) that are beige."""
    s = EDITOR_SIZE[0] / DESIGN_WIDTH
    x, y, w, h = BADGE
    left, right = round(s * (x + 0.2 * w)), round(s * (x + 0.8 * w))
    top, bottom = round(s * (y + 0.2 * h)), round(s * (y + 0.8 * h))
    beige = total = 0
    for py in range(top, bottom):
        for px in range(left, right):
            colour = picture.pixel(origin[0] + px, origin[1] + py)
            beige += all(abs(c - b) <= 12 for c, b in zip(colour, BADGE_BEIGE))
            total += 1
    return beige / total


def lit_share(picture, origin):
    """Share of the editor that is not black: the panel picture covers nearly all of it."""
    lit = total = 0
    for py in range(0, EDITOR_SIZE[1], 4):
        for px in range(0, EDITOR_SIZE[0], 4):
            lit += max(picture.pixel(origin[0] + px, origin[1] + py)) > 20
            total += 1
    return lit / total


def design_to_editor(x, y):
    s = EDITOR_SIZE[0] / DESIGN_WIDTH
    return round(s * x), round(s * y)


def chooser_pixels(window):
    """The sound chooser's pixels as the server has them, or None."""
    picture = capture(window)
    origin = editor_origin(picture) if picture is not None else None
    if origin is None:
        return None
    x, y, w, h = SOUND_CHOOSER
    (left, top), (right, bottom) = design_to_editor(x, y), design_to_editor(x + w, y + h)
    return b"".join(picture.rgb[3 * ((origin[1] + py) * picture.width + origin[0] + left):
                                3 * ((origin[1] + py) * picture.width + origin[0] + right)]
                    for py in range(top, bottom))


def step_to_next_sound(process):
    """Clicks the panel's next-sound button once and waits until the chooser shows
    another sound; None, or why not."""
    window = viewable_window_titled(TITLE)
    before = chooser_pixels(window) if window else None
    picture = capture(window) if window else None
    origin = editor_origin(picture) if picture is not None else None
    if before is None or origin is None:
        return "the sound chooser could not be captured"
    bx, by = design_to_editor(*NEXT_BUTTON_CENTRE)
    try:
        # --sync: the click comes once the server has the pointer there. It waits for a
        # move, so the pointer (perhaps left there by an earlier start) goes to a corner first.
        subprocess.run(["xdotool", "mousemove", "0", "0", "mousemove", "--sync", "--window", window,
                        str(origin[0] + bx), str(origin[1] + by), "click", "1"],
                       check=True, timeout=60, capture_output=True)
    except (OSError, subprocess.SubprocessError) as error:
        return "xdotool could not click the next button: %s" % error
    if not wait_for(lambda: (chooser_pixels(window) or before) != before, process, PANEL_TIMEOUT_S):
        return "the sound chooser shows the same after a click of the next button"
    return None


def check_panel(screenshot_path, process):
    """None when the program's viewable window shows the skinned panel, else why not.
    Painting is asynchronous, so the window is captured until the panel shows, the
    program quits or time runs out."""
    deadline = time.monotonic() + PANEL_TIMEOUT_S
    problem = "nothing captured"
    while process.poll() is None:
        window = viewable_window_titled(TITLE)
        picture = capture(window) if window else None
        if picture is not None:
            picture.save_png(screenshot_path)
            origin = editor_origin(picture)
            if origin is None:
                problem = ("a %dx%d window cannot hold the %dx%d editor in a frame"
                           % (picture.width, picture.height, EDITOR_SIZE[0], EDITOR_SIZE[1]))
            else:
                badge, lit = badge_share(picture, origin), lit_share(picture, origin)
                if badge > 0.5 and lit > 0.8:
                    return None
                problem = ("editor at %s: %.0f%% of the LITE badge beige, %.0f%% of the panel not black"
                           % (origin, 100 * badge, 100 * lit))
        if time.monotonic() > deadline:
            return "%s after %.0f s" % (problem, PANEL_TIMEOUT_S)
        time.sleep(POLL_S)
    return "%s; then the program quit (code %d)" % (problem, process.returncode)


SETTINGS_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
# Each would stop the framework's own settings reader (a stack overflow, a read past
# the end of its buffer) before the window opens.
SETTINGS_CASES = {
    # A device set-up value that unescapes into 110,000 nested tags.
    "deep-value": SETTINGS_HEAD + '  <VALUE name="audioSetup" val="' + "&lt;a&gt;" * 110000 + '"/>\n'
                  '  <VALUE name="shouldMuteInput" val="1"/>\n</PROPERTIES>\n',
    # A value that unescapes into a character reference cut off by its end.
    "cut-reference": SETTINGS_HEAD + '  <VALUE name="audioSetup" val="&lt;a&gt;&amp;#x"/>\n</PROPERTIES>\n',
    # The whole file nested too deep.
    "deep-file": SETTINGS_HEAD + "<a>" * 200000,
    # A plug-in state whose encoding claims 2^64 bytes: the window's decoder would
    # allocate that much.
    "state-size": SETTINGS_HEAD + '  <VALUE name="filterState" val="-1.A"/>\n'
                  '  <VALUE name="windowX" val="40"/>\n</PROPERTIES>\n',
}
# Starts on each hostile file: the first on the file as written, the next on what the
# program left of it.
SETTINGS_STARTS = 2


# The framework's text for a memory block: its size, '.', then 6 bits a character,
# low bits first.
BLOCK_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def decode_block(text):
    """The bytes of the framework's text for a memory block, or None."""
    size, dot, chars = text.partition(".")
    if not dot or not size.isdigit() or any(c not in BLOCK_ALPHABET for c in chars):
        return None
    value = sum(BLOCK_ALPHABET.index(c) << (6 * i) for i, c in enumerate(chars))
    data = value.to_bytes(int(size) + len(chars), "little")[:int(size)]
    return data if len(chars) * 6 >= 8 * int(size) else None


def sound_in_state(text):
    """The "engine" value of a plug-in state in the framework's text, or why there is none."""
    block = decode_block(text)
    if block is None or len(block) < 9 or block[:4] != b"VC2!":
        return None, "the plug-in state is not a state block: %r" % text[:60]
    length = struct.unpack("<I", block[4:8])[0]
    try:
        root = xml.etree.ElementTree.fromstring(block[8:8 + length])
    except xml.etree.ElementTree.ParseError as error:
        return None, "the plug-in state's XML cannot be read: %s" % error
    engine = [p.get("value") for p in root.iter("PARAM") if p.get("id") == "engine"]
    if root.tag != "PARAMETERS" or len(engine) != 1:
        return None, "the plug-in state holds no sound: %r" % block[8:8 + length][:200]
    return float(engine[0]), None


def check_settings_left(config, sound):
    """None when the program left a settings file the framework's reader can read,
    holding what it stores when it quits (the plug-in state with this sound, the window
    position, the audio device set-up), else why not."""
    path = os.path.join(config, "TalvoLite.settings")
    try:
        root = xml.etree.ElementTree.parse(path).getroot()
    except (OSError, xml.etree.ElementTree.ParseError) as error:
        return "the settings file cannot be read: %s" % error
    values = {value.get("name"): value.get("val") for value in root.iter("VALUE")}
    keys = sorted(values)
    if root.tag != "PROPERTIES" or "windowX" not in values or "windowY" not in values:
        return "the settings file holds no window position (keys: %s)" % keys
    if "shouldMuteInput" not in values:
        return "the settings file holds no audio device set-up (keys: %s)" % keys
    if "filterState" not in values:
        return "the settings file holds no plug-in state (keys: %s)" % keys
    saved, problem = sound_in_state(values["filterState"])
    if problem:
        return problem
    if saved != sound:
        return "the plug-in state holds sound %g, not the %d chosen" % (saved, sound)
    return None


def quiet_update_checks(config):
    """Marks an update check as just done, so the program does not ask the maker's server."""
    folder = os.path.join(config, "Orvane Audio")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "TalvoLite.settings"), "w") as settings:
        settings.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
                       '  <VALUE name="lastUpdateCheck" val="%d"/>\n</PROPERTIES>\n'
                       % int(time.time() * 1000))


def stop(process):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=QUIT_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=QUIT_TIMEOUT_S)


# A quit with the settings' lock held may take this much longer than a plain quit
# (saves wait about a second for the lock, then leave it): it took 30 s more.
LOCKED_QUIT_EXTRA_S = 10.0


def hold_settings_lock(config):
    """Takes the lock that saves of the program's settings take, beside the file; the
    open file returned holds it until it is closed."""
    holder = open(os.path.join(config, ".TalvoLite.settings.lock"), "a")
    fcntl.flock(holder, fcntl.LOCK_EX)
    return holder


def quit_on_signal(quit_signal, sound):
    """The ending that steps to this sound and sends the signal: the program must quit
    as its close button does, storing its settings."""
    def ending(process, window, config, timings):
        problem = step_to_next_sound(process)
        if problem:
            return problem
        print("stepped to sound %d" % sound)
        started = time.monotonic()
        process.send_signal(QUIT_SIGNALS[quit_signal])
        try:
            code = process.wait(timeout=QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return "the program did not quit within %.0f s of SIG%s" % (QUIT_TIMEOUT_S, quit_signal)
        timings["quit"] = time.monotonic() - started
        problem = check_settings_left(config, sound) if code == 0 else "it quit with code %d" % code
        if problem:
            return "after SIG%s, %s" % (quit_signal, problem)
        print("quit in order %.1f s after SIG%s and left a settings file with the state, window and devices"
              % (timings["quit"], quit_signal))
        return None
    return ending


def send_close_request(window):
    """Sends the window manager's close request (WM_DELETE_WINDOW) to the window, as
    its frame's close button, Alt-F4 or a task bar sends it, whatever has the focus."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]  # XEvent's size

    display = x.XOpenDisplay(None)
    if not display:
        return False
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = int(window, 16)
    event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    sent = x.XSendEvent(display, int(window, 16), 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)
    return bool(sent)


def first_entry_lit(menu):
    """True when the menu's first entry is drawn lit: its background, at its left edge,
    unlike that of the fourth entry further down."""
    picture = capture(menu)
    if picture is None or picture.height < 70:
        return False
    first, fourth = picture.pixel(6, 12), picture.pixel(6, 65)
    return sum(abs(a - b) for a, b in zip(first, fourth)) > 30


def close_with_dialog_open(sound):
    """The ending that steps to this sound, opens the Audio/MIDI Settings dialog from the
    window's Options menu and closes the window under it: the program must take the
    dialog down before the window it refers to, and quit as its close button does."""
    def ending(process, window, config, timings):
        problem = step_to_next_sound(process)
        if problem:
            return problem
        try:
            # The framework's Options button sits at the left of the window's own title bar.
            subprocess.run(["xdotool", "mousemove", "--sync", "--window", window, "30", "15", "click", "1"],
                           check=True, timeout=60, capture_output=True)
            menu = wait_for(lambda: viewable_window_titled("menu"), process, WINDOW_TIMEOUT_S)
            if not menu:
                return "the Options menu did not open"
            # Its first entry, "Audio/MIDI Settings...", chosen with the return key once the
            # pointer over it has lit it: the menu looks at the mouse buttons on a timer, and
            # may miss a click as quick as xdotool's.
            subprocess.run(["xdotool", "mousemove", "--sync", "--window", menu, "100", "12"],
                           check=True, timeout=60, capture_output=True)
            if not wait_for(lambda: first_entry_lit(menu), process, WINDOW_TIMEOUT_S):
                return "the Options menu's first entry did not light under the pointer"
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=60, capture_output=True)
        except (OSError, subprocess.SubprocessError) as error:
            return "xdotool could not open the settings dialog: %s" % error
        if not wait_for(lambda: viewable_window_titled("Audio/MIDI Settings"), process, WINDOW_TIMEOUT_S):
            return "the Audio/MIDI Settings dialog did not open"
        print("the Audio/MIDI Settings dialog is open")
        if not send_close_request(window):
            return "the close request could not be sent"
        try:
            code = process.wait(timeout=QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return "the program did not quit within %.0f s of its window being closed" % QUIT_TIMEOUT_S
        problem = check_settings_left(config, sound) if code == 0 else "it quit with code %d" % code
        if problem:
            return "closed with its dialog open, %s" % problem
        print("closed with its dialog open, it quit in order and left its settings")
        return None
    return ending


def quit_locked_on_interrupt(process, window, config, timings):
    """With the lock held the settings cannot be written: the quit still comes at once."""
    holder = hold_settings_lock(config)
    try:
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        bound = timings["plain quit"] + LOCKED_QUIT_EXTRA_S
        try:
            code = process.wait(timeout=QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return "with the lock held, the program did not quit within %.0f s of an interrupt" % QUIT_TIMEOUT_S
        took = time.monotonic() - started
        if code != 0:
            return "with the lock held, it quit with code %d" % code
        if took > bound:
            return "with the lock held, the quit took %.1f s (a plain one %.1f s)" % (took, timings["plain quit"])
        print("with the lock held, quit in %.1f s" % took)
        return None
    finally:
        holder.close()


def close_locked_window(process, window, config, timings):
    """With the lock held, closing the window says the settings could not be written
    (in a box of the program's, titled like it), and the program ends once it is closed."""
    holder = hold_settings_lock(config)
    try:
        started = time.monotonic()
        # The window manager closes it, as its close button does.
        subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"],
                       capture_output=True, timeout=30)

        def box():
            for candidate in windows_titled(TITLE):
                if candidate != window and is_viewable(candidate):
                    return candidate
            return None

        found = wait_for(box, process, timings["plain quit"] + LOCKED_QUIT_EXTRA_S)
        if not found:
            return ("closing the window with the lock held %s" % ("ended the program without a word"
                    if process.poll() is not None else "showed no box within %.0f s"
                    % (timings["plain quit"] + LOCKED_QUIT_EXTRA_S)))
        print("closing the window with the lock held showed a box after %.1f s" % (time.monotonic() - started))
        subprocess.run(["xdotool", "windowactivate", "--sync", found, "key", "Return"], capture_output=True, timeout=30)
        try:
            code = process.wait(timeout=QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return "the program did not end within %.0f s of its box being closed" % QUIT_TIMEOUT_S
        return None if code == 0 else "after the box, it quit with code %d" % code
    finally:
        holder.close()


def run_once(program, env, home, config, screenshot_path, ending, timings=None):
    """Starts the program, checks its window and its ending; None or why it failed."""
    log_path = os.path.join(home, "output.log")
    with open(log_path, "w") as log:
        process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT, cwd=home)
    try:
        if not wait_for(lambda: windows_titled(TITLE), process, WINDOW_TIMEOUT_S):
            return "no window titled %r: %s" % (TITLE, "exited with code %d" % process.returncode
                                                if process.poll() is not None
                                                else "none after %.0f s" % WINDOW_TIMEOUT_S)
        if not wait_for(lambda: viewable_window_titled(TITLE), process, WINDOW_TIMEOUT_S):
            return "no window titled %r is viewable: %s" % (TITLE, "the program exited with code %d"
                                                            % process.returncode if process.poll() is not None
                                                            else "none after %.0f s" % WINDOW_TIMEOUT_S)
        problem = check_panel(screenshot_path, process)
        if problem:
            return "the window does not show the panel: %s (see %s)" % (problem, screenshot_path)
        print("window %r shows the panel (%s)" % (TITLE, screenshot_path))
        return ending(process, viewable_window_titled(TITLE), config, timings if timings is not None else {})
    finally:
        stop(process)
        with open(log_path) as produced:
            output = produced.read().strip()
        if output:
            print("program output:\n" + output[-4000:])


def skip(reason):
    """A skip, or a failure under CI, where every test must really run."""
    if os.environ.get("CI"):
        print("FAIL: %s, and a skip under CI is a failure" % reason)
        return 1
    print("%s: skipped" % reason)
    return SKIP


def take_option(args, flag, known, default=None):
    """Removes FLAG VALUE from args; the value, the default when the flag is not
    there, or False when the value is not one of known."""
    if flag not in args:
        return default
    at = args.index(flag)
    value = args[at + 1] if at + 1 < len(args) else None
    del args[at:at + 2]
    if value not in known:
        print("unknown %s %r; known: %s" % (flag[2:], value, ", ".join(known)))
        return False
    return value


def main():
    args = sys.argv[1:]
    quit_signal = take_option(args, "--quit-signal", QUIT_SIGNALS, "INT")
    lock_held = "--lock-held" in args
    if lock_held:
        args.remove("--lock-held")
    with_dialog = "--close-with-dialog" in args
    if with_dialog:
        args.remove("--close-with-dialog")
    settings_case = take_option(args, "--settings", SETTINGS_CASES)
    if quit_signal is False or settings_case is False:
        return 1
    if not 1 <= len(args) <= 2:
        print(__doc__)
        return 1
    if not os.environ.get("DISPLAY"):
        return skip("no DISPLAY")
    for tool, package in (("xwininfo", "x11-utils"), ("import", "imagemagick"), ("xdotool", "xdotool")):
        if shutil.which(tool) is None:
            print("FAIL: %s is missing (package %s)" % (tool, package))
            return 1

    program = os.path.abspath(args[0])
    screenshots = os.path.abspath(args[1] if len(args) > 1 else ".")
    os.makedirs(screenshots, exist_ok=True)
    # A private home, so the run neither reads nor leaves the user's saved settings.
    with tempfile.TemporaryDirectory(prefix="talvo-smoke-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        config = os.path.join(home, ".config")
        quiet_update_checks(config)
        if settings_case:
            with open(os.path.join(config, "TalvoLite.settings"), "w") as settings:
                settings.write(SETTINGS_CASES[settings_case])
        if lock_held:
            # A plain quit first, for the time it takes in this build and on this load.
            timings = {}
            endings = (quit_on_signal("INT", FIRST_SOUND + 1), quit_locked_on_interrupt, close_locked_window)
            for start, ending in enumerate(endings, 1):
                screenshot_path = os.path.join(screenshots, "standalone-window-lock-held-%d.png" % start)
                problem = run_once(program, env, home, config, screenshot_path, ending, timings)
                if problem:
                    print("FAIL: start %d: %s" % (start, problem))
                    return 1
                timings.setdefault("plain quit", timings.get("quit"))
            return 0
        for start in range(1, (SETTINGS_STARTS if settings_case else 1) + 1):
            screenshot_path = os.path.join(screenshots, "standalone-window%s%s%s%s.png"
                                           % ("-" + settings_case if settings_case else "",
                                              "-sig" + quit_signal.lower() if quit_signal != "INT" else "",
                                              "-dialog" if with_dialog else "",
                                              "-%d" % start if start > 1 else ""))
            ending = (close_with_dialog_open if with_dialog else
                      lambda sound: quit_on_signal(quit_signal, sound))(FIRST_SOUND + start)
            problem = run_once(program, env, home, config, screenshot_path, ending)
            if problem:
                print("FAIL: start %d: %s" % (start, problem))
                return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())

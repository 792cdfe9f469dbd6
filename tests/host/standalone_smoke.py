#!/usr/bin/env python3
"""Smoke test of the standalone program: it starts (with no audio device), opens a
top-level window titled "TalvoLite" that shows the skinned panel (not the framework's
generic editor, not a black box), and is still running a few seconds later.

Usage: standalone_smoke.py PATH_TO_PROGRAM [SCREENSHOT_FOLDER] [--settings CASE]
With --settings, the program's own settings file (~/.config/TalvoLite.settings) starts
as one of the hostile files in SETTINGS_CASES; the program must start as well, quit in
order on an interrupt and leave a settings file the framework's reader can read.
Exits 0 on success, 1 on failure, 77 (skipped) when there is no X display.
The window is captured from the X server (ImageMagick's import) and saved as
standalone-window.png in the screenshot folder (default: the current folder).
"""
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
WINDOW_TIMEOUT_S = 30.0
STAY_UP_S = 3.0
PANEL_TIMEOUT_S = 10.0
TITLE = "TalvoLite"

# A fresh instance's editor size, and the "LITE" badge it paints: design units of
# the 1792-wide panel grid, filled with the beige FFE8DCC0.
EDITOR_SIZE = (1100, 680)
DESIGN_WIDTH = 1792.0
BADGE = (498, 34, 74, 34)
BADGE_BEIGE = (0xE8, 0xDC, 0xC0)


def window_titled(title):
    """The id of a window on the display that carries exactly this title, or None."""
    try:
        listing = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                                 timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    pattern = re.compile(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) + r'"', re.MULTILINE)
    found = pattern.search(listing)
    return found.group(1) if found else None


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


def check_panel(window, screenshot_path):
    """None when the window shows the skinned panel, else why not. Painting is
    asynchronous, so the window is captured until the panel shows or time runs out."""
    deadline = time.monotonic() + PANEL_TIMEOUT_S
    problem = "nothing captured"
    while True:
        picture = capture(window)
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
            return problem
        time.sleep(0.3)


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
}


def check_settings_left(config):
    """None when the program left a settings file the framework's reader can read,
    holding the window position it stores when it quits, else why not."""
    path = os.path.join(config, "TalvoLite.settings")
    try:
        root = xml.etree.ElementTree.parse(path).getroot()
    except (OSError, xml.etree.ElementTree.ParseError) as error:
        return "the settings file cannot be read: %s" % error
    keys = {value.get("name") for value in root.iter("VALUE")}
    if root.tag != "PROPERTIES" or "windowX" not in keys:
        return "the settings file holds no window position (keys: %s)" % sorted(keys)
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
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=5)


def main():
    args = sys.argv[1:]
    settings_case = None
    if "--settings" in args:
        at = args.index("--settings")
        settings_case = args[at + 1] if at + 1 < len(args) else None
        del args[at:at + 2]
        if settings_case not in SETTINGS_CASES:
            print("unknown settings case %r; known: %s" % (settings_case, ", ".join(SETTINGS_CASES)))
            return 1
    if not 1 <= len(args) <= 2:
        print(__doc__)
        return 1
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: skipped")
        return SKIP
    for tool, package in (("xwininfo", "x11-utils"), ("import", "imagemagick")):
        if shutil.which(tool) is None:
            print("%s is missing (package %s)" % (tool, package))
            return 1

    program = os.path.abspath(args[0])
    screenshots = os.path.abspath(args[1] if len(args) > 1 else ".")
    os.makedirs(screenshots, exist_ok=True)
    screenshot_path = os.path.join(screenshots, "standalone-window%s.png"
                                   % ("-" + settings_case if settings_case else ""))
    # A private home, so the run neither reads nor leaves the user's saved settings.
    with tempfile.TemporaryDirectory(prefix="talvo-smoke-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        config = os.path.join(home, ".config")
        quiet_update_checks(config)
        if settings_case:
            with open(os.path.join(config, "TalvoLite.settings"), "w") as settings:
                settings.write(SETTINGS_CASES[settings_case])
        log_path = os.path.join(home, "output.log")
        with open(log_path, "w") as log:
            process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT,
                                       cwd=home)
            try:
                deadline = time.monotonic() + WINDOW_TIMEOUT_S
                window = None
                while time.monotonic() < deadline and process.poll() is None:
                    window = window_titled(TITLE)
                    if window:
                        break
                    time.sleep(0.2)

                if not window:
                    reason = ("exited with code %d" % process.returncode
                              if process.poll() is not None else "no window after %.0f s" % WINDOW_TIMEOUT_S)
                    print("FAIL: no window titled %r: %s" % (TITLE, reason))
                    return 1

                problem = check_panel(window, screenshot_path)
                if problem:
                    print("FAIL: the window does not show the panel: %s (see %s)" % (problem, screenshot_path))
                    return 1

                time.sleep(STAY_UP_S)
                if process.poll() is not None:
                    print("FAIL: the program quit %.0f s after showing its window (code %d)"
                          % (STAY_UP_S, process.returncode))
                    return 1
                print("window %r shows the panel (%s); still running after %.0f s"
                      % (TITLE, screenshot_path, STAY_UP_S))
                if settings_case:
                    # An interrupt makes the framework quit in order, storing its settings.
                    process.send_signal(signal.SIGINT)
                    try:
                        code = process.wait(timeout=20)
                    except subprocess.TimeoutExpired:
                        print("FAIL: the program did not quit on an interrupt")
                        return 1
                    problem = check_settings_left(config) if code == 0 else "it quit with code %d" % code
                    if problem:
                        print("FAIL: after an interrupt, %s" % problem)
                        return 1
                    print("quit in order and left a readable settings file")
                return 0
            finally:
                stop(process)
                with open(log_path) as produced:
                    output = produced.read().strip()
                if output:
                    print("program output:\n" + output[-4000:])


if __name__ == "__main__":
    sys.exit(main())

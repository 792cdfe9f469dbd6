#!/usr/bin/env python3
"""Smoke test of the standalone program: it starts (with no audio device), opens a
top-level window titled "TalvoLite", and is still running a few seconds later.

Usage: standalone_smoke.py PATH_TO_PROGRAM
Exits 0 on success, 1 on failure, 77 (skipped) when there is no X display.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
WINDOW_TIMEOUT_S = 30.0
STAY_UP_S = 3.0
TITLE = "TalvoLite"


def window_titled(title):
    """True when some window on the display carries exactly this title."""
    try:
        listing = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                                 timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    pattern = re.compile(r'^\s*0x[0-9a-f]+ "' + re.escape(title) + r'"', re.MULTILINE)
    return pattern.search(listing) is not None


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
    if len(sys.argv) != 2:
        print(__doc__)
        return 1
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: skipped")
        return SKIP
    if shutil.which("xwininfo") is None:
        print("xwininfo is missing (package x11-utils)")
        return 1

    program = sys.argv[1]
    # A private home, so the run neither reads nor leaves the user's saved settings.
    with tempfile.TemporaryDirectory(prefix="talvo-smoke-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        log_path = os.path.join(home, "output.log")
        with open(log_path, "w") as log:
            process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT,
                                       cwd=home)
            try:
                deadline = time.monotonic() + WINDOW_TIMEOUT_S
                shown = False
                while time.monotonic() < deadline and process.poll() is None:
                    if window_titled(TITLE):
                        shown = True
                        break
                    time.sleep(0.2)

                if not shown:
                    reason = ("exited with code %d" % process.returncode
                              if process.poll() is not None else "no window after %.0f s" % WINDOW_TIMEOUT_S)
                    print("FAIL: no window titled %r: %s" % (TITLE, reason))
                    return 1

                time.sleep(STAY_UP_S)
                if process.poll() is not None:
                    print("FAIL: the program quit %.0f s after showing its window (code %d)"
                          % (STAY_UP_S, process.returncode))
                    return 1
                print("window %r shown; still running after %.0f s" % (TITLE, STAY_UP_S))
                return 0
            finally:
                stop(process)
                with open(log_path) as produced:
                    output = produced.read().strip()
                if output:
                    print("program output:\n" + output[-4000:])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Runs a command on a fresh virtual X display with a window manager on it, then
# takes both down again:  scripts/with-display.sh COMMAND [ARGS...]
#
# The window manager is needed: a host that embeds a plug-in's view on a bare X
# server (no window manager) makes the framework's X11 code abort. The display is
# large enough for the biggest editor (2200 x 1360) next to a window frame.
# The command's exit code is passed on.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi
for tool in Xvfb openbox xprop; do
    if ! command -v "$tool" >/dev/null; then
        echo "with-display: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

work="$(mktemp -d /tmp/talvo-display-XXXXXX)"
xvfb_pid=""
wm_pid=""
cleanup() {
    # Only the two processes started here, by their ids.
    if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server picks a free display number itself and writes it to the pipe, so
# several runs side by side never race for the same number.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>"$work/displayfd" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_number=""
if ! read -r -t 30 display_number <"$work/displayfd" || [ -z "$display_number" ]; then
    echo "with-display: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2 || true
    exit 1
fi
export DISPLAY=":$display_number"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# Up once it has announced itself on the root window.
for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        break
    fi
    if ! kill -0 "$wm_pid" 2>/dev/null; then
        echo "with-display: openbox quit at start" >&2
        cat "$work/openbox.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    echo "with-display: openbox did not come up on $DISPLAY" >&2
    exit 1
fi

status=0
"$@" || status=$?
exit "$status"

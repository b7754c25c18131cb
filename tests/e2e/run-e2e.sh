#!/usr/bin/env bash
# Runs an end-to-end test program on a private X server (Xvfb) with a window manager: openbox, or the
# one E2E_WINDOW_MANAGER names (xfwm4). Exits 77 (skipped) when they are not installed.
set -u
wm=${E2E_WINDOW_MANAGER:-openbox}
for tool in Xvfb "$wm" xclip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run-e2e: $tool is not installed; skipping"
        exit 77
    fi
done

work=$(mktemp -d)
cleanup() {
    # dbus-run-session, ended by a signal, leaves its bus daemon behind: its children go first.
    [ -n "${wm_pid:-}" ] && { pkill -P "$wm_pid" 2>/dev/null; kill "$wm_pid" 2>/dev/null; }
    [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3. -noreset: a server with no client left resets,
# and the window manager, slow to start on a loaded machine, could not connect while the xprop polls below
# came and went.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
x_pid=$!
for _ in $(seq 1 300); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "run-e2e: Xvfb did not start:"; cat "$work/xvfb.log"
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11

case "$wm" in
openbox) openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
xfwm4)
    # It reads its settings over a session bus.
    command -v dbus-run-session >/dev/null 2>&1 || { echo "run-e2e: dbus-run-session is not installed; skipping"; exit 77; }
    dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >"$work/wm.log" 2>&1 &
    ;;
*) echo "run-e2e: unknown window manager $wm"; exit 1 ;;
esac
wm_pid=$!
# The window manager is up once it announces itself on the root window. xfwm4 also names the active window
# (none yet) once it manages the screen; openbox names none until a window exists, so it is not waited for.
# A loaded machine can take long; one that never comes up fails here, not in the test.
wm_up() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || return 1
    [ "$wm" != xfwm4 ] || xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -q "window id"
}
for _ in $(seq 1 1200); do
    wm_up && break
    sleep 0.1
done
if ! wm_up; then
    echo "run-e2e: $wm did not take over the screen within 120 s:"; cat "$work/wm.log"
    exit 1
fi

# xfwm4 announces itself before it has finished taking over the screen.
[ "$wm" = xfwm4 ] && sleep 1
"$@"

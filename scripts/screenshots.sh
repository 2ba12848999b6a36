#!/usr/bin/env bash
# Retakes the screenshots in docs/screenshots: the program under Xvfb with a window manager
# that has a notification area, an emulated scanner plugged in, and the keys a user would press.
#   scripts/screenshots.sh [OUTPUT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")
mkdir -p "$out"
scripts/install-deps.sh
scripts/build-release.sh arvo-scanner arvo-scanner-emulator

work=$(mktemp -d /tmp/arvo-screenshots-XXXXXX)
# Wide enough for the chip history at its default size.
screen_w=1024
screen_h=700
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

g++ -std=c++20 -O1 -fPIC scripts/grab-screen.cpp -o "$work/grab-screen" \
    $(pkg-config --cflags --libs Qt6Gui)

# A desktop of its own: its own settings, folders and device folder, nothing of the user's.
display=":$((90 + RANDOM % 100))"
export DISPLAY=$display HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime ARVO_SERIAL_BY_ID=$work/serial
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$ARVO_SERIAL_BY_ID"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

Xvfb "$display" -screen 0 ${screen_w}x${screen_h}x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$HOME/.icewm"
# A plain task bar with its notification area, on a plain background.
for setting in TaskBarShowWorkspaces=0 TaskBarShowStartMenu=0 TaskBarShowWindowListMenu=0 \
    TaskBarShowCPUStatus=0 TaskBarShowMEMStatus=0 TaskBarShowNetStatus=0 TaskBarShowApm=0 \
    TaskBarShowMailboxStatus=0 TaskBarShowClock=0 TaskBarShowShowDesktopButton=0 \
    TaskBarShowCollapseButton=0 'DesktopBackgroundImage=""' \
    'DesktopBackgroundColor="rgb:5A/6E/82"'; do
    echo "$setting"
done > "$HOME/.icewm/prefoverride"
icewmbg --image=none --color="rgb:5A/6E/82" > "$work/icewmbg.log" 2>&1 &
pids+=($!)
icewm > "$work/icewm.log" 2>&1 &
pids+=($!)
sleep 1

build/release/emulator/arvo-scanner-emulator --serial 1234 --scanner-version H1 \
    --record '924000123456789,826007000012345,250269604412093,E00D0C0B0A,007*002*001' \
    > "$work/emulator.log" 2>&1 &
emulator=$!
pids+=($emulator)

build/release/src/app/arvo-scanner > "$work/program.log" 2>&1 &
program=$!
pids+=($program)

shoot() { # NAME WINDOW-ID: the window with its frame, a margin of desktop around it
    eval "$(xdotool getwindowgeometry --shell "$2")"
    local m=14 top=34 side=8
    "$work/grab-screen" "$out/$1.png" $((X - side - m)) $((Y - top - m)) \
        $((WIDTH + 2 * side + 2 * m)) $((HEIGHT + top + side + 2 * m))
    echo "took $out/$1.png"
}

main=$(xdotool search --sync --name '^Arvo Scanner V1.3$' | head -1)
xdotool windowmove "$main" 60 60
# The session asks whether to clear the chips: keep them on the scanner.
question=$(xdotool search --sync --name '^Clearing Scanned Chips$' | head -1)
xdotool windowactivate --sync "$question" key n
sleep 3 # the pause before the scanner is put to sleep
xdotool windowactivate --sync "$main"
sleep 0.5
shoot main-window "$main"

# Advanced, Keyboard Wedge, Keyboard Wedge Setup.
xdotool key --clearmodifiers alt+a
sleep 0.3
xdotool key Right Down Return
dialog=$(xdotool search --sync --name '^Keyboard Wedge Setup$' | head -1)
sleep 0.5
shoot wedge-setup "$dialog"
xdotool key Escape

# File, Chip History…: the session's chips were kept before its question.
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key Down Return
history=$(xdotool search --sync --name '^Chip History$' | head -1)
xdotool windowsize "$history" 900 330
xdotool windowmove "$history" 22 90
sleep 0.5
shoot chip-history "$history"
xdotool key Escape

# Minimised, the window leaves only its icon in the task bar's notification area; a right
# click on the icon opens its pop-up menu.
xdotool windowminimize "$main"
sleep 0.5
icon=""
for w in $(xdotool search --all --pid "$program" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -le 32 ] && [ "$HEIGHT" -le 32 ] && [ "$Y" -gt $((screen_h - 100)) ]; then icon=$w; fi
done
if [ -z "$icon" ]; then
    echo "no notification icon found; the pop-up menu was not taken" >&2
    exit 0
fi
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 0.7
"$work/grab-screen" "$out/tray-menu.png" $((screen_w - 320)) $((screen_h - 160)) 320 160
echo "took $out/tray-menu.png"
xdotool key Escape

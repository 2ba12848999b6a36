#!/usr/bin/env bash
# The Debian packages as a user gets them: built and checked by lintian (scripts/package.sh),
# installed with apt, used by a new non-root user in the dialout group on a private X display
# with the installed emulator as the scanner, then purged, leaving none of their files behind.
# It installs packages and creates a user, so it needs root; CI runs it as root.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the package test installs packages and creates a user, so it needs root" \
        "(CI runs ./scripts/test.sh as root)."
    exit 0
fi
packages=(arvo-scanner arvo-scanner-emulator)
app_id=example.arvo_scanner.ArvoScanner
# Set while this test has the packages installed, so that a run cut short is cleaned up by the
# next one, and a user's own installation is never taken for ours.
marker=/var/tmp/arvo-scanner-package-test.installed
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.[^n]'; }
for p in "${packages[@]}"; do
    if installed "$p" && [ ! -e "$marker" ]; then
        echo "SKIPPED: $p is installed on this machine, not by this test, and the test would" \
            "remove it."
        exit 0
    fi
done

passed=0
failed=0
ok() {
    echo "ok - $*"
    passed=$((passed + 1))
}
fail() {
    echo "FAILED - $*"
    failed=$((failed + 1))
}
check() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

work=$(mktemp -d /tmp/arvo-package-test-XXXXXX)
user="arvotest$$"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if id "$user" > /dev/null 2>&1; then userdel --remove "$user" 2> /dev/null || true; fi
    if [ -e "$marker" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 \
            "${packages[@]}" > /dev/null 2>&1 || true
        rm -f "$marker"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== 1. build the packages and run lintian"
scripts/package.sh
debs=()
for p in "${packages[@]}"; do debs+=("$(ls build/deb/"${p}"_*.deb)"); done
ok "both packages built, lintian without errors"

echo "== 2. install them with apt"
touch "$marker"
# apt reads local packages as its own unprivileged user: give it copies it may read.
mkdir -p "$work/debs"
cp "${debs[@]}" "$work/debs/"
chmod -R a+rX "$work"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 \
    "${debs[@]/#build\/deb/$work/debs}" > "$work/apt-install.log" 2>&1 \
    || { cat "$work/apt-install.log"; exit 1; }
dpkg -L "${packages[@]}" | sort -u > "$work/installed.list"
ok "installed with apt-get install ($(wc -l < "$work/installed.list") paths)"

share=/usr/share
check "the program in /usr/bin" test -x /usr/bin/arvo-scanner
check "the emulator in /usr/bin" test -x /usr/bin/arvo-scanner-emulator
check "back.jpg and UserGuide.pdf in /usr/share/arvo-scanner" \
    test -s $share/arvo-scanner/back.jpg -a -s $share/arvo-scanner/UserGuide.pdf
check "every library the program needs is installed" \
    sh -c '! ldd /usr/bin/arvo-scanner | grep -q "not found"'
desktop=$share/applications/$app_id.desktop
autostart=/etc/xdg/autostart/$app_id.desktop
check "the desktop entry and the autostart entry are valid" \
    desktop-file-validate "$desktop" "$autostart"
check "the desktop entry is in the Utility category" grep -qx 'Categories=Utility;' "$desktop"
check "the autostart entry starts the program minimised" \
    grep -qx 'Exec=arvo-scanner --minimized' "$autostart"
check "the metainfo is valid" appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml"
check "icons in the hicolor theme, scalable and 48 x 48, named by the application id" \
    test -s "$share/icons/hicolor/scalable/apps/$app_id.svg" \
    -a -s "$share/icons/hicolor/48x48/apps/$app_id.png"
check "the manual pages" test -s $share/man/man1/arvo-scanner.1.gz \
    -a -s $share/man/man1/arvo-scanner-emulator.1.gz

echo "== 3. a user in the dialout group, on a display of its own, with an emulated scanner"
# A test killed earlier in this run (as root) may have left a serial lock for a pseudo-terminal
# that the user's emulator now gets; in the sticky lock folder the user could not take it over.
for lock in /var/lock/LCK..pts_*; do
    [ -e "$lock" ] || continue
    pid=$(awk 'NR == 1 { print $1 }' "$lock")
    if [ -z "$pid" ] || ! kill -0 "$pid" 2> /dev/null; then rm -f "$lock"; fi
done
useradd --create-home --groups dialout --shell /bin/sh "$user"
uid=$(id -u "$user")
gid=$(id -g "$user")
home=$(getent passwd "$user" | cut -d: -f6)
runtime=$work/runtime
serial=$home/serial-by-id
mkdir -m 700 "$runtime"
chown "$user:" "$runtime"
display=":$((100 + RANDOM % 200))"
# What a desktop session gives the user's programs, and nothing of ours; the about box asks a
# closed port on this machine, not the internet, whether the web service answers.
# A command line, not a function: started with &, the program itself is $!, so the cleanup
# ends it by its id.
user_env=(setpriv --reuid="$uid" --regid="$gid" --init-groups
    env -i PATH=/usr/bin:/bin HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8
    DISPLAY="$display" XDG_RUNTIME_DIR="$runtime" ARVO_SERIAL_BY_ID="$serial"
    ARVO_SERVICE_URL=http://127.0.0.1:9/beta/ QT_QPA_PLATFORM=xcb)
as_user() { "${user_env[@]}" "$@"; }
as_user mkdir -p "$serial"
"${user_env[@]}" Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do as_user xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
# A window manager with a notification area, as on a desktop.
"${user_env[@]}" icewm > "$work/icewm.log" 2>&1 &
pids+=($!)
# Waits for a window with this exact title and prints its id.
# (xdotool's own --sync gives up on an X error when a window goes while it looks.)
window() {
    local id deadline=$((SECONDS + ${2:-30}))
    while [ $SECONDS -lt $deadline ]; do
        id=$(as_user xdotool search --name "^$1\$" 2> /dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.2
    done
}
keys() { as_user xdotool "$@"; }

# Started as the desktop starts it: the desktop entry's command line, without field codes.
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -1 | sed 's/ *%[fFuUdDnNickvm]//g')
"${user_env[@]}" sh -c "exec $exec_line" > "$work/program.log" 2>&1 &
program=$!
pids+=($program)
main=$(window 'Arvo Scanner V1.3')
check "the program started from the desktop entry ($exec_line) shows its window" test -n "$main"

chips=(924000123456789 E00D0C0B0A '007*002*001')
"${user_env[@]}" arvo-scanner-emulator --serial 1234 --scanner-version H1 \
    --record "$(IFS=,; echo "${chips[*]}")" --log "$home/emulator.log" < /dev/null \
    > "$work/emulator.out" 2>&1 &
pids+=($!)
question=$(window 'Clearing Scanned Chips' 60)
check "the session read the plugged scanner and asks whether to clear its chips" \
    test -n "$question"

# The chips are in the user's chip history before the question is answered.
as_user arvo-scanner --export-history "$home/chips.csv" > "$work/export.log" 2>&1 || true
check "arvo-scanner --export-history writes the user's chip history" test -s "$home/chips.csv"
for chip in "${chips[@]}"; do
    check "chip $chip in the user's chip history" grep -qF "\"=\"\"$chip\"\"\"" "$home/chips.csv"
done

# Keep the chips on the scanner; the session puts it to sleep.
if [ -n "$question" ]; then keys windowactivate --sync "$question" key n; fi
for _ in $(seq 100); do grep -q ' LP ' "$home/emulator.log" 2> /dev/null && break; sleep 0.1; done
check "the session ends by putting the scanner to sleep" grep -q ' LP ' "$home/emulator.log"

# The window's chip list, as a user copies it: Edit, Select All, then Ctrl+C.
clipboard=""
if [ -n "$main" ]; then
    keys windowactivate --sync "$main" key --clearmodifiers alt+e
    sleep 0.5
    keys key Down Return
    sleep 0.3
    keys key --clearmodifiers ctrl+c
    sleep 0.5
    clipboard=$(as_user timeout 10 xclip -o -selection clipboard 2>/dev/null || true)
fi
for chip in "${chips[@]}"; do
    check "the window lists chip $chip" grep -qF -- "$chip" <<< "$clipboard"
done

# Registration: Help, About, Change Registration (and Yes to the question about a country
# change); a name, a post code and a country, then Finish.
owner_file="$home/.local/share/Arvo Scanner/TKLREG.tkf"
registration=""
if [ -n "$main" ]; then
    keys windowactivate --sync "$main" key --clearmodifiers alt+h
    sleep 0.5
    keys key Up Return
    about=$(window 'About Arvo Scanner')
    if [ -n "$about" ]; then
        keys windowactivate --sync "$about" key Tab space
        sleep 1.5
        keys key y
        registration=$(window 'Arvo Scanner Registration')
    fi
fi
check "Help, About, Change Registration opens the registration window" test -n "$registration"
if [ -n "$registration" ]; then
    # The fields in their tab order: name, two address lines, city, county, post code, phone,
    # e-mail, the country box, Finish.
    keys windowactivate --sync "$registration" key --clearmodifiers ctrl+a
    keys type --delay 20 'Ann Example'
    keys key --delay 50 Tab Tab Tab Tab Tab
    keys type --delay 20 'AB1 2CD'
    keys key --delay 50 Tab Tab Tab ctrl+a
    keys type --delay 20 'United Kingdom'
    keys key --delay 50 Tab space
fi
for _ in $(seq 50); do [ -s "$owner_file" ] && break; sleep 0.1; done
check "registering writes the owner file into the user's data folder" \
    sh -c "od -An -c '$owner_file' 2>/dev/null | tr -d ' \n' | grep -q 'AnnExample'"
check "no owner file beside the installed program" test ! -e /usr/bin/TKLREG.tkf

# Ended as a desktop ends it at log-out.
kill -TERM "$program" 2> /dev/null || true
ended=no
for _ in $(seq 100); do kill -0 "$program" 2> /dev/null || { ended=yes; break; }; sleep 0.1; done
check "the program ends when asked to" test "$ended" = yes

echo "== 4. purge both packages"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 "${packages[@]}" \
    > "$work/apt-purge.log" 2>&1 || { cat "$work/apt-purge.log"; exit 1; }
rm -f "$marker"
left=()
while IFS= read -r path; do
    [ "$path" != / ] && [ "$path" != /. ] || continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that other packages share stays, as it should.
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" > /dev/null 2>&1; then continue; fi
    left+=("$path")
done < "$work/installed.list"
check "every file the packages installed is gone" test ${#left[@]} -eq 0
for path in "${left[@]}"; do echo "    left behind: $path"; done

if [ $failed -ne 0 ]; then
    for log in program export emulator.out; do
        [ -s "$work/$log.log" ] && { echo "-- $log.log"; tail -n 20 "$work/$log.log"; }
        [ -s "$work/$log" ] && { echo "-- $log"; tail -n 20 "$work/$log"; }
    done
    [ -s "$home/emulator.log" ] && { echo "-- emulator log"; tail -n 30 "$home/emulator.log"; }
fi
echo "package test: $passed passed, $failed failed"
[ $failed -eq 0 ]

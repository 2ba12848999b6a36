#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, skipping what is there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format clang-14 libclang-rt-14-dev util-linux
    qt6-base-dev qt6-serialport-dev libgl-dev
    libx11-dev libxtst-dev xvfb xauth x11-xkb-utils xkb-data
    # the user guide's PDF is set in DejaVu; the web service is reached over HTTPS; the
    # locale test compiles locales from the sources in "locales"
    fonts-dejavu-core ca-certificates locales
    # the screenshots: a window manager with a notification area, and keys pressed for the user;
    # icewm's notification area is also the tray host that tst_tray_x11 starts and stops
    icewm xdotool x11-utils
    # the Debian packages: their build, lintian, the checks of the desktop entries and the
    # metainfo; the package test's user is made with useradd (passwd) and reads the
    # program's clipboard with xclip
    build-essential debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream passwd xclip
    # the Windows backend's compile check; the wedge's test on a Wayland desktop (a compositor
    # with XWayland, and a native Wayland program)
    g++-mingw-w64-x86-64-posix sway xwayland foot
    libqt6sql6-sqlite iso-codes # the chip history's SQLite driver (Qt SQL's headers come with
                                # qt6-base-dev) and the country names of chip numbers
    # the shared chip history: its Qt SQL driver, the keyring library that keeps its password,
    # and the PostgreSQL server the tests and benchmarks start for themselves
    postgresql libqt6sql6-psql qtkeychain-qt6-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

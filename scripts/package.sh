#!/usr/bin/env bash
# Builds the Debian packages arvo-scanner (the program) and arvo-scanner-emulator into build/deb/
# with Debian's own tools, then checks them with lintian (errors fail the build; warnings are
# shown) and checks the desktop entries and the AppStream metainfo.
#   ./scripts/package.sh          then: sudo apt install ./build/deb/*.deb
# dpkg-buildpackage writes its results beside the source tree, so it builds a copy of the tree
# under build/package/ and nothing is written outside the repository's build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The version comes from the project; debian/changelog must name the same one.
version=$(sed -n 's/^project(ArvoScanner VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ -z "$version" ] || [ "$version" != "$changelog" ]; then
    echo "The project's version (CMakeLists.txt: '$version') and debian/changelog's" \
        "('$changelog') differ: add a debian/changelog entry for $version (dch -v $version)." >&2
    exit 1
fi

work=build/package
out=build/deb
rm -rf "$work" "$out"
src="$work/arvo-scanner-$version"
mkdir -p "$src" "$out"
tar --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$src" -xf -

# No debug symbol packages and no test run: two packages, and the tests belong to test.sh.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)} nocheck noautodbgsym"
log="$work/build.log"
echo "== building arvo-scanner $version (log: $log)"
if ! (cd "$src" && dpkg-buildpackage -b --no-sign) > "$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "The package build failed; its whole output is in $log." >&2
    exit 1
fi
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/

echo "== checking the desktop entries and the metainfo"
staged="$src/debian/arvo-scanner"
desktop-file-validate "$staged"/usr/share/applications/*.desktop \
    "$staged"/etc/xdg/autostart/*.desktop
appstreamcli validate --no-net --pedantic "$staged"/usr/share/metainfo/*.metainfo.xml

echo "== lintian"
lintian --fail-on error --display-info "$out"/*.changes

echo "== packages in $out"
for deb in "$out"/*.deb; do
    printf '%s  %s bytes, installed %s KiB\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
        "$(dpkg-deb -f "$deb" Installed-Size)"
done

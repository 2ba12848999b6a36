#!/usr/bin/env bash
# Builds the given targets of the release tree quietly: only a failure shows the build's output.
# run.sh and emulator.sh share the tree, so one build at a time holds its lock; the other waits.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

dir=build/release
mkdir -p "$dir"
exec 9> "$dir/.build-lock"
flock 9

log="$dir/last-build.log"
{
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DARVO_BUILD_TESTS=OFF -DARVO_BUILD_BENCH=OFF
    fi
    cmake --build "$dir" --target "$@"
} > "$log" 2>&1 || {
    cat "$log" >&2
    echo "The build failed; its output is above and in $log." >&2
    exit 1
}

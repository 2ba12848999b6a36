#!/usr/bin/env bash
# Builds and starts the scanner emulator; its arguments go to the emulator (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DARVO_BUILD_TESTS=OFF -DARVO_BUILD_BENCH=OFF > /dev/null
cmake --build build/release --target arvo-scanner-emulator
exec build/release/emulator/arvo-scanner-emulator "$@"

#!/usr/bin/env bash
# Builds the program and starts it. Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DARVO_BUILD_TESTS=OFF -DARVO_BUILD_BENCH=OFF "$@"
cmake --build build/release
exec build/release/src/app/arvo-scanner

#!/usr/bin/env bash
# Builds the scanner emulator and starts it; arguments go to the emulator (--help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-release.sh arvo-scanner-emulator
exec build/release/emulator/arvo-scanner-emulator "$@"

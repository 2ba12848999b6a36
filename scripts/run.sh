#!/usr/bin/env bash
# Builds the program and starts it; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-release.sh arvo-scanner
exec build/release/src/app/arvo-scanner "$@"

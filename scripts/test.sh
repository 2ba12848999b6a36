#!/usr/bin/env bash
# Builds everything and runs all tests twice: a plain build, then a build with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer. Also checks the code's
# formatting and that the Windows backend compiles, builds the Debian packages and tests them
# installed (as root), and runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
status=0

echo "== formatting"
files=$(git ls-files '*.h' '*.cpp' 2>/dev/null || find src emulator tests bench fuzz -name '*.h' -o -name '*.cpp')
if ! clang-format --dry-run --Werror $files; then
    echo "clang-format: the files above need formatting (clang-format -i)"
    status=1
fi

echo "== windows backend (cross-compiled, syntax only)"
if ! scripts/check-windows.sh; then
    status=1
fi

for variant in debug asan; do
    dir=build/$variant
    sanitize=OFF
    [ $variant = asan ] && sanitize=ON
    echo "== build ($variant)"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARVO_SANITIZE=$sanitize
    cmake --build "$dir" -j "$jobs"
    echo "== tests ($variant)"
    if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then
        status=1
    fi
done

echo "== packages (built, installed and used as a user installs them; needs root)"
if ! tests/package/test-package.sh; then
    status=1
fi

echo "== fuzzing"
if ! scripts/fuzz.sh "${ARVO_FUZZ_SECONDS:-30}"; then
    status=1
fi

exit $status

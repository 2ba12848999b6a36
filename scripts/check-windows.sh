#!/usr/bin/env bash
# Compiles every source of the Windows backends with the MinGW-w64 cross compiler, against the
# Qt headers of this machine and with the project's warnings, to check them without a Windows
# build. Syntax and types only: nothing is linked.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null; then
    echo "$cxx is missing (Debian package g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi
read -r -a qt <<<"$(pkg-config --cflags-only-I Qt6Core)"
status=0
while IFS= read -r file; do
    echo "  $file"
    if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I src "${qt[@]}" "$file"; then
        status=1
    fi
done < <(find src/platform/windows -name '*.cpp' | sort)
exit $status

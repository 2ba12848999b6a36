#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (under ASan and UBSan) and runs each for a
# bounded time: ./scripts/fuzz.sh [seconds per target, default 30] [extra libFuzzer options].
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
seconds=${1:-30}
shift || true

dir=build/fuzz
if [ ! -f "$dir/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DARVO_FUZZ=ON -DARVO_BUILD_TESTS=OFF -DARVO_BUILD_BENCH=OFF > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; exit 1; }
fi
cmake --build "$dir" --target fuzz_records fuzz_reply_rules -j "$(nproc)" > "$dir.build.log" 2>&1 \
    || { cat "$dir.build.log"; exit 1; }

status=0
for target in records reply_rules; do
    corpus="$dir/corpus/$target"
    mkdir -p "$corpus"
    echo "== fuzz_$target for ${seconds} s"
    if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$dir/fuzz/fuzz_$target" \
        -max_total_time="$seconds" -max_len=512 -print_final_stats=1 -artifact_prefix="$dir/" "$@" \
        "$corpus" "fuzz/seeds/$target" > "$dir/fuzz_$target.log" 2>&1; then
        tail -n 40 "$dir/fuzz_$target.log"
        status=1
    fi
    grep -E '^stat::number_of_executed_units' "$dir/fuzz_$target.log" || true
done
exit $status

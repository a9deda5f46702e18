#!/usr/bin/env bash
# Builds the benchmarks in release mode (build/bench) and prints their table.
#   scripts/bench.sh [benchmark options]   e.g. --benchmark_min_time=0.5 --contention_seconds=2
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
DIR=$BUILD/bench
JOBS=${JOBS:-8}
mkdir -p "$DIR"
if ! cmake -S . -B "$DIR" -DCMAKE_BUILD_TYPE=Release -DMDAC_BUILD_BENCH=ON -DMDAC_BUILD_TESTS=OFF \
        >"$DIR/configure.log" 2>&1; then
    cat "$DIR/configure.log"; exit 1
fi
if ! cmake --build "$DIR" --target mdac_bench -j"$JOBS" >"$DIR/build.log" 2>&1; then
    grep -E -B2 -A8 "error|Error" "$DIR/build.log" | head -80
    grep -q "bench: " "$DIR/configure.log" && grep "bench: " "$DIR/configure.log"
    exit 1
fi
mkdir -p "$DIR/work"
cd "$DIR/work" && exec ../bin/mdac_bench "$@"

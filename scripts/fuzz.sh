#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in build/fuzz and runs each
# target for FUZZ_TIME seconds (default 300), all targets at once. The growing corpora live in
# build/fuzz/corpus/<target> (seeded from fuzz/corpus/<target>), crash inputs in
# build/fuzz/artifacts/. Prints one line per target: time, inputs run, corpus size, result.
#   scripts/fuzz.sh [seconds] [target...]      e.g. scripts/fuzz.sh 1800 fuzz_commands
set -u
cd "$(dirname "$0")/.."
TIME=${1:-${FUZZ_TIME:-300}}
shift || true
BUILD=${BUILD:-build}
DIR=$BUILD/fuzz
JOBS=${JOBS:-8}
CC_BIN=${FUZZ_CC:-clang}
CXX_BIN=${FUZZ_CXX:-clang++}

if ! command -v "$CXX_BIN" >/dev/null; then
    echo "fuzz: $CXX_BIN not found (install clang and libclang-rt-14-dev)" >&2
    exit 2
fi
mkdir -p "$DIR"
if ! CC=$CC_BIN CXX=$CXX_BIN cmake -S . -B "$DIR" -DMDAC_FUZZ=ON -DMDAC_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$DIR/configure.log" 2>&1; then
    cat "$DIR/configure.log"; exit 1
fi
if ! cmake --build "$DIR" --target mdac_fuzzers -j"$JOBS" >"$DIR/build.log" 2>&1; then
    grep -E -B2 -A8 "error" "$DIR/build.log" | head -80; exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# Leaks are reported per input by libFuzzer; the driver keeps no process-wide allocations.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$DIR/artifacts" "$DIR/work"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$DIR/corpus/$t"
    dict=()
    [ -f "fuzz/${t#fuzz_}.dict" ] && dict=(-dict="$PWD/fuzz/${t#fuzz_}.dict")
    (cd "$DIR/work" && exec "../bin/$t" -max_total_time="$TIME" -print_final_stats=1 \
        -timeout=25 -rss_limit_mb=2048 -artifact_prefix="../artifacts/$t-" "${dict[@]}" \
        "../corpus/$t" "$OLDPWD/fuzz/corpus/$t" >"../$t.log" 2>&1) &
    pids+=($!)
done
status=0
printf '\n%-16s %8s %12s %10s %8s  %s\n' target seconds inputs "inputs/s" corpus result
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then res=ok; else res="FAILED (see $DIR/$t.log)"; status=1; fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$DIR/$t.log" | grep -o '[0-9]*$' | tail -1)
    secs=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$DIR/$t.log" | grep -o '[0-9]*$' | tail -1)
    files=$(find "$DIR/corpus/$t" -type f | wc -l)
    printf '%-16s %8s %12s %10s %8s  %s\n' "$t" "$TIME" "${runs:-?}" "${secs:-?}" "$files" "$res"
    if [ "$res" != ok ]; then
        grep -E -A30 "ERROR: |runtime error|check failed|SUMMARY" "$DIR/$t.log" | head -60
        ls "$DIR/artifacts/$t-"* 2>/dev/null
    fi
done
exit $status

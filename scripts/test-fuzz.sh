#!/usr/bin/env bash
# Fuzz smoke for `make test`: every libFuzzer target for FUZZ_SMOKE_TIME seconds (default 30),
# all at once. Skipped (exit 77, loud line) when clang or its fuzzer runtime is missing.
set -u
cd "$(dirname "$0")/.."
check=$(mktemp "${TMPDIR:-/tmp}/mdac-fuzz-check.XXXXXX")
if ! command -v clang++ >/dev/null ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}' |
       clang++ -fsanitize=fuzzer,address -x c++ - -o "$check" 2>/dev/null; then
    rm -f "$check"
    echo "!!!!!!!! SKIPPED fuzz smoke: clang++ with -fsanitize=fuzzer not available (install clang and libclang-rt-14-dev) !!!!!!!!"
    exit 77
fi
rm -f "$check"
exec scripts/fuzz.sh "${FUZZ_SMOKE_TIME:-30}"

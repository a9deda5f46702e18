#!/usr/bin/env bash
# Fuzz smoke for `make test`: every libFuzzer target for FUZZ_SMOKE_TIME seconds (default 30),
# all at once. Skipped (exit 0, loud line) when clang or its fuzzer runtime is missing.
set -u
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}' |
       clang++ -fsanitize=fuzzer,address -x c++ - -o /tmp/mdac-fuzz-check 2>/dev/null; then
    echo "!!!!!!!! SKIPPED fuzz smoke: clang++ with -fsanitize=fuzzer not available !!!!!!!!"
    exit 0
fi
rm -f /tmp/mdac-fuzz-check
exec scripts/fuzz.sh "${FUZZ_SMOKE_TIME:-30}"

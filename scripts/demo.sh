#!/usr/bin/env bash
# Until the command-line host exists: show the built library's exports.
set -eu
dir=${1:-build/native}
echo "exports of $dir/bin/libmdacvelmar.so:"
nm -D --defined-only "$dir"/bin/libmdacvelmar.so | awk '{print "  " $3}' | grep -v '^  LIB'

#!/usr/bin/env bash
# A run on a named board that starts the board process returns while its output goes into a
# pipe: the board process holds none of the caller's streams (under wine neither, where wine
# starts it holding the caller's standard error at the Unix level).
# Usage: board_pipe.sh WORK_DIR [EMULATOR...] VELMARCTL
set -u
work=$1; shift
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
board=pipe$$x$RANDOM
"$@" --board "$board" board reset >/dev/null 2>&1
start=$(date +%s)
out=$(timeout 120 bash -c '"$@" --board '"$board"' master dac 2>&1 | cat' _ "$@")
rc=$?
took=$(( $(date +%s) - start ))
"$@" --board "$board" board reset >/dev/null 2>&1
fail=0
printf '%s\n' "$out" | grep -q 'master: STATUS_OK' || { echo "no result: $out"; fail=1; }
[ $rc = 0 ] || { echo "the pipe did not end (exit $rc after ${took} s): the board process holds it"; fail=1; }
exit $fail

#!/usr/bin/env bash
# Under wine, in a prefix of its own (a wine server and services of its own): a piped run on a
# named board that starts wine's server and services says so in a note and names the step that
# avoids it; after that step (the board's first run without the pipe, so that wine's services
# start holding nothing and stay up with the board process) a piped run returns at once and says
# nothing of it.
# Usage: wine_note.sh WORK_DIR VELMARCTL.EXE
set -u
work=$1
exe=$2
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
export WINEDEBUG=-all
fail=0
board=note$$x$RANDOM

# 1. No wine program running: the run starts wine's server and services, which keep the pipe
#    until the board process ends; the run says so and names the step.
export WINEPREFIX=$work/prefix
wine cmd /c exit </dev/null >/dev/null 2>&1 # the prefix, made once
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
( wine "$exe" --board "$board" master dac 2>&1 | cat >"$work/a.txt" ) &
piped=$!
for _ in $(seq 1 240); do grep -q 'master: STATUS_OK' "$work/a.txt" 2>/dev/null && break; sleep 0.5; done
wine "$exe" --board "$board" board reset >/dev/null 2>&1 </dev/null
for _ in $(seq 1 120); do kill -0 $piped 2>/dev/null || break; sleep 0.5; done
kill -0 $piped 2>/dev/null && { echo "the piped run did not end after board reset"; fail=1; }
wineserver -k 2>/dev/null
wait $piped 2>/dev/null
wineserver -w 2>/dev/null
grep -q 'master: STATUS_OK' "$work/a.txt" || { echo "no result: $(cat "$work/a.txt")"; fail=1; }
grep -q "note: this run started wine's server" "$work/a.txt" || { echo "no note: $(cat "$work/a.txt")"; fail=1; }
grep -q 'avail </dev/null' "$work/a.txt" || { echo "the note names no step: $(cat "$work/a.txt")"; fail=1; }

# 2. The step first, then a pause past wine's own linger: the board's first run without the
#    pipe; the piped runs then return at once, without the note.
wine "$exe" --board "$board" avail </dev/null >/dev/null 2>&1
sleep 5
out=$(timeout 120 bash -c 'wine "$0" --board '"$board"' master dac 2>&1 | cat' "$exe")
rc=$?
wine "$exe" --board "$board" board reset >/dev/null 2>&1 </dev/null
wineserver -k 2>/dev/null
printf '%s\n' "$out" | grep -q 'master: STATUS_OK' || { echo "no result after the step: $out"; fail=1; }
[ $rc = 0 ] || { echo "the piped run after the step did not end (exit $rc)"; fail=1; }
printf '%s\n' "$out" | grep -q "wine's server" && { echo "a note that does not apply: $out"; fail=1; }
rm -rf "$work/prefix"
exit $fail

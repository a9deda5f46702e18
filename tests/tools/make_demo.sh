#!/usr/bin/env bash
# `make demo` as a new user meets it: its output starts with the session, holds no warning (the
# demo's requests are all ones the module reaches), ends by naming velmarctl and the picture it
# kept in the build folder; it builds no test program, and it builds the dialog library, so
# that `velmarctl dialog` loads it afterwards.
# Usage: make_demo.sh SOURCE_DIR WORK_DIR
set -u
src=$1 dir=$2
out=$(JOBS=4 "$src/scripts/demo.sh" "$dir" 2>&1) || { printf '%s\n' "$out" | tail -20; exit 1; }
fail=0
say() { echo "$1"; fail=1; }
[ "$(printf '%s\n' "$out" | head -1)" = 'velmarctl --trace run tools/demo.vctl' ] || say "the output does not start with the session"
printf '%s\n' "$out" | grep -q 'load: STATUS_OK' || say "the session's load did not succeed"
printf '%s\n' "$out" | grep -q 'warning:' && say "the demo draws a warning: $(printf '%s\n' "$out" | grep -m1 'warning:')"
exe=$(printf '%s\n' "$out" | sed -n 's/^velmarctl is //p')
[ -n "$exe" ] && [ -x "$exe" ] || say "the demo does not say where velmarctl is (or it is not there: '$exe')"
picture=$(printf '%s\n' "$out" | sed -n 's/^picture of the waveform: \([^ ]*\).*/\1/p')
case $picture in "$(cd "$dir" && pwd)"/*) ;; *) say "the picture is not in the build folder: '$picture'" ;; esac
[ -s "$picture" ] || say "the picture $picture was not kept"
[ -e "$dir/bin/test_tools" ] && say "the demo built test programs"
if pkg-config --exists gtk+-3.0 2>/dev/null; then
    [ -e "$dir/bin/libdacvelmarsrvdlg.so" ] || [ -e "$dir/lib/libdacvelmarsrvdlg.so" ] ||
        say "the dialog library was not built"
    # Without a display the library answers at once; what matters is that the driver loads it.
    d=$(cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY "$exe" dialog 2>&1)
    printf '%s\n' "$d" | grep -q 'library_loaded=yes' || say "velmarctl dialog after the demo: $d"
fi
[ $fail = 0 ] || { echo "----- output:"; printf '%s\n' "$out"; }
exit $fail

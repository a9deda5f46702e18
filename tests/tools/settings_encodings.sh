#!/usr/bin/env bash
# `load` of settings files the driver reads, in every line-end style and encoding it takes, and
# with names in another case: the driver applies the file's values and velmarctl, asking the
# driver's own reader, warns of no missing section. A file without the section does warn.
# Usage: settings_encodings.sh WORK_DIR [EMULATOR...] VELMARCTL
set -u
work=$1; shift
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
body() { printf '[%s]%sStartDelayEnable=1%sStartDelayCounter=%s%s' "$1" "$2" "$2" "$3" "$2"; }
body DACVELMAR $'\r' 11 >cr.ini
body DACVELMAR $'\n' 12 >lf.ini
body DACVELMAR $'\r\n' 13 >crlf.ini
{ printf '\xff\xfe'; body DACVELMAR $'\r\n' 14 | iconv -f ASCII -t UTF-16LE; } >utf16.ini
{ printf '\xef\xbb\xbf'; body DACVELMAR $'\n' 15; } >utf8bom.ini
printf '[ dacVelmar ]\nstartdelayenable=1\nSTARTDELAYCOUNTER=16\n' >folded.ini
body OTHER $'\n' 17 >other.ini
script=load.vctl
echo avail >$script
for f in cr lf crlf utf16 utf8bom folded other; do
    printf 'delay 0 --enable off\nload %s.ini --section DACVELMAR\ndelay\n' "$f" >>$script
done
# In the sanitizer build, LeakSanitizer stops every thread with ptrace at exit; on a loaded
# machine that step itself now and then fails ("LeakSanitizer has encountered a fatal error",
# the tracer's failure, never a leak report). Such a run is tried again, at most three times in
# all; a run that reports a leak ("detected memory leaks") or fails otherwise counts as it is.
for try in 1 2 3; do
    out=$("$@" run $script 2>&1)
    rc=$?
    [ $rc != 0 ] || break
    printf '%s\n' "$out" | grep -q 'LeakSanitizer has encountered a fatal error' || break
    printf '%s\n' "$out" | grep -q 'LeakSanitizer: detected memory leaks' && break
    echo "note: run $try of 3: the leak checker's thread tracer failed at exit (no leak report); trying again"
done
fail=0
[ $rc = 0 ] || { echo "exit code $rc"; fail=1; }
n=11
for f in cr lf crlf utf16 utf8bom folded; do
    block=$(printf '%s\n' "$out" | tr -d '\r' | sed -n "/^> load $f.ini/,/^> delay\$/p;/^> load $f.ini/,/^delay: /p")
    printf '%s\n' "$block" | grep -q "no section" && { echo "$f.ini: a false 'no section' warning"; fail=1; }
    printf '%s\n' "$block" | grep -q "counter=$n\$" ||
        { echo "$f.ini: the driver did not apply counter $n"; fail=1; }
    n=$((n + 1))
done
printf '%s\n' "$out" | grep -A2 '^> load other.ini' | grep -q 'warning: ./other.ini has no section \[DACVELMAR\]' ||
    { echo "other.ini: no warning of the missing section"; fail=1; }
[ $fail = 0 ] || { echo "----- output:"; printf '%s\n' "$out"; }
exit $fail

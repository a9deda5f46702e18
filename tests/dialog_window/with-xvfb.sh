#!/bin/sh
# Runs a command inside a private X server: Xvfb on a display number it picks itself
# (-displayfd), so runs at the same time never share a display; the server is ended afterwards.
#   with-xvfb.sh [--need TOOL]... [--wine PREFIX] -- COMMAND...
# --wine: the command runs in its own wineserver on PREFIX (made when missing), started with
# this display and ended afterwards; a lock keeps other runs off the prefix meanwhile.
# Missing Xvfb or a needed tool: a loud SKIPPED line and exit code 77 (ctest: skipped), or a
# failure (exit code 1) when CI=true.
set -u
needs="Xvfb"
prefix=""
while [ $# -gt 0 ]; do
    case $1 in
    --need) needs="$needs $2"; shift 2 ;;
    --wine) prefix=$2; needs="$needs wine wineserver flock"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
for tool in $needs; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "!!!!!!!! SKIPPED window test: $tool is not installed (scripts/install-deps.sh installs it) !!!!!!!!" >&2
        [ "${CI:-}" = "true" ] && exit 1
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mdac-xvfb.XXXXXX") || exit 1
xvfb_pid=""
finish() {
    if [ -n "$prefix" ]; then
        WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    fi
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
n=0
while [ ! -s "$work/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $n -ge 200 ]; then
        echo "with-xvfb: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
    n=$((n + 1))
done
DISPLAY=:$(head -n 1 "$work/display" | tr -d ' \n')
export DISPLAY
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

if [ -z "$prefix" ]; then
    "$@"
    exit $?
fi
mkdir -p "$prefix"
export WINEPREFIX="$prefix" MDAC_WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
(
    flock 9
    # The prefix's desktop takes the display of the wineserver that starts it: a fresh one.
    wineserver -k >/dev/null 2>&1
    [ -f "$prefix/system.reg" ] || wineboot -i >/dev/null 2>&1
    "$@"
    rc=$?
    wineserver -k >/dev/null 2>&1
    exit $rc
) 9>"$prefix.lock"
exit $?

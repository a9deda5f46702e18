#!/usr/bin/env bash
# Renders every page of both property-dialog windows into docs/images/: the GTK dialog from the
# native build, the Win32 property sheet from the Windows build under wine. Each runs in its own
# Xvfb, opened by velmarctl on a configured virtual board (the DacUnit master, 1 MHz from a
# 10 MHz clock, both channels on) and paged through with the keyboard or the mouse.
# Environment: SHOTS_OUT (folder of the pictures, default docs/images), SHOTS_ONLY=gtk|win32
# (one window only), SHOTS_NATIVE / SHOTS_WIN32 (an existing build folder to take the programs
# from instead of configuring and building $BUILD/native and $BUILD/win32).
set -eu
cd "$(dirname "$0")/.."
root=$PWD
BUILD=${BUILD:-build}
JOBS=${JOBS:-8}
out=${SHOTS_OUT:-$root/docs/images}
only=${SHOTS_ONLY:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)
run=$root/tests/dialog_window/with-xvfb.sh

native=${SHOTS_NATIVE:-}
if [ -z "$native" ]; then
    native=$root/$BUILD/native
    cmake -S . -B "$native" >/dev/null
    cmake --build "$native" -j"$JOBS" --target velmarctl dacvelmarsrvdlg mdac_xshot >/dev/null
fi
xshot=$native/bin/xshot
[ -x "$xshot" ] || { echo "screenshots: no $xshot (it needs cairo and Xlib)" >&2; exit 1; }

export out xshot
shoot=$root/scripts/screenshot-pages.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
script=$work/shots.vctl
printf 'avail\nmaster dac\nclock 10MHz\nrate 1MHz\nmask 3\ndialog\n' >"$script"

if [ "$only" != win32 ]; then
    "$run" --need xdotool -- "$shoot" gtk ctrl+Page_Down "$native/bin/velmarctl" --name DACVELMAR run "$script"
fi
[ "$only" = gtk ] && exit 0

if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    win=${SHOTS_WIN32:-}
    if [ -z "$win" ]; then
        win=$root/$BUILD/win32
        export WINEPREFIX=$win/wineprefix
        (cd "$root" && cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake >/dev/null)
        cmake --build "$win" -j"$JOBS" --target velmarctl dacvelmarsrvdlg >/dev/null
    fi
    "$run" --need xdotool --wine "$win/wineprefix-x11" -- \
        "$shoot" win32 "click:105,16 172,16 227,16" wine "$win/bin/velmarctl.exe" --name DACVELMAR run "$script"
else
    echo "!!!!!!!! SKIPPED the Win32 pictures: no mingw-w64 or wine !!!!!!!!" >&2
    exit 1
fi

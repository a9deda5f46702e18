#!/usr/bin/env bash
# Renders every page of both property-dialog windows into docs/images/: the GTK dialog from the
# native build, the Win32 property sheet from the Windows build under wine. Each runs in its own
# Xvfb, opened by velmarctl on the virtual board and paged through with the keyboard.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
BUILD=${BUILD:-build}
JOBS=${JOBS:-8}
out=$root/docs/images
mkdir -p "$out"
run=tests/dialog_window/with-xvfb.sh

cmake -S . -B "$BUILD/native" >/dev/null
cmake --build "$BUILD/native" -j"$JOBS" --target velmarctl dacvelmarsrvdlg mdac_xshot >/dev/null
xshot=$root/$BUILD/native/bin/xshot

export out xshot
shoot=$root/scripts/screenshot-pages.sh

script=$(mktemp)
trap 'rm -f "$script"' EXIT
printf 'avail\ndialog\n' >"$script"

[ "${ONLY_WIN32:-}" = 1 ] || "$run" --need xdotool -- "$shoot" gtk ctrl+Page_Down "$root/$BUILD/native/bin/velmarctl" run "$script"

if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    export WINEPREFIX=$root/$BUILD/win32/wineprefix
    cmake -S . -B "$BUILD/win32" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake >/dev/null
    cmake --build "$BUILD/win32" -j"$JOBS" --target velmarctl dacvelmarsrvdlg >/dev/null
    "$run" --need xdotool --wine "$root/$BUILD/win32/wineprefix-x11" -- \
        "$shoot" win32 "click:105,16 172,16 227,16" wine "$root/$BUILD/win32/bin/velmarctl.exe" run "$script"
else
    echo "!!!!!!!! SKIPPED the Win32 pictures: no mingw-w64 or wine !!!!!!!!" >&2
    exit 1
fi

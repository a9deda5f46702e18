#!/usr/bin/env bash
# The packages as an integrator gets them: builds them (scripts/package.sh, with lintian), then
# extracts the Debian packages of each architecture into a scratch root and runs velmarctl, its
# manual page and the example hosts built against what was extracted, and unpacks the Windows
# ZIP and runs velmarctl.exe info and dialog from it under wine, the dialog in a real window
# (Xvfb) that is closed with Escape as a person would.
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
src=$PWD
out=$PWD/$BUILD/packages
work=$(mktemp -d "$PWD/$BUILD/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=()
fail() { echo "FAILED: $*"; failed+=("$1"); }

# Missing tools: a loud skip (exit 77), which fails the run under CI=true (scripts/run-tests.sh).
for tool in dpkg-deb lintian man wine Xvfb xdotool i686-w64-mingw32-g++-posix; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "!!!!!!!! SKIPPED package test: $tool is not installed (scripts/install-deps.sh installs it) !!!!!!!!"
        exit 77
    fi
done

rm -rf "$out"
if ! scripts/package.sh; then
    echo "FAILED: building or checking the packages"
    exit 1
fi

for arch in amd64 i386; do
    echo "==== Debian packages $arch"
    root=$work/root-$arch
    mkdir -p "$root"
    for deb in "$out"/*_"$arch".deb; do
        dpkg-deb -x "$deb" "$root" || fail "$arch: dpkg-deb -x $(basename "$deb")"
    done
    for pkg in libmdacvelmar1 libmdacvelmar-dev mdacvelmar-tools; do
        for f in copyright changelog.Debian.gz; do
            [ -f "$root/usr/share/doc/$pkg/$f" ] || fail "$arch: $pkg lacks /usr/share/doc/$pkg/$f"
        done
    done
    info=$("$root/usr/bin/velmarctl" info 2>&1) && grep -q "info: STATUS_OK" <<<"$info" \
        || fail "$arch: velmarctl info" "$info"
    grep -q "library $root/usr/bin/../lib/" <<<"$("$root/usr/bin/velmarctl" --trace info 2>&1)" \
        || fail "$arch: velmarctl did not load the extracted driver"
    man -l "$root/usr/share/man/man1/velmarctl.1.gz" 2>/dev/null | grep -q "put-data" \
        || fail "$arch: man velmarctl"
    [ -f "$root/usr/share/bash-completion/completions/velmarctl" ] || fail "$arch: no bash completion"
    # The example hosts from the documentation folder, against the extracted package.
    # The library folder of each architecture (Debian's multiarch folders).
    triplet=x86_64-linux-gnu
    [ "$arch" = i386 ] && triplet=i386-linux-gnu
    [ -e "$root/usr/lib/$triplet/libmdacvelmar.so.1" ] || fail "$arch: no /usr/lib/$triplet/libmdacvelmar.so.1"
    tc=()
    [ "$arch" = i386 ] && tc=(-DCMAKE_TOOLCHAIN_FILE=$src/cmake/toolchain-i686-linux.cmake
                              -Dmdacvelmar_DIR=$root/usr/lib/i386-linux-gnu/cmake/mdacvelmar)
    ex=$work/example-$arch
    if cmake -S "$root/usr/share/doc/mdacvelmar/examples" -B "$ex" "-DCMAKE_PREFIX_PATH=$root/usr" \
            "${tc[@]}" >"$ex.log" 2>&1 && cmake --build "$ex" >>"$ex.log" 2>&1; then
        for host in minimal_host guide_host; do
            # In the scratch folder: guide_host saves its settings file in its working folder.
            o=$(cd "$ex" && "./$host" 2>&1) && grep -q "available=1" <<<"$o" || fail "$arch: $host" "$o"
            echo "  $host: $(tail -n 1 <<<"$o")"
        done
    else
        cat "$ex.log"; fail "$arch: example build"
    fi
done

echo "==== Windows ZIP"
zip=$(ls "$out"/*-win32.zip 2>/dev/null | head -n 1)
if [ -z "$zip" ]; then
    fail "no Windows ZIP"
else
    (cd "$work" && cmake -E tar xf "$zip") || fail "unzip"
    tree=$(ls -d "$work"/mdacvelmar-*-win32 | head -n 1)
    for f in bin/mdacvelmar.dll bin/dacvelmarsrvdlg.dll tools/velmarctl.exe tools/ZAB.dll \
             include/mdacvelmar/mdacvelmar.h lib/libmdacvelmar.dll.a docs/HOST-GUIDE.md \
             examples/guide_host.c; do
        [ -f "$tree/$f" ] || fail "the ZIP lacks $f"
    done
    export WINEDEBUG=-all
    prefix=$work/wineprefix
    # The tool runs from tools/, the driver and the dialog library are in bin/.
    o=$(cd "$tree" && sh "$src/tests/dialog_window/with-xvfb.sh" --need xdotool --wine "$prefix" -- sh -c '
        wine tools/velmarctl.exe info
        wine tools/velmarctl.exe --name ZIPDIALOG dialog > "$0" 2>&1 & p=$!
        # The window title holds the service name; without a window in a minute, the run ends.
        w=$(timeout 60 xdotool search --sync --name "ZIPDIALOG" | head -n 1)
        if [ -n "$w" ]; then
            echo "window $w"; sleep 1; xdotool windowfocus "$w"; sleep 0.5; xdotool key Escape
        else
            wineserver -k
        fi
        # A dialog that does not close within 30 seconds ends the run too (and fails the check).
        n=0
        while kill -0 $p 2>/dev/null && [ $n -lt 60 ]; do sleep 0.5; n=$((n + 1)); done
        kill -0 $p 2>/dev/null && wineserver -k
        wait $p
        cat "$0"' "$work/dialog.txt" 2>&1)
    rc=$?
    echo "$o" | sed 's/^/  /'
    if [ $rc -eq 77 ]; then
        fail "Windows ZIP (skipped: no Xvfb or xdotool)"
    else
        grep -q "info: STATUS_OK" <<<"$o" || fail "velmarctl.exe info from the ZIP"
        grep -q "^window " <<<"$o" || fail "no dialog window from the ZIP"
        grep -q "result=0 library_loaded=yes" <<<"$o" || fail "velmarctl.exe dialog from the ZIP"
    fi
fi

if [ ${#failed[@]} -ne 0 ]; then
    echo "package test failed: ${failed[*]}"
    exit 1
fi
echo "package test passed"

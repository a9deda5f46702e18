#!/usr/bin/env bash
# The packages as an integrator gets them: builds them (scripts/package.sh, with lintian), then
# installs the Debian packages of both architectures side by side into a scratch dpkg root and
# runs velmarctl, its manual page and the example hosts of each architecture built against what
# was installed (also with the host guide's pkg-config line), and unpacks the Windows ZIP and
# runs velmarctl.exe info and dialog from it under wine, the dialog in a real window (Xvfb) that
# is closed with Escape as a person would, and builds and runs an example host from the ZIP with
# the host guide's CMake lines.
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
for tool in dpkg dpkg-deb lintian man pkg-config wine Xvfb xdotool i686-w64-mingw32-g++-posix; do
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

# The shell block that follows a marker line "<!-- package-test: NAME -->" in the host guide:
# the test runs the documented lines themselves.
guide_block() {
    awk -v m="<!-- package-test: $1 -->" '$0 == m { f = 1; next }
        f == 1 && /^```/ { f = 2; next } f == 2 && /^```/ { exit } f == 2 { print }' "$src/docs/HOST-GUIDE.md"
}

# The runtime package is headless: no GTK, directly or through the dialog package (which it
# only recommends).
for arch in amd64 i386; do
    deps=$(dpkg-deb -f "$out/libmdacvelmar1_"*"_$arch.deb" Depends Pre-Depends)
    grep -qi "gtk\|mdacvelmar-dialog" <<<"$deps" && fail "$arch: libmdacvelmar1 depends on $deps"
    grep -q "mdacvelmar-dialog" <<<"$(dpkg-deb -f "$out/libmdacvelmar1_"*"_$arch.deb" Recommends)" \
        || fail "$arch: libmdacvelmar1 does not recommend mdacvelmar-dialog"
    for pkg in libmdacvelmar1 mdacvelmar-dialog libmdacvelmar-dev; do
        [ "$(dpkg-deb -f "$out/${pkg}_"*"_$arch.deb" Multi-Arch)" = same ] || fail "$arch: $pkg is not Multi-Arch: same"
    done
done

# Both architectures installed side by side into a scratch dpkg root (the libraries, the dialog
# and the development files of each; the tools once, they hold /usr/bin/velmarctl). The system's
# own libraries are not in that root: their dependencies are forced, ours must all be met.
echo "==== Debian packages amd64 and i386, side by side"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg=(dpkg "--root=$root" "--log=$root/var/log/dpkg.log" --force-depends)
[ "$(id -u)" -ne 0 ] && dpkg+=(--force-not-root)
"${dpkg[@]}" --add-architecture i386 || fail "dpkg --add-architecture i386"
# The runtime packages first, so that those depending on them find them configured.
debs=("$out/libmdacvelmar1_"*"_amd64.deb" "$out/libmdacvelmar1_"*"_i386.deb")
rest=()
for arch in amd64 i386; do
    for pkg in mdacvelmar-dialog libmdacvelmar-dev; do rest+=("$out/${pkg}_"*"_$arch.deb"); done
done
rest+=("$out/mdacvelmar-tools_"*"_amd64.deb")
if ! { "${dpkg[@]}" -i "${debs[@]}" && "${dpkg[@]}" -i "${rest[@]}"; } >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"; fail "dpkg -i of both architectures"
fi
grep -E "depends on (lib)?mdacvelmar" "$work/dpkg.log" && fail "a dependency among our packages is not met"
for p in libmdacvelmar1:amd64 libmdacvelmar1:i386 mdacvelmar-dialog:amd64 mdacvelmar-dialog:i386 \
         libmdacvelmar-dev:amd64 libmdacvelmar-dev:i386 mdacvelmar-tools; do
    [ "$(dpkg-query "--admindir=$root/var/lib/dpkg" -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] \
        || fail "$p is not installed"
done
for pkg in libmdacvelmar1 mdacvelmar-dialog libmdacvelmar-dev mdacvelmar-tools; do
    for f in copyright changelog.Debian.gz; do
        [ -f "$root/usr/share/doc/$pkg/$f" ] || fail "$pkg lacks /usr/share/doc/$pkg/$f"
    done
done
info=$("$root/usr/bin/velmarctl" info 2>&1) && grep -q "info: STATUS_OK" <<<"$info" \
    || fail "velmarctl info" "$info"
grep -q "library $root/usr/bin/../lib/" <<<"$("$root/usr/bin/velmarctl" --trace info 2>&1)" \
    || fail "velmarctl did not load the installed driver"
page=$(man -l "$root/usr/share/man/man1/velmarctl.1.gz" 2>/dev/null)
grep -q "put-data" <<<"$page" || fail "man velmarctl"
for section in EXAMPLES ENVIRONMENT FILES; do
    grep -q "^$section" <<<"$page" || fail "man velmarctl has no $section section"
done
grep -q "max-block" <<<"$(man -l "$root/usr/share/man/man1/velmar-scpi.1.gz" 2>/dev/null)" \
    || fail "man velmar-scpi"
[ -f "$root/usr/share/bash-completion/completions/velmarctl" ] || fail "no bash completion"

for arch in amd64 i386; do
    echo "==== example hosts $arch"
    # The library folder of each architecture (Debian's multiarch folders).
    triplet=x86_64-linux-gnu
    [ "$arch" = i386 ] && triplet=i386-linux-gnu
    for f in libmdacvelmar.so.1 libdacvelmarsrvdlg.so cmake/mdacvelmar/mdacvelmarConfig.cmake pkgconfig/mdacvelmar.pc; do
        [ -e "$root/usr/lib/$triplet/$f" ] || fail "$arch: no /usr/lib/$triplet/$f"
    done
    # The example hosts from the documentation folder, against the installed packages.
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

# The host guide's pkg-config line, run as written against the installed amd64 package (the
# scratch root stands for /): the host built with it runs.
echo "==== the host guide's pkg-config line"
pc=$work/pkg-config
mkdir -p "$pc"
line=$(guide_block pkg-config | head -n 1)
[ -n "$line" ] || fail "the host guide has no pkg-config block"
if (cd "$pc" && export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/x86_64-linux-gnu/pkgconfig \
        && eval "${line//\/usr\/share/$root/usr/share}") >"$pc.log" 2>&1; then
    o=$(cd "$pc" && LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu ./minimal_host 2>&1) \
        && grep -q "available=1" <<<"$o" || fail "minimal_host built with pkg-config" "$o"
    echo "  minimal_host: $(tail -n 1 <<<"$o")"
else
    cat "$pc.log"; fail "the host guide's pkg-config line"
fi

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
    # The host guide's CMake lines for the ZIP with a mingw toolchain, run as written in the
    # folder the ZIP was unpacked in; their output goes to a file, not a pipe, which wine's
    # services would inherit and hold open.
    echo "==== the host guide's CMake lines for the ZIP"
    guide_block zip-cmake >"$work/zip-cmake.sh"
    [ -s "$work/zip-cmake.sh" ] || fail "the host guide has no zip-cmake block"
    if (cd "$work" && WINEPREFIX=$prefix sh -e zip-cmake.sh) >"$work/zip-cmake.log" 2>&1 \
            && grep -q "available=1" "$work/zip-cmake.log"; then
        echo "  minimal_host.exe: $(grep "available=1" "$work/zip-cmake.log" | tail -n 1)"
    else
        cat "$work/zip-cmake.log"; fail "the host guide's CMake lines for the ZIP"
    fi
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
fi

# The Python package: the wheel in a fresh venv, python3-velmar in a scratch root.
scripts/test-package-python.sh "$out" || fail "the Python package (scripts/test-package-python.sh)"

if [ ${#failed[@]} -ne 0 ]; then
    echo "package test failed: ${failed[*]}"
    exit 1
fi
echo "package test passed"

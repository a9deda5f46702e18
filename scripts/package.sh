#!/usr/bin/env bash
# Builds the packages: the Debian packages for amd64 and i386 (from the i686 configuration) and
# the Windows ZIP, each from a release build of its own in $BUILD/package/<name>, and leaves them
# in $BUILD/packages; then checks the Debian packages with lintian (an error fails the run).
#   scripts/package.sh [amd64] [i386] [win32]       (default: all three)
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
targets=${*:-amd64 i386 win32}
out=$PWD/$BUILD/packages
mkdir -p "$out"
failed=()

package() {
    local name=$1; shift
    local dir=$BUILD/package/$name
    echo "==== package $name ($dir)"
    mkdir -p "$dir"
    if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMDAC_WERROR=$WERROR -DMDAC_BUILD_TESTS=OFF \
            "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("$name (configure)"); return
    fi
    if ! cmake --build "$dir" -j"$JOBS" >"$dir.build.log" 2>&1; then
        grep -E -B2 -A8 "error|Error" "$dir.build.log" | head -80; failed+=("$name (build)"); return
    fi
    if ! (cd "$dir" && cpack -D CPACK_OUTPUT_FILE_PREFIX="$out" >cpack.log 2>&1); then
        cat "$dir/cpack.log"; failed+=("$name (cpack)"); return
    fi
    grep -E "package: .* generated" "$dir/cpack.log" | sed 's/^CPack: - /  /'
}

debian=(-DCMAKE_INSTALL_PREFIX=/usr -DMDAC_DEBIAN_PACKAGE=ON)
for t in $targets; do
    case $t in
    # The amd64 build also makes the Python wheel (python/CMakeLists.txt) into the packages folder.
    amd64) package amd64 "${debian[@]}" "-DMDAC_PYTHON_WHEEL_DIR=$out" ;;
    # A cross build gets no multiarch folder from GNUInstallDirs: it is named here.
    i386) package i386 "${debian[@]}" -DCMAKE_INSTALL_LIBDIR=lib/i386-linux-gnu \
              -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux.cmake ;;
    win32) package win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake ;;
    *) failed+=("$t (no such package target)") ;;
    esac
done

# lintian: errors fail; warnings are shown.
if ls "$out"/*.deb >/dev/null 2>&1; then
    if command -v lintian >/dev/null; then
        for deb in "$out"/*.deb; do
            if ! lintian --fail-on error "$deb"; then
                failed+=("lintian $(basename "$deb")")
            fi
        done
    else
        echo "!!!!!!!! lintian is not installed (scripts/install-deps.sh installs it) !!!!!!!!"
        failed+=("lintian (not installed)")
    fi
fi
echo "packages in $out:"
ls -1 "$out"
if [ ${#failed[@]} -ne 0 ]; then
    echo "failed: ${failed[*]}"
    exit 1
fi

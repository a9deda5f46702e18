#!/usr/bin/env bash
# Builds and tests the native, i686 and Windows (wine) configurations; exits non-zero if any fails.
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
CONFIGS=${MDAC_CONFIGS:-"native i686 win32 sanitize fuzz"}
failed=()
skipped=()
passed=()

banner() { printf '\n======== %s ========\n' "$*"; }

run_config() {
    local name=$1; shift
    local dir=$BUILD/$name
    banner "configuration $name"
    if ! cmake -S . -B "$dir" -DMDAC_WERROR=$WERROR "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("$name (configure)"); return
    fi
    if ! cmake --build "$dir" -j"$JOBS" >"$dir.build.log" 2>&1; then
        grep -E -B2 -A8 "error|Error" "$dir.build.log" | head -150
        failed+=("$name (build)"); return
    fi
    if (cd "$dir" && ctest --output-on-failure -j"${CTEST_JOBS:-4}" --timeout 1200); then
        passed+=("$name")
    else
        failed+=("$name (tests)")
    fi
}

skip() {
    printf '\n!!!!!!!! SKIPPED configuration %s: %s !!!!!!!!\n' "$1" "$2"
    skipped+=("$1")
}

mkdir -p "$BUILD"
for c in $CONFIGS; do
    case $c in
    native) run_config native ;;
    sanitize) run_config sanitize -DMDAC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug ;;
    i686)
        if echo 'int main(){}' | g++ -m32 -x c++ - -o /tmp/mdac-m32-check 2>/dev/null; then
            run_config i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux.cmake
        else
            skip i686 "g++ -m32 cannot link (install g++-multilib)"
        fi ;;
    win32)
        if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
            skip win32 "no i686-w64-mingw32-g++-posix (install g++-mingw-w64-i686)"
        elif ! command -v wine >/dev/null; then
            skip win32 "no wine (install wine and wine32:i386)"
        else
            # One wineserver for the whole run, with the prefix inside the build folder.
            export WINEPREFIX=$PWD/$BUILD/win32/wineprefix
            mkdir -p "$WINEPREFIX"
            WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
            wineserver -p 2>/dev/null || true
            run_config win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
            wineserver -k 2>/dev/null || true
        fi ;;
    *) [ -x "scripts/test-$c.sh" ] && { banner "$c"; if "scripts/test-$c.sh"; then passed+=("$c"); else failed+=("$c"); fi; } ;;
    esac
done

banner "summary"
echo "passed:  ${passed[*]:-none}"
echo "skipped: ${skipped[*]:-none}"
echo "failed:  ${failed[*]:-none}"
[ ${#failed[@]} -eq 0 ]

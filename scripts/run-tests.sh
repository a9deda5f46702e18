#!/usr/bin/env bash
# Builds and tests the native, i686 and Windows (wine) configurations; exits non-zero if any fails.
# A configuration whose tools are missing is SKIPPED in a loud line; under CI=true or with
# MDAC_REQUIRE_ALL=1 a skipped configuration fails the run, naming what was missing.
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
CONFIGS=${MDAC_CONFIGS:-"native i686 win32 sanitize fuzz package"}
failed=()
skipped=()
passed=()
require_all=0
{ [ "${CI:-}" = "true" ] || [ "${MDAC_REQUIRE_ALL:-0}" = "1" ]; } && require_all=1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/mdac-run-tests.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

banner() { printf '\n======== %s ========\n' "$*"; }

# run_config NAME [cmake options]: configure, build and test in $BUILD/NAME (or in $dir_override
# with the sources in $src_override).
run_config() {
    local name=$1; shift
    local dir=${dir_override:-$BUILD/$name} src=${src_override:-.}
    banner "configuration $name"
    mkdir -p "$(dirname "$dir")"
    if ! cmake -S "$src" -B "$dir" -DMDAC_WERROR=$WERROR "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("$name (configure)"); return
    fi
    if ! cmake --build "$dir" -j"$JOBS" >"$dir.build.log" 2>&1; then
        grep -E -B2 -A8 "error|Error" "$dir.build.log" | head -150
        failed+=("$name (build)"); return
    fi
    if (cd "$dir" && ctest --output-on-failure -j"${CTEST_JOBS:-4}" --timeout 1200 ${ctest_extra:-}); then
        passed+=("$name")
    else
        failed+=("$name (tests)")
    fi
}

skip() {
    printf '\n!!!!!!!! SKIPPED configuration %s: %s !!!!!!!!\n' "$1" "$2"
    skipped+=("$1")
    if [ $require_all -eq 1 ]; then
        failed+=("$1 (skipped: $2)")
    fi
}

# The sanitizer configuration builds and runs from a copy of the tree at a path of more than
# 150 characters, so that a test which hands the driver a path too long for its fields fails here.
long_tree() {
    local pad=checkout-path-long-enough-to-catch-tests-whose-paths-do-not-fit-the-driver-fields
    local root=$PWD/$BUILD/long/$pad/$pad
    rm -rf "$root/src"
    mkdir -p "$root/src"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
            [ -e "$f" ] && printf '%s\0' "$f"
        done | tar --null -T - -cf - | tar -xf - -C "$root/src"
    else
        tar --exclude="./$BUILD" -cf - . | tar -xf - -C "$root/src"
    fi
    echo "$root"
}

# The Windows test programs that write settings files, run once more from working folders as
# deep as a checkout at a path of 200 characters gives them (a Windows path holds 259
# characters, and a save takes 256 of them), so that a test whose files would not fit there
# fails here whatever the path of this checkout. About 20 s.
deep_win32() {
    local dir=$PWD/$BUILD/win32 deep pad prefix wd t rc=0
    deep=$dir/deep/
    pad=$(( 200 - ${#deep} ))
    if [ $pad -lt 1 ]; then
        echo "the build folder's path is too long to make a deeper one; deep run skipped"
        return 0
    fi
    prefix=$deep$(printf '%*s' "$pad" '' | tr ' ' d)
    for t in platform robust device dac; do
        wd=$prefix/build/win32/testwork/$t
        rm -rf "$wd" && mkdir -p "$wd"
        echo "win32 test_$t from a working folder of ${#wd} characters"
        if ! (cd "$wd" && "$dir/wine-run.sh" "$dir/bin/test_$t.exe" >"$dir/deep-$t.log" 2>&1); then
            grep -E "^\[  FAILED|Failure" -A6 "$dir/deep-$t.log" | head -60
            rc=1
        fi
    done
    rm -rf "$dir/deep"
    return $rc
}

mkdir -p "$BUILD"
for c in $CONFIGS; do
    case $c in
    native) run_config native ;;
    sanitize)
        root=$(long_tree)
        echo "sources and build at a path of ${#root} characters and more: $root"
        # The GTK toolkit keeps what it allocates once per process until exit.
        LSAN_OPTIONS="suppressions=$root/src/cmake/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
        src_override=$root/src dir_override=$root/src/build/sanitize \
            run_config sanitize -DMDAC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug ;;
    i686)
        if echo 'int main(){}' | g++ -m32 -x c++ - -o "$tmp/m32-check" 2>/dev/null; then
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
            # A test program whose wine client loses the wineserver ("recvmsg: Connection reset
            # by peer", seen rarely under load) gets one more run; the first failure stays in
            # the output.
            ctest_extra="--repeat until-pass:2" \
                run_config win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
            if [ -x "$BUILD/win32/wine-run.sh" ] && ! deep_win32; then
                failed+=("win32 (tests from deep working folders)")
            fi
            wineserver -k 2>/dev/null || true
        fi ;;
    *)
        if [ ! -x "scripts/test-$c.sh" ]; then
            failed+=("$c (no such configuration)")
            continue
        fi
        banner "$c"
        # Exit status 77 from a configuration script means its tools are missing; it prints why.
        "scripts/test-$c.sh" >"$tmp/$c.out" 2>&1
        rc=$?
        cat "$tmp/$c.out"
        if [ $rc -eq 0 ]; then
            passed+=("$c")
        elif [ $rc -eq 77 ]; then
            skip "$c" "$(grep -m1 -o 'SKIPPED.*' "$tmp/$c.out" | sed -e 's/^SKIPPED *//' -e 's/ *!*$//')"
        else
            failed+=("$c")
        fi ;;
    esac
done

banner "summary"
echo "passed:  ${passed[*]:-none}"
echo "skipped: ${skipped[*]:-none}"
echo "failed:  ${failed[*]:-none}"
[ ${#failed[@]} -eq 0 ]

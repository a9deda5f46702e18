#!/usr/bin/env bash
# The Python package as a user gets it (called by scripts/test-package.sh after the packages are
# built): the wheel installed into a fresh virtual environment, python3-velmar unpacked with
# libmdacvelmar1 into a scratch root; from each, the first-five-minutes example of
# docs/PYTHON.md runs in a folder outside the tree with no environment variable of ours, and no
# file of either holds a path of the build machine.
#   scripts/test-package-python.sh PACKAGES_FOLDER
set -u
cd "$(dirname "$0")/.."
src=$PWD
out=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velmar-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=()
fail() { echo "FAILED: $*"; failed+=("$1"); }
py=/usr/bin/python3

example=$work/first_five_minutes.py
$py -c "import sys; sys.path.insert(0, sys.argv[1]); from docs_examples import examples
print(next(c for s, c in examples() if s == 'The first five minutes'), end='')" "$src/python/tests" >"$example" \
    || fail "no first-five-minutes example in docs/PYTHON.md"

# Paths of this machine's tree and build: none may be in an installed file.
no_build_paths() {
    local what=$1 dir=$2 hits
    hits=$(grep -rlF -e "$src" -e "$(realpath "$src")" "$dir" 2>/dev/null)
    [ -z "$hits" ] || fail "$what holds a path of the build machine: $hits"
}

# Runs the example in a folder of its own outside the tree, without PYTHONPATH or VELMAR_LIB
# (unless given), and checks what it printed and which driver it loaded.
run_example() {
    local what=$1 python=$2 expect_lib=$3; shift 3
    local dir=$work/run-$what o
    mkdir -p "$dir"
    o=$(cd "$dir" && env -u PYTHONPATH -u VELMAR_LIB "$@" "$python" "$example" 2>&1) \
        || { fail "$what: the first-five-minutes example" "$o"; return; }
    grep -q "33333333.3" <<<"$o" || fail "$what: the example printed no applied rate" "$o"
    o=$(cd "$dir" && env -u PYTHONPATH -u VELMAR_LIB "$@" "$python" -c \
        "import velmar; d = velmar.open(); print(velmar.__version__, d.library); d.close()" 2>&1)
    echo "  $what: velmar $o"
    grep -q "^[0-9.]* $expect_lib" <<<"$o" || fail "$what: driver not from $expect_lib" "$o"
}

echo "==== the velmar wheel in a fresh virtual environment"
wheel=$(ls "$out"/velmar-*.whl 2>/dev/null | head -n 1)
if [ -z "$wheel" ]; then
    fail "no velmar wheel in $out"
else
    mkdir -p "$work/wheel" && (cd "$work/wheel" && $py -m zipfile -e "$wheel" .) || fail "unzip the wheel"
    for f in velmar/__init__.py velmar/py.typed velmar/_velmar.pyi velmar/_lib/libmdacvelmar.so.1; do
        [ -f "$work/wheel/$f" ] || fail "the wheel lacks $f"
    done
    ls "$work/wheel/velmar/"_velmar*.so >/dev/null 2>&1 || fail "the wheel lacks the binding"
    no_build_paths wheel "$work/wheel"
    if $py -m venv --system-site-packages "$work/venv" >"$work/venv.log" 2>&1 &&
        "$work/venv/bin/pip" install --no-index "$wheel" >>"$work/venv.log" 2>&1; then
        run_example wheel "$work/venv/bin/python" "$work/venv/lib/python3[.0-9]*/site-packages/velmar/_lib/"
        # A named board: its board process is the installed package, run by the venv's python.
        o=$(cd "$work" && env -u PYTHONPATH -u VELMAR_LIB "$work/venv/bin/python" -c "
import os, velmar
name = f'wheel-{os.getpid()}'
with velmar.open(board=name) as d:
    d.mask = 2
with velmar.open(board=name) as d:
    print('mask', d.mask, name in velmar.list_boards())
    d.board_reset()" 2>&1)
        grep -q "mask 2 True" <<<"$o" || fail "wheel: a named board" "$o"
    else
        cat "$work/venv.log"; fail "pip install of the wheel into a fresh venv"
    fi
fi

echo "==== python3-velmar with libmdacvelmar1 in a scratch root"
deb=$(ls "$out"/python3-velmar_*_amd64.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "no python3-velmar package in $out"
else
    deps=$(dpkg-deb -f "$deb" Depends)
    for d in libmdacvelmar1 python3-numpy "python3 (>="; do
        grep -qF "$d" <<<"$deps" || fail "python3-velmar does not depend on $d: $deps"
    done
    root=$work/root
    mkdir -p "$root"
    dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x python3-velmar"
    no_build_paths python3-velmar "$root"
    [ -d "$root/usr/lib/python3/dist-packages/velmar/_lib" ] && fail "python3-velmar carries a driver of its own"
    for f in copyright changelog.Debian.gz; do
        [ -f "$root/usr/share/doc/python3-velmar/$f" ] || fail "python3-velmar lacks /usr/share/doc/python3-velmar/$f"
    done
    dpkg-deb -x "$(ls "$out"/libmdacvelmar1_*_amd64.deb | head -n 1)" "$root" || fail "dpkg-deb -x libmdacvelmar1"
    # The package finds the driver of the tree it was unpacked into.
    run_example deb $py "$root/usr/lib/x86_64-linux-gnu/" PYTHONPATH="$root/usr/lib/python3/dist-packages"
fi

if [ ${#failed[@]} -ne 0 ]; then
    echo "Python package test failed: ${failed[*]}"
    exit 1
fi
echo "Python package test passed"

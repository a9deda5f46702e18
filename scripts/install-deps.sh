#!/usr/bin/env bash
# Installs the build and test tools a fresh Debian 12 machine lacks. Needs root for apt-get;
# without root it only reports what is missing (the configurations needing it are then skipped,
# which fails a run under CI=true). Exits non-zero when an install it attempted fails.
set -u
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# Build and test tools; the i386 packages serve the i686 configuration (and wine's 32-bit side).
packages=(cmake g++ make libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev
          nlohmann-json3-dev g++-multilib g++-mingw-w64-i686 clang libclang-rt-14-dev valgrind
          binutils-mingw-w64-i686 pkg-config wine lintian
          xvfb xdotool xclip tmux libgtk-3-dev libreadline-dev libcairo2-dev
          python3-dev python3-numpy python3-pytest pybind11-dev python3-pybind11
          python3-matplotlib python3-pyvisa python3-pyvisa-py mypy python3-venv
          python3-build python3-setuptools python3-wheel
          libsoapysdr-dev soapysdr-tools python3-soapysdr)
packages_i386=(wine32:i386 libgtk-3-dev:i386 libreadline-dev:i386)
for p in "${packages[@]}"; do
    have_pkg "$p" || need+=("$p")
done
need_i386=0
if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386; then
    need_i386=1
    need+=("${packages_i386[@]}")
else
    for p in "${packages_i386[@]}"; do
        have_pkg "$p" || need+=("$p")
    done
fi
if [ ${#need[@]} -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" != "0" ]; then
    echo "install-deps: not root; missing packages: ${need[*]} (configurations needing them will be skipped)" >&2
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/mdac-apt.XXXXXX")
[ "$need_i386" -eq 1 ] && dpkg --add-architecture i386
echo "install-deps: installing ${need[*]}"
if ! { apt-get update -q && apt-get install -y -q "${need[@]}"; } >"$log" 2>&1; then
    echo "install-deps: apt-get failed installing ${need[*]}; the end of its output ($log):" >&2
    tail -25 "$log" >&2
    exit 1
fi
rm -f "$log"

#!/usr/bin/env bash
# Installs the build and test tools a fresh Debian 12 machine lacks. Needs root for apt-get;
# without root it only reports what is missing.
set -u
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in cmake g++ make libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev \
         nlohmann-json3-dev g++-multilib g++-mingw-w64-i686 clang libclang-rt-14-dev valgrind \
         binutils-mingw-w64-i686 pkg-config wine; do
    have_pkg "$p" || need+=("$p")
done
if ! dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386; then
    need_i386=1
else
    need_i386=0
    have_pkg wine32:i386 || need+=("wine32:i386")
fi
if [ ${#need[@]} -eq 0 ] && [ "$need_i386" -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" != "0" ]; then
    echo "install-deps: not root; missing packages: ${need[*]} (configurations needing them will be skipped)" >&2
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$need_i386" -eq 1 ]; then
    dpkg --add-architecture i386
    need+=("wine32:i386")
fi
echo "install-deps: installing ${need[*]}"
apt-get update -q >/dev/null && apt-get install -y -q "${need[@]}" >/tmp/mdac-apt.log 2>&1 ||
    { echo "install-deps: apt-get failed, see /tmp/mdac-apt.log" >&2; tail -20 /tmp/mdac-apt.log >&2; }
exit 0

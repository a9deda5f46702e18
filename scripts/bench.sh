#!/usr/bin/env bash
# Builds the benchmarks in release mode and prints their tables:
#   - through the shipped library, as a host loads it: x86_64 (build/bench), i686
#     (build/bench-i686) and the Windows build under wine (build/bench-win32), each next to a
#     bare lock and unlock of the same kind of mutex in the same run; with opening and closing a
#     service among 5,000 other objects and the contention table (x86_64);
#   - streaming through the SoapySDR module against DAC_CMD_PUT_DATA (x86_64; STREAM_BENCH_ARGS,
#     e.g. "--seconds 2" for a quick look);
#   - the statically linked core (register accesses per command, sample data, lifecycle);
#   - the SCPI server next to a bare loopback echo and sink, and the upload through pyvisa-py.
# A configuration whose tools are missing is said so and left out.
#   scripts/bench.sh [mdac_bench options]   e.g. --benchmark_min_time=0.5
#   LIB_BENCH_ARGS="--contention_seconds=2" scripts/bench.sh
set -u
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build}
JOBS=${JOBS:-8}
LIB_BENCH_ARGS=${LIB_BENCH_ARGS:-}
status=0

# configure_build DIR TARGETS... -- CMAKE ARGS...
configure_build() {
    local dir=$1; shift
    local targets=()
    while [ "$1" != "--" ]; do targets+=("$1"); shift; done
    shift
    mkdir -p "$dir"
    if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMDAC_BUILD_BENCH=ON -DMDAC_BUILD_TESTS=OFF \
            "$@" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"; return 1
    fi
    if ! cmake --build "$dir" --target "${targets[@]}" -j"$JOBS" >"$dir/build.log" 2>&1; then
        grep -E -B2 -A8 "error|Error" "$dir/build.log" | head -80
        grep "bench: " "$dir/configure.log"
        return 1
    fi
}

banner() { printf '\n==== %s ====\n' "$*"; }

# x86_64: the library through its exports, then the static core.
banner "x86_64"
if configure_build "$BUILD/bench" lib_bench mdac_bench scpi_bench velmar-scpi velmarctl --; then
    mkdir -p "$BUILD/bench/work"
    (cd "$BUILD/bench/work" && ../bin/lib_bench ../bin/libmdacvelmar.so $LIB_BENCH_ARGS) || status=1
    banner "SCPI server (x86_64) next to the loopback"
    (cd "$BUILD/bench/work" && ../bin/scpi_bench ../bin/velmar-scpi) || status=1
    if /usr/bin/python3 -c 'import pyvisa, pyvisa_py, numpy' 2>/dev/null; then
        /usr/bin/python3 bench/scpi_pyvisa.py "$BUILD/bench/bin/velmar-scpi" || status=1
    else
        echo "pyvisa-py figure left out: install python3-pyvisa-py and python3-numpy"
    fi
else
    status=1
fi

# Streaming: the highest rate the virtual board sustains for 10 s without an underrun, through
# SoapySDR's writeStream (the velmar module) and through DAC_CMD_PUT_DATA from C++, side by side.
banner "x86_64 streaming"
if [ -f /usr/share/cmake/SoapySDR/SoapySDRConfig.cmake ] || pkg-config --exists SoapySDR 2>/dev/null; then
    if configure_build "$BUILD/bench" soapy_stream_bench velmarSupport --; then
        (cd "$BUILD/bench/work" && SOAPY_SDR_PLUGIN_PATH=$ROOT/$BUILD/bench/soapy/modules \
            ../bin/soapy_stream_bench ${STREAM_BENCH_ARGS:-}) || status=1
    else
        status=1
    fi
else
    echo "streaming left out: SoapySDR 0.8 missing (install libsoapysdr-dev)"
fi

banner "i686"
if echo 'int main(){}' | g++ -m32 -x c++ - -o /tmp/mdac-bench-m32-check.$$ 2>/dev/null; then
    rm -f /tmp/mdac-bench-m32-check.$$
    if configure_build "$BUILD/bench-i686" lib_bench -- \
            -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux.cmake; then
        (cd "$BUILD/bench-i686" && bin/lib_bench bin/libmdacvelmar.so --no_open --no_contention \
            $LIB_BENCH_ARGS) || status=1
    else
        status=1
    fi
else
    echo "i686 left out: g++ -m32 cannot link (install g++-multilib)"
fi

banner "win32 under wine"
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    if configure_build "$BUILD/bench-win32" lib_bench -- \
            -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake; then
        export WINEPREFIX=$ROOT/$BUILD/bench-win32/wineprefix WINEDEBUG=-all
        mkdir -p "$WINEPREFIX"
        WINEDEBUG=-all wineboot -i >/dev/null 2>&1 || true
        (cd "$BUILD/bench-win32/bin" && wine lib_bench.exe mdacvelmar.dll --rounds=7 \
            --label="win32 under wine" $LIB_BENCH_ARGS 2>/dev/null | tr -d '\r') || status=1
        wineserver -k 2>/dev/null || true
    else
        status=1
    fi
else
    echo "win32 left out: needs i686-w64-mingw32-g++-posix and wine"
fi

banner "static core"
if [ -x "$BUILD/bench/bin/mdac_bench" ]; then
    (cd "$BUILD/bench/work" && ../bin/mdac_bench "$@") || status=1
else
    echo "mdac_bench not built (Google Benchmark missing: install libbenchmark-dev)"
fi
exit $status

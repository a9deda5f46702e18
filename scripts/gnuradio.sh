#!/usr/bin/env bash
# make gnuradio: installs GNU Radio (Debian's gnuradio package, with gr-soapy; large, so not part
# of make test) when it is missing, builds the native configuration with the SoapySDR module and
# plays the flowgraph soapy/gnuradio/velmar_sine.py into it for a few seconds.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
SECONDS_TO_PLAY=${GNURADIO_SECONDS:-3}
if ! /usr/bin/python3 -c "from gnuradio import soapy" 2>/dev/null; then
    if [ "$(id -u)" != "0" ]; then
        echo "make gnuradio: GNU Radio is not installed and this is not root: apt-get install gnuradio" >&2
        exit 1
    fi
    echo "make gnuradio: installing Debian's gnuradio (several hundred megabytes)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gnuradio
fi
scripts/install-deps.sh
cmake -S . -B "$BUILD/native" >/dev/null
cmake --build "$BUILD/native" -j"$JOBS" --target velmarSupport
SOAPY_SDR_PLUGIN_PATH="$PWD/$BUILD/native/soapy/modules" \
    /usr/bin/python3 soapy/gnuradio/velmar_sine.py --seconds "$SECONDS_TO_PLAY"

#!/usr/bin/env bash
# Shows the driver at work without a board: velmarctl runs tools/demo.vctl against the virtual
# carrier board with every register access traced, then shows the settings file it saved and
# the picture of the waveform. Installs (as root) and builds only what the demo needs: the
# driver and velmarctl, in a folder of their own; build output appears only when it fails.
# Usage: scripts/demo.sh [build folder]   (default build/demo)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/demo}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# What the demo needs from Debian, nothing more.
need=()
for p in cmake g++ make libcli11-dev nlohmann-json3-dev libreadline-dev libcairo2-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >"$log" 2>&1 ||
            { echo "demo: installing ${need[*]} failed:" >&2; tail -20 "$log" >&2; exit 1; }
    else
        echo "demo: missing packages (install them as root): ${need[*]}" >&2
    fi
fi
if ! { cmake -S "$root" -B "$dir" -DMDAC_BUILD_TESTS=OFF && cmake --build "$dir" -j"${JOBS:-8}" --target velmarctl; } >"$log" 2>&1; then
    echo "demo: building the driver and velmarctl failed:" >&2
    tail -40 "$log" >&2
    exit 1
fi
exe=$(cd "$dir" && pwd)/bin/velmarctl
if [ ! -x "$exe" ]; then
    echo "demo: velmarctl was not built (it needs libcli11-dev and nlohmann-json3-dev)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$work"' EXIT
cd "$work"
echo "velmarctl --trace run tools/demo.vctl"
echo
"$exe" --trace run "$root/tools/demo.vctl"
echo
echo "settings saved by 'save' (velmar-demo.ini):"
sed 's/^/    /' velmar-demo.ini
if [ -n "${DEMO_PREVIEW:-}" ]; then
    cp velmar-demo.svg "$DEMO_PREVIEW"
    echo
    echo "picture of the waveform: $DEMO_PREVIEW"
fi

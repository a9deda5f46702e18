#!/usr/bin/env bash
# Shows the driver at work without a board: velmarctl runs tools/demo.vctl against the virtual
# carrier board with every register access traced, then shows the settings file it saved and
# the picture of the waveform. Installs (as root) and builds only what the demo needs: the
# driver, velmarctl and the default dialog library, in a folder of their own; build output
# appears only when it fails. The session's files (settings, picture) stay in <folder>/session.
# Usage: scripts/demo.sh [build folder]   (default build/demo)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/demo}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# What the demo needs from Debian, nothing more.
need=()
for p in cmake g++ make pkg-config libcli11-dev nlohmann-json3-dev libreadline-dev libcairo2-dev \
    libgtk-3-dev; do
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
# The dialog library (GTK 3), so that `velmarctl dialog` opens the window after the demo.
dialog=no
if cmake --build "$dir" --target help 2>/dev/null | grep -q '\bdacvelmarsrvdlg\b'; then
    if cmake --build "$dir" -j"${JOBS:-8}" --target dacvelmarsrvdlg >"$log" 2>&1; then
        dialog=yes
    else
        echo "demo: building the dialog library failed:" >&2
        tail -40 "$log" >&2
        exit 1
    fi
fi
exe=$(cd "$dir" && pwd)/bin/velmarctl
if [ ! -x "$exe" ]; then
    echo "demo: velmarctl was not built (it needs libcli11-dev and nlohmann-json3-dev)" >&2
    exit 1
fi
bin=$(dirname "$exe")
work=$(cd "$dir" && pwd)/session
rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "velmarctl --trace run tools/demo.vctl"
echo
"$exe" --trace run "$root/tools/demo.vctl"
echo
echo "settings saved by 'save' (velmar-demo.ini):"
sed 's/^/    /' velmar-demo.ini
picture=$work/velmar-demo.svg
if [ -n "${DEMO_PREVIEW:-}" ]; then
    cp velmar-demo.svg "$DEMO_PREVIEW"
    picture=$DEMO_PREVIEW
fi
echo
echo "picture of the waveform: $picture$([ -e velmar-demo.png ] && echo " (and $work/velmar-demo.png)")"
echo
echo "velmarctl is $exe"
echo "to call it by name:  export PATH=\"$bin:\$PATH\""
echo "try next:"
echo "    velmarctl info                      # the module, its services and configuration"
echo "    velmarctl --board demo master dac   # a board that persists across runs"
echo "    velmarctl --board demo rate 1MHz"
echo "    velmarctl shell                     # interactive: Tab completes, help lists the commands"
if [ "$dialog" = yes ]; then
    echo "    velmarctl dialog                    # the property dialog (needs a display)"
else
    echo "    (the dialog library was not built: it needs libgtk-3-dev)"
fi

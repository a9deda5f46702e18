#!/usr/bin/env bash
# Shows the driver at work without a board: velmarctl runs tools/demo.vctl against the virtual
# carrier board with every register access traced, then shows the settings file it saved.
# Usage: scripts/demo.sh [build folder]   (default build/native)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build/native}
[ -d "$dir" ] || { echo "demo: no build folder $dir (run: make native)" >&2; exit 1; }
dir=$(cd "$dir" && pwd)
exe=$dir/bin/velmarctl
if [ ! -x "$exe" ]; then
    echo "demo: $exe is not built (needs libcli11-dev and nlohmann-json3-dev: make deps, then make native)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "velmarctl --trace run tools/demo.vctl"
echo
"$exe" --trace run "$root/tools/demo.vctl"
echo
echo "settings saved by 'save' (velmar-demo.ini):"
sed 's/^/    /' velmar-demo.ini

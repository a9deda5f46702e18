#!/usr/bin/env bash
# One picture per page of the dialog that a command opens (run by screenshots.sh inside Xvfb).
#   screenshot-pages.sh NAME NEXT COMMAND...
# Writes $out/NAME-<page>.png with $xshot, then closes with Escape. NEXT moves to the next
# page: a key ("ctrl+Page_Down"), or "click:X,Y X,Y X,Y" to click the tabs of pages 2 to 4.
set -u
name=$1 next=$2
shift 2
"$@" >/dev/null 2>&1 &
pid=$!
w=""
for _ in $(seq 1 300); do
    w=$(xdotool search --onlyvisible --name '^EKODACVelmar settings: ' 2>/dev/null | head -n 1)
    [ -n "$w" ] && break
    sleep 0.1
done
if [ -z "$w" ]; then
    echo "screenshots: no window titled 'EKODACVelmar settings: ...' for $name" >&2
    kill "$pid"
    exit 1
fi
xdotool windowfocus "$w"
sleep 1
tabs=()
case $next in click:*) read -r -a tabs <<<"${next#click:}" ;; esac
n=0
for page in output clock trigger counters; do
    "$xshot" "$w" "$out/$name-$page.png" || exit 1
    echo "wrote $out/$name-$page.png"
    if [ ${#tabs[@]} -gt 0 ]; then
        [ $n -lt ${#tabs[@]} ] && xdotool mousemove --window "$w" ${tabs[$n]/,/ } click 1
    else
        xdotool key --clearmodifiers "$next"
    fi
    n=$((n + 1))
    sleep 0.7
done
xdotool key --clearmodifiers Escape
wait "$pid"

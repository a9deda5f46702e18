#!/usr/bin/env bash
# Drives `velmarctl shell` as a person would, in a terminal (a tmux session of its own): types
# commands, recalls one from the history with the up arrow where line editing is built in, asks
# for help, and checks what the screen shows.
# Usage: shell_tmux.sh WORK_DIR [EMULATOR...] VELMARCTL   (VELMARCTL_LINE_EDITING=0: a build
# without readline, whose shell reads plain lines: no history to test)
set -u
work=$1; shift
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }
mkdir -p "$work"
cd "$work" || exit 1
socket="velmarctl-shell-$$-$RANDOM"
session=shell
export VELMARCTL_HISTORY="$work/history"
rm -f "$VELMARCTL_HISTORY"
cleanup() { tmux -L "$socket" kill-server 2>/dev/null; }
trap cleanup EXIT
cmd=$(printf '%q ' "$@")
tmux -L "$socket" -f /dev/null new-session -d -s "$session" -x 160 -y 60 "$cmd shell; sleep 60"
screen() { tmux -L "$socket" capture-pane -p -t "$session" -S -200 2>/dev/null; }
# Waits until the screen shows the text (up to 60 s: the first start of wine is slow).
wait_for() {
    for _ in $(seq 1 600); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    echo "the screen never showed: $1"; echo "----- screen:"; screen; return 1
}
type_line() { tmux -L "$socket" send-keys -t "$session" -l "$1"; tmux -L "$socket" send-keys -t "$session" Enter; }
fail=0
wait_for "velmarctl>" || exit 1
type_line "avail" ; wait_for "avail: STATUS_OK (0x00000000) available=1" || fail=1
type_line "mask 3"; wait_for "mask: STATUS_OK (0x00000000) mask=0x00000003" || fail=1
type_line "mask"; wait_for "mask=0x00000003" || fail=1
type_line "help"; wait_for "Clock and rate:" || fail=1
type_line "help all"; wait_for "Preset a register of the virtual board" || fail=1
type_line "help rate"; wait_for "Sampling rate in Hz" || fail=1
type_line "frobnicate"; wait_for "unknown command 'frobnicate'" || fail=1
type_line "rat 1M"; wait_for "unknown command 'rat' (did you mean rate?)" || fail=1
if [ "${VELMARCTL_LINE_EDITING:-1}" = 1 ]; then
    # History: the up arrow brings back the last command, editing changes it.
    type_line "rate 2M"
    wait_for "rate: WARN_NOT_APPLICABLE" || fail=1
    tmux -L "$socket" send-keys -t "$session" Up BSpace BSpace "1M" Enter
    wait_for "asked_hz=1000000 Hz" || fail=1
    # Tab completes a command, then one of its options.
    tmux -L "$socket" send-keys -t "$session" -l "start-mo"
    tmux -L "$socket" send-keys -t "$session" Tab
    wait_for "velmarctl> start-mode" || fail=1
    tmux -L "$socket" send-keys -t "$session" -l -- "--stop-s"
    tmux -L "$socket" send-keys -t "$session" Tab
    wait_for "velmarctl> start-mode --stop-source" || fail=1
    tmux -L "$socket" send-keys -t "$session" -l "3"
    tmux -L "$socket" send-keys -t "$session" Enter
    wait_for "velmarctl> start-mode --stop-source 3" || fail=1
    wait_for "start-mode: WARN_NOT_APPLICABLE" || fail=1
    # Named values: a command's positionals (master, put-data), an option's (stream --format).
    tmux -L "$socket" send-keys -t "$session" -l "master ma"
    tmux -L "$socket" send-keys -t "$session" Tab
    wait_for "velmarctl> master main" || fail=1
    tmux -L "$socket" send-keys -t "$session" Enter
    wait_for "master: STATUS_OK" || fail=1
    tmux -L "$socket" send-keys -t "$session" -l "put-data squ"
    tmux -L "$socket" send-keys -t "$session" Tab
    wait_for "velmarctl> put-data square" || fail=1
    tmux -L "$socket" send-keys -t "$session" C-u
    tmux -L "$socket" send-keys -t "$session" -l "stream x --format c"
    tmux -L "$socket" send-keys -t "$session" Tab
    wait_for "velmarctl> stream x --format codes" || fail=1
    tmux -L "$socket" send-keys -t "$session" C-u
fi
type_line "quit"
wait_for "velmarctl> quit" || fail=1
if [ "${VELMARCTL_LINE_EDITING:-1}" = 1 ]; then
    for _ in $(seq 1 50); do [ -s "$VELMARCTL_HISTORY" ] && break; sleep 0.1; done
    grep -qx "rate 1M" "$VELMARCTL_HISTORY" || { echo "history file lacks 'rate 1M'"; fail=1; }
fi
[ $fail = 0 ] || { echo "----- screen:"; screen; }
exit $fail

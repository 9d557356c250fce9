#!/usr/bin/env bash
# Runs a command in a Wine session of its own: an Xvfb display (DISPLAY set
# for the command) and a persistent wineserver for the prefix, so that the
# command's Wine programs start in a fraction of a second instead of setting
# up the desktop each time. Both end with the command. The tests that use it
# run one at a time (RUN_SERIAL), since they share the prefix's wineserver.
#   session.sh <prefix folder> <command> [arguments...]
set -euo pipefail

if (($# < 2)); then
    echo "usage: $0 <prefix folder> <command> [arguments...]" >&2
    exit 2
fi
prefix=$(realpath -m "$1")
shift
here=$(dirname "${BASH_SOURCE[0]}")

dir=$(mktemp -d)
xvfb_pid=""
cleanup() {
    WINEPREFIX=$prefix "$here/wine.sh" "$prefix" --kill-server || true
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

# -displayfd: Xvfb picks a free display number and writes it when ready.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        cat "$dir/xvfb.log" >&2
        echo "session.sh: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.05
done
if [[ ! -s $dir/display ]]; then
    echo "session.sh: Xvfb gave no display number" >&2
    exit 1
fi
export DISPLAY=":$(cat "$dir/display")"
"$here/wine.sh" "$prefix" --start-server
# The first program of a session starts Wine's long-lived helpers (the
# desktop, services), which keep the standard streams they inherit: a first
# program with none, so that no caller waits on a pipe they hold open.
"$here/wine.sh" "$prefix" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
"$@"

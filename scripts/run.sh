#!/usr/bin/env bash
# Builds and runs the host program. On a machine without a display it starts a private Xvfb (with
# -displayfd) and openbox and runs there; both end with this script. Ctrl-C or a SIGTERM to this
# script ends the host through its clean-up.
#
# Unless the caller set XDG_CONFIG_HOME, the host keeps its settings, its pairing key and its runtime
# folder under build/run-state (made fresh the first time, kept for later runs: delete it to start
# over as a new user). Arguments go to the host (kestrune-host --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

xvfb_pid=""
wm_pid=""
host_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
    xvfb_pid=$!
    number=""
    read -r -t 15 number <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$number" ]; then
        echo "run.sh: Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=":$number"
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    echo "run.sh: no display; started a private Xvfb with openbox on $DISPLAY"
fi

state="$PWD/build/run-state"
if [ -z "${XDG_CONFIG_HOME:-}" ]; then
    [ -d "$state" ] || echo "run.sh: a fresh settings folder: $state"
    mkdir -p -m 0700 "$state" "$state/config" "$state/data"
    export XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data"
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p -m 0700 "$state" "$state/runtime"
    export XDG_RUNTIME_DIR="$state/runtime"
fi
# Without a session bus nothing may start one on our display (dbus-launch would, outliving the host);
# the pairing key then goes to the private file store under XDG_DATA_HOME.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "$XDG_RUNTIME_DIR/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-session-bus"
fi

echo "run.sh: starting Kestrune Host on $DISPLAY (Ctrl-C ends it)"
# Its own standard input, not the /dev/null a background job gets: the pairing decision is typed there.
build/release/src/app/host/kestrune-host "$@" <&0 &
host_pid=$!
trap 'kill -TERM "$host_pid" 2>/dev/null || true' INT TERM
while kill -0 "$host_pid" 2>/dev/null; do
    wait "$host_pid" || true
done
wait "$host_pid" && status=0 || status=$?
host_pid=""
exit "$status"

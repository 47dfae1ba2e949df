#!/usr/bin/env bash
# Builds and runs what exists of the host. On a machine without a display it starts a private Xvfb
# (with -displayfd) and runs there; that server ends with this script.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" &
    xvfb_pid=$!
    number=""
    read -r -t 15 number <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$number" ]; then
        echo "run.sh: Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=":$number"
    echo "run.sh: no display; started a private Xvfb on $DISPLAY"
fi

host=build/release/src/app/kestrune-host
if [ -x "$host" ]; then
    "$host" "$@"
else
    echo "run.sh: the host program is not built yet; the test phone's codec runs instead:"
    build/release/tools/testphone/kestrune-testphone selftest
fi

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
    exit $?
fi

# Until the host program exists: stream this display to the test phone over TLS on loopback for a few
# seconds, which runs capture, H.264, the frame pipeline and the transport for real.
echo "run.sh: the host program is not built yet; streaming this display to the test phone instead"
build/release/tools/testphone/kestrune-testphone selftest
# The key goes in a file only we can read: on the command line any local user would see it.
key_file=$(umask 077 && mktemp)
openssl rand -hex 32 >"$key_file"
out=$(mktemp)
build/release/tools/streamhost/kestrune-streamhost --key-file "$key_file" >"$out" 2>/dev/null &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true; rm -f "$out" "$key_file"; cleanup' EXIT
port=""
for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$out")
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "run.sh: the stream host did not start" >&2
    exit 1
fi
echo "run.sh: the phone reports what it decoded (a still screen sends one keyframe; frames follow changes)"
build/release/tools/testphone/kestrune-testphone stream --host 127.0.0.1 --port "$port" --key-file "$key_file" \
    --width 1280 --height 720 --fps 30 --seconds "${KESTRUNE_DEMO_SECONDS:-5}"

#!/usr/bin/env bash
# Runs every libFuzzer target in BUILD_DIR for SECONDS each, from its seed corpus in fuzz/corpus/NAME.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-20}
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0
shopt -s nullglob
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work=$(mktemp -d)
    seeds="$root/fuzz/corpus/${name#fuzz_}"
    [ -d "$seeds" ] && cp -r "$seeds/." "$work/"
    if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$work" >"$work.log" 2>&1; then
        echo "fuzz: $name ok ($(grep -c . "$work.log" || true) log lines)"
    else
        echo "fuzz: $name FAILED" >&2
        tail -n 40 "$work.log" >&2
        status=1
    fi
    rm -rf "$work" "$work.log"
done
exit $status

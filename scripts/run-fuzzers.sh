#!/usr/bin/env bash
# Runs every libFuzzer target in BUILD_DIR for SECONDS each, from its seed corpus in fuzz/corpus/NAME,
# the large seeds that make_fuzz_seeds writes for it, and its dictionary fuzz/NAME.dict when there is one.
# Inputs go up to 1 MiB, as large as a peer's frames get in practice. Under the address sanitizer the
# resident size of a target stays near 300 MB on such inputs, so the RSS limit is 1 GB; one allocation
# above 32 MB fails the run, which is how a decoder that sizes memory by a count the input chose shows
# at this input size (an array of 1 MiB of zeros used to ask for one 56 MB block).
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
    if [ -x "$build/fuzz/make_fuzz_seeds" ]; then
        "$build/fuzz/make_fuzz_seeds" "${name#fuzz_}" "$work" 2>/dev/null || true
    fi
    # A failing input is kept in the build folder (named in the log), not in the source tree.
    options=(-max_total_time="$seconds" -max_len=1048576 -rss_limit_mb=1024 -malloc_limit_mb=32 -print_final_stats=0
             -artifact_prefix="$build/")
    dict="$root/fuzz/${name#fuzz_}.dict"
    [ -f "$dict" ] && options+=(-dict="$dict")
    if "$target" "${options[@]}" "$work" >"$work.log" 2>&1; then
        echo "fuzz: $name ok ($(grep -c . "$work.log" || true) log lines)"
    else
        echo "fuzz: $name FAILED" >&2
        tail -n 40 "$work.log" >&2
        status=1
    fi
    rm -rf "$work" "$work.log"
done
exit $status

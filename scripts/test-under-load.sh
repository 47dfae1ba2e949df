#!/usr/bin/env bash
# Runs the whole test suite (ci preset) several rounds in a row while stress-ng keeps every core
# busy, as on a shared CI machine. Stops at the first round with a failure and names the tests that
# failed.
#   bash scripts/test-under-load.sh [ROUNDS]     (default 3)
# JOBS=N sets ctest's parallelism, STRESS_CPUS=N the stress workers (0: one per core), and
# CTEST_ARGS more ctest arguments (for example "-R XCapture" to try a few tests).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-3}"
jobs="${JOBS:-$(nproc)}"
stress_cpus="${STRESS_CPUS:-0}"
read -r -a ctest_args <<<"${CTEST_ARGS:-}"
if ! command -v stress-ng >/dev/null; then
    echo "stress-ng is not installed: bash scripts/install-deps.sh" >&2
    exit 2
fi

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"

log="$(mktemp)"
stress_pid=""
cleanup() {
    if [[ -n "$stress_pid" ]]; then
        # stress-ng ends its own workers on SIGTERM.
        kill -TERM "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
    fi
    rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

stress-ng --cpu "$stress_cpus" --quiet &
stress_pid=$!

for round in $(seq 1 "$rounds"); do
    echo "== round $round of $rounds, every core busy (stress-ng pid $stress_pid)"
    if ctest --preset ci -j "$jobs" "${ctest_args[@]}" >"$log" 2>&1; then
        grep -E "tests passed" "$log" || true
    else
        echo "round $round failed:"
        sed -n '/The following tests FAILED/,$p' "$log"
        exit 1
    fi
done
echo "== $rounds rounds passed under load"

#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what .clang-format makes of it, naming the files.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c' '*.cc')
[ ${#files[@]} -eq 0 ] && exit 0
bad=$(clang-format --dry-run "${files[@]}" 2>&1 | grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ]; then
    echo "check-format.sh: these files are not formatted (clang-format -i FILE):" >&2
    echo "$bad" >&2
    exit 1
fi

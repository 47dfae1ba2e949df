#!/usr/bin/env bash
# Builds and runs the whole test suite: installs the packages, builds with warnings as errors, runs
# every test, then the unit tests again under address and undefined-behaviour sanitizers, the whole
# suite under the thread sanitizer, then the fuzz targets for a bounded time. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
jobs=$(nproc)

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"

cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j "$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

status=0
echo "== unit tests under address and undefined-behaviour sanitizers"
ctest --preset asan-ubsan || status=1
echo "== all tests under the thread sanitizer"
# Every instrumented process, the tools the tests start included, writes its reports beside the build.
rm -f build/tsan/tsan-report.*
ctest --preset tsan || status=1
if compgen -G "build/tsan/tsan-report.*" >/dev/null; then
    cat build/tsan/tsan-report.*
    status=1
fi
echo "== fuzz targets (bounded)"
bash scripts/run-fuzzers.sh build/fuzz 20 || status=1
echo "== all tests"
ctest --preset ci || status=1
exit $status

#!/usr/bin/env bash
# Builds and runs every test: tools/test.sh [BUILD_DIR [CMAKE_ARGS...]]
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL set how many compile
# jobs and tests run at once; each defaults to every core.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$build_jobs"
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" --timeout 300

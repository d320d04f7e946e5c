#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each from its committed corpus
# for a bounded time, at most as many at once as there are cores:
#   fuzz/run.sh [BUILD_DIR [SECONDS_PER_TARGET]]
# New inputs go to a scratch folder, never into the corpora. A crash, a leak,
# an input slower than the time-out or one using too much memory fails the run;
# the report and the input (in hex) are printed, and the input should join the
# target's corpus once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-$(nproc)}   # at most as many targets at once

# Each target and the corpus it starts from.
declare -A corpus=(
    [fuzz_hosttext]=hosttext
    [fuzz_http]=http
    [fuzz_params]=params
    [fuzz_xml_stream]=xml
    [fuzz_xml_strings]=xml
    [fuzz_realmfile]=realmfile
)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCORVESTA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

# A target without a corpus here would go unfuzzed without anyone noticing.
for bin in "$build"/fuzz/fuzz_*; do
    name=$(basename "$bin")
    if [ -z "${corpus[$name]:-}" ]; then
        echo "fuzz/run.sh names no corpus for $name" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
    local name=$1 dir="$work/$1"
    mkdir -p "$dir/new" "$dir/tmp"
    set +e
    TMPDIR="$dir/tmp" "$build/fuzz/$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$dir/" "$dir/new" "fuzz/corpus/${corpus[$name]}" \
        >"$dir/log" 2>&1
    echo $? >"$dir/rc"
}

running=0
for name in $(printf '%s\n' "${!corpus[@]}" | sort); do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_one "$name" &
    running=$((running + 1))
done
wait || true

failed=0
for name in $(printf '%s\n' "${!corpus[@]}" | sort); do
    dir="$work/$name"
    rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
    done_line=$(grep -E '^Done [0-9]+ runs' "$dir/log" | tail -1 || true)
    echo "$name: ${done_line:-no final run count} (exit $rc)"
    if [ "$rc" != 0 ]; then
        failed=1
        echo "---- $name: its report"
        # From the first line of the finding on, else the end of the log.
        report=$(sed -n '/^realm file round trip\|^==[0-9]*==\|runtime error:\|ERROR: libFuzzer/,$p' "$dir/log")
        if [ -n "$report" ]; then echo "$report" | head -n 120; else tail -n 60 "$dir/log"; fi
        for input in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
            [ -e "$input" ] || continue
            echo "---- $name: $(basename "$input") ($(stat -c %s "$input") bytes), hex:"
            od -An -tx1 -v "$input"
        done
    fi
done
if [ "$failed" != 0 ]; then
    echo "fuzzing found a fault" >&2
    exit 1
fi
echo "fuzzing: every target ran ${seconds}s without a finding"

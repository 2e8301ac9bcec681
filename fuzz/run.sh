#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time, in the build tree: the seeds of
# fuzz/corpus/TARGET are copied into WORK/corpus/TARGET, which the run grows
# (the repository's corpus is only read), and a crashing input is saved in
# WORK/artifacts. Any crash, leak or failed property fails the test.
#   run.sh FUZZER SEEDS WORK SECONDS
# ZORVANE_FUZZ_SECONDS, when set, replaces SECONDS (the build's default).
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
seconds=${ZORVANE_FUZZ_SECONDS:-$4}
target=$(basename "$fuzzer")
target=${target#fuzz_}
corpus=$work/corpus/$target
mkdir -p "$corpus" "$work/artifacts" "$work/logs"
cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
log=$work/logs/$target.log
cd "$work"
# libFuzzer stops itself after -max_total_time; the outer limit only catches a
# run that never gets that far.
status=0
timeout $((2 * seconds + 120)) "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" "$corpus" >"$log" 2>&1 \
    || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$target: FAILED ($status); saved inputs:"
    find "$work/artifacts" -name "$target-*"
    exit 1
fi
runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log")
echo "fuzz_$target: ${runs:-?}, corpus $(find "$corpus" -type f | wc -l) inputs"

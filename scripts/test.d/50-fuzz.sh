# Each libFuzzer target for a bounded time (ZORVANE_FUZZ_SECONDS, default 60),
# as many at once as there are cores. Seeds come from fuzz/corpus; what the
# run finds stays in build/fuzz/corpus, and a crashing input is saved in
# build/fuzz/artifacts. Any crash, leak or failed property fails the stage.
set -euo pipefail
. scripts/lib.sh
need_packages clang libclang-rt-14-dev libssl-dev
cmake --preset ci-fuzz >/dev/null
cmake --build --preset ci-fuzz -j "$ZORVANE_JOBS" --target zorvane_fuzzers

seconds=${ZORVANE_FUZZ_SECONDS:-60}
out=build/fuzz
mkdir -p "$out/logs" "$out/artifacts"
targets=(roundtrip openssl_diff hex_decrypt md5_split)

run_one() {
    local t=$1
    mkdir -p "$out/corpus/$t"
    "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
        "$out/corpus/$t" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1
}

# In waves of as many targets as there are cores, each waited for by its pid.
failed=0
width=$ZORVANE_JOBS
for ((first = 0; first < ${#targets[@]}; first += width)); do
    wave=("${targets[@]:first:width}")
    pids=()
    for t in "${wave[@]}"; do
        run_one "$t" &
        pids+=("$!")
    done
    for i in "${!wave[@]}"; do
        t=${wave[$i]}
        if wait "${pids[$i]}"; then
            runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$out/logs/$t.log")
            echo "fuzz_$t: ${runs:-?}, corpus $(find "$out/corpus/$t" -type f | wc -l) inputs"
        else
            echo "fuzz_$t: FAILED"
            tail -n 60 "$out/logs/$t.log"
            failed=1
        fi
    done
done
exit $failed

# Sourced by test-fuzz and test-cpus.

# fuzz_each_path PREFIX SECONDS UNIT_TIMEOUT CORPUS PATHS COMMAND...: fuzzes each decode path of
# PATHS for SECONDS with the fuzz target COMMAND (perhaps behind an emulator), the paths side by
# side. New inputs go to CORPUS, shared by the paths; the committed seeds (fuzz/corpus) are only
# read. Each path's log is PREFIXfuzz-PATH.log and a finding PREFIXPATH-crash-* (or -timeout-*,
# -oom-*). Notes each path's count of executions; returns the count of paths that failed.
fuzz_each_path() {
    local prefix=$1 seconds=$2 unit_timeout=$3 corpus=$4 paths=$5
    shift 5
    local path pids=() failed=0
    mkdir -p "$corpus"
    for path in $paths; do
        # libFuzzer stops itself after SECONDS; the limit catches a fuzzer that does not.
        FUZZ_DECODE_PATH=$path timeout -k 10 $((seconds + 120)) "$@" -max_total_time="$seconds" \
            -max_len=4096 -timeout="$unit_timeout" -print_final_stats=1 \
            -artifact_prefix="$prefix$path-" "$corpus" fuzz/corpus >"${prefix}fuzz-$path.log" 2>&1 &
        pids+=($!)
    done
    set -- $paths
    for pid in "${pids[@]}"; do
        path=$1
        shift
        local log=${prefix}fuzz-$path.log
        if wait "$pid"; then
            note "${prefix##*/}$path: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" \
                "executions in ${seconds}s"
        else
            grep -v "TCG doesn't support" "$log" | tail -n 40 >&2
            echo "fuzzing the $path path failed (log: $log; input: $prefix$path-*)" >&2
            failed=$((failed + 1))
        fi
    done
    return "$failed"
}

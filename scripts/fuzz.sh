#!/usr/bin/env bash
# Fuzzes every target in fuzz/ (or those FUZZ_TARGETS names) with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer for SECONDS each (default
# 600), FUZZ_JOBS at a time (default two).
# Builds a clang build in build-fuzz (FUZZ_BUILD_DIR), works on copies of the
# seed corpora and regressions in build-fuzz/fuzz-runs, copies every crash,
# leak, time-out or out-of-memory input to fuzz-findings/<target>/ and prints
# executions per second and coverage per target. Exits 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=${FUZZ_JOBS:-2}
build=${FUZZ_BUILD_DIR:-build-fuzz}
runs=$build/fuzz-runs
findings=${FUZZ_FINDINGS_DIR:-fuzz-findings}
cxx=${FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null; then
    echo "fuzz.sh needs clang with libFuzzer ($cxx not found; on Debian: apt-get install clang)" >&2
    exit 2
fi
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
    -DROBOTLINK_FUZZ=ON -DROBOTLINK_BUILD_TESTS=OFF -DROBOTLINK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$jobs"

# FUZZ_TARGETS names some of the targets (separated by spaces); all by default.
targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
else
    for source in fuzz/fuzz_*.cpp; do
        name=$(basename "$source" .cpp)
        targets+=("${name#fuzz_}")
    done
fi
for name in "${targets[@]}"; do
    if [ ! -f "fuzz/fuzz_$name.cpp" ]; then
        echo "no fuzz target $name" >&2
        exit 2
    fi
done

run_target() {
    local name=$1 dir=$runs/$1
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp fuzz/corpus/"$name"/* "$dir/corpus/"
    if [ -d fuzz/regressions/"$name" ]; then
        cp fuzz/regressions/"$name"/* "$dir/corpus/"
    fi
    QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -report_slow_units=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1 || true
    if compgen -G "$dir/artifacts/*" >/dev/null; then
        mkdir -p "$findings/$name"
        cp "$dir"/artifacts/* "$findings/$name/"
    fi
}
export -f run_target
export runs build seconds findings

echo "fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {}

status=0
printf '%-22s %10s %10s %8s %8s %8s  %s\n' target runs exec/s cov ft corpus findings
for name in "${targets[@]}"; do
    log=$runs/$name/log
    # The last status line libFuzzer printed, and its final statistics.
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    field() { sed -nE "s/.* $1: ([0-9]+).*/\1/p" <<<"$last"; }
    runs_done=$(sed -nE 's/^stat::number_of_executed_units:[[:space:]]+([0-9]+)/\1/p' "$log")
    rate=$(sed -nE 's/^stat::average_exec_per_sec:[[:space:]]+([0-9]+)/\1/p' "$log")
    corpus=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$last")
    found=$(ls "$runs/$name/artifacts" | wc -l)
    [ "$found" -eq 0 ] || status=1
    printf '%-22s %10s %10s %8s %8s %8s  %s\n' "$name" "${runs_done:-?}" "${rate:-?}" "$(field cov)" "$(field ft)" \
        "${corpus:-?}" "$found"
done
[ "$status" -eq 0 ] || echo "findings copied to $findings/"
exit "$status"

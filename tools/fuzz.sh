#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for a bounded time:
#
#   tools/fuzz.sh [--merge] [seconds-per-target]      (default 15)
#
# The targets run side by side, all at once (the time is wall-clock).  Each
# starts from a copy of its committed corpus (fuzz/corpus/<t>) in the build
# folder, so what it finds stays there.  With --merge, the inputs that reach
# code the committed corpus does not are then merged into fuzz/corpus/<t>
# (commit them), and the run's length and executions per target are written
# to fuzz/last-merge.md (quote them in the README).  Run it with a few
# minutes a target (e.g. `tools/fuzz.sh --merge 300`) before closing work
# that touches a decoder, an encoder or the page writer; the test command's
# 15-second runs only catch regressions.
#
# Fails when any target finds a crash or a broken invariant; the input that
# did it is left as <build>/fuzz-out/<t>/crash-* (add it to fuzz/corpus/<t>/
# as regress-<what> once it is fixed).  FUZZ_BUILD_DIR chooses another build
# folder, FUZZ_TARGETS a subset of the targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TOOL_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

merge=0
if [ "${1:-}" = "--merge" ]; then
    merge=1
    shift
fi
seconds=${1:-15}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
all_targets=(pcx_decode packbits_decode encoders pagewriter vector_paths pcx_file read_pnm read_png read_jpeg
    colour_paths palette_file pcx_reader read_gif read_bmp read_webp read_tiff dcx)
read -r -a targets <<< "${FUZZ_TARGETS:-${all_targets[*]}}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(jobs)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: fuzz from a copy of its corpus; the exit status says whether
# it found anything.
run_target() {
    local t=$1 out="$build/fuzz-out/$1"
    mkdir -p "$out/corpus"
    for f in "fuzz/corpus/$t/"*; do
        [ -e "$out/corpus/${f##*/}" ] || cp "$f" "$out/corpus/"
    done
    rm -f "$out"/fuzz-*.log
    local rc=0
    (
        cd "$out"
        "$build/bin/fuzz_$t" -max_total_time="$seconds" -jobs=1 -workers=1 -max_len=4096 -timeout=20 \
            -rss_limit_mb=2048 -artifact_prefix="$out/" -print_final_stats=1 corpus >/dev/null 2>&1
    ) || rc=$?
    local log="$out/fuzz-0.log"
    if [ $rc -ne 0 ] || grep -qE "ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|invariant broken" "$log"; then
        return 1
    fi
}

echo "== fuzzing ${targets[*]}, ${seconds}s each, side by side"
declare -A pid
failed=()
for t in "${targets[@]}"; do
    run_target "$t" &
    pid[$t]=$!
done
for t in "${targets[@]}"; do
    if wait "${pid[$t]}"; then
        execs=$(grep -E "^stat::number_of_executed_units" "$build/fuzz-out/$t/fuzz-0.log" | awk '{print $2}')
        echo "fuzz_$t: ${execs:-?} executions in ${seconds}s"
    else
        cat "$build/fuzz-out/$t/fuzz-0.log" >&2 || true
        failed+=("$t")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: found crashes in: ${failed[*]} (inputs in $build/fuzz-out/<target>/crash-*)" >&2
    exit 1
fi

if [ $merge -eq 1 ]; then
    {
        echo "| target | seconds | executions | corpus before | corpus after |"
        echo "|---|---|---|---|---|"
        for t in "${targets[@]}"; do
            before=$(ls "fuzz/corpus/$t" | wc -l)
            (cd "$build/fuzz-out/$t" && "$build/bin/fuzz_$t" -merge=1 -max_len=4096 -timeout=20 \
                "$root/fuzz/corpus/$t" corpus >/dev/null 2>&1)
            after=$(ls "fuzz/corpus/$t" | wc -l)
            execs=$(grep -E "^stat::number_of_executed_units" "$build/fuzz-out/$t/fuzz-0.log" | awk '{print $2}')
            echo "| $t | $seconds | ${execs:-?} | $before | $after |"
        done
    } > fuzz/last-merge.md
    cat fuzz/last-merge.md
fi
echo "fuzz: no crashes"

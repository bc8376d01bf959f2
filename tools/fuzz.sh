#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for a bounded time:
#
#   tools/fuzz.sh [seconds-per-target]      (default 15)
#
# Each target starts from a copy of its committed corpus (fuzz/corpus/<t>)
# in the build folder, so what it finds stays there and the committed
# corpus is not changed.  Fails when any target finds a crash or a broken
# invariant; the input that did it is left as <build>/fuzz-out/<t>/crash-*
# (add it to fuzz/corpus/<t>/ as regress-<what> once it is fixed).
# FUZZ_BUILD_DIR chooses another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

seconds=${1:-15}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=(pcx_decode packbits_decode encoders pagewriter pcx_file)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(jobs)" --target "${targets[@]/#/fuzz_}"

failed=()
for t in "${targets[@]}"; do
    out="$build/fuzz-out/$t"
    mkdir -p "$out/corpus"
    for f in "fuzz/corpus/$t/"*; do
        [ -e "$out/corpus/${f##*/}" ] || cp "$f" "$out/corpus/"
    done
    rm -f "$out"/fuzz-*.log
    echo "== fuzz_$t, ${seconds}s"
    rc=0
    (
        cd "$out"
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        "$build/bin/fuzz_$t" -max_total_time="$seconds" -jobs=1 -workers=1 -max_len=4096 -timeout=20 \
            -rss_limit_mb=2048 -artifact_prefix="$out/" -print_final_stats=1 corpus >/dev/null 2>&1
    ) || rc=$?
    log="$out/fuzz-0.log"
    if [ $rc -ne 0 ] || grep -qE "ERROR: libFuzzer|ERROR: AddressSanitizer|runtime error|invariant broken" "$log"; then
        cat "$log" >&2 || true
        failed+=("$t")
    else
        grep -E "^stat::number_of_executed_units|^Done" "$log" || true
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: found crashes in: ${failed[*]} (inputs in $build/fuzz-out/<target>/crash-*)" >&2
    exit 1
fi
echo "fuzz: no crashes"

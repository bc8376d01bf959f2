#!/usr/bin/env bash
# Builds the ordinary and the sanitizer presets and runs every test in both,
# then runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TOOL_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
for preset in default asan; do
    echo "== $preset"
    cmake --preset "$preset" -DTOLVAN_TESTS=ON >/dev/null
    cmake --build --preset "$preset" -j "$(jobs)"
    ctest --preset "$preset" -j "$(jobs)"
done
# Then every fuzz target for a short while (tools/fuzz.sh).
bash tools/fuzz.sh

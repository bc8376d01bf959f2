#!/usr/bin/env bash
# Builds the ordinary and the sanitizer presets and runs every test in both
# (warnings are errors in every preset built here but the user's release),
# builds the ThreadSanitizer preset and runs its tests, builds the
# WebAssembly preset and runs its tests under node and the web page's test
# in Chromium, builds the benchmark preset (without running the
# benchmarks), cross-builds the Windows DLL and runs its tests under Wine,
# then runs each fuzz target briefly.  The ordinary build is also packaged
# (tests/package/).  Every
# preset the README names is built here at least once.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TOOL_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
              "${FUZZ_PACKAGES[@]}"
for preset in default asan tsan; do
    echo "== $preset"
    cmake --preset "$preset" -DTOLVAN_TESTS=ON >/dev/null
    cmake --build --preset "$preset" -j "$(jobs)"
    ctest --preset "$preset" -j "$(jobs)"
done
# The ordinary build's Debian packages, checked by lintian and unpacked into
# a throwaway root, and the source archive's contents.
echo "== packages"
bash tests/package/deb_test.sh build/default build/default/package-test
bash tests/package/source_test.sh build/default build/default/source-test
# The README's first command, as a user runs it: the release preset (no
# -Werror, so that a newer compiler's new warning cannot stop a user's
# build), the test card written, decoded and shown.
echo "== tools/run.sh"
bash tools/run.sh >/dev/null
# The web page: the wasm preset's tests under node, then the page in
# Chromium against the default preset's tool (tools/test-web.sh).
bash tools/test-web.sh
echo "== bench (built, not run)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(jobs)"
# The Windows DLL, cross-built, and its tests under Wine (tools/test-windows.sh
# says so in one line and fails when Wine cannot start here).
bash tools/test-windows.sh
# Then every fuzz target for a short while (tools/fuzz.sh).
bash tools/fuzz.sh

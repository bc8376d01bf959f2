#!/usr/bin/env bash
# The web page's tests, for tools/test.sh: builds the wasm preset and runs
# its unit tests under node, then the browser test (web/test/), which needs
# the native tool of the default preset (built first by tools/test.sh) to
# compare the page with.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${WASM_PACKAGES[@]}"
need_deb_src
need_web_modules
export NODE_PATH=/usr/share/nodejs
echo "== wasm"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(jobs)"
ctest --preset wasm -j "$(jobs)"
echo "== the web page in Chromium and Firefox ESR"
native=build/default/bin
[ -x "$native/tolvan16" ] || { echo "no $native/tolvan16: build the default preset first" >&2; exit 1; }
for browser in chromium firefox; do
    echo "-- $browser"
    TV_BROWSER=$browser TV_SITE="$PWD/build/wasm/site" TV_SOURCE_DIR="$PWD" TOLVAN16_TOOL="$PWD/$native/tolvan16" \
        TV_PYTHON="$PWD/build/default/python" node --test web/test/browser_test.mjs
done

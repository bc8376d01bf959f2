#!/usr/bin/env bash
# Builds the windows preset (TOLVAN16.DLL, the platform DLL and the test
# programs, cross-compiled with MinGW-w64) and runs its tests under Wine:
#   1. installs WINDOWS_PACKAGES (tools/deps.sh) when any is missing;
#   2. makes the Wine prefix in build/windows/wine once (tools/wine-prefix.sh);
#   3. starts Xvfb on a free display when there is no DISPLAY;
#   4. configures, builds and tests the preset;
#   5. zips the kit for host authors and builds and runs its example
#      (tests/package/kit_test.sh).
# When Wine cannot start here it says so in one line and fails.
# --pictures copies the dialogs' pictures that the tests took into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
pictures=0
[ "${1:-}" = --pictures ] && pictures=1

cannot() {
    echo "test-windows: Wine cannot start here: $*" >&2
    exit 1
}

need_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" >&2
prefix=$PWD/build/windows/wine
tools/wine-prefix.sh "$prefix" 2>/dev/null || cannot "no Wine prefix could be made (see $prefix.log)"

xvfb=""
stop() {
    "$(tools/wine-prefix.sh --server)" -k 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap stop EXIT
export WINEPREFIX=$prefix
if [ -z "${DISPLAY:-}" ]; then
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=:$n
    for _ in $(seq 50); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    xdotool getdisplaygeometry >/dev/null 2>&1 || cannot "no X server (Xvfb :$n did not start)"
fi

echo "== windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(jobs)"
ctest --preset windows -j "$(jobs)"
# The kit for host authors: its zip unpacked, its example built against it
# and run.
echo "== windows kit"
bash tests/package/kit_test.sh build/windows build/windows/kit-test
if [ "$pictures" = 1 ]; then
    cp build/windows/windows-about.png build/windows/windows-header.png docs/
fi

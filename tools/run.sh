#!/usr/bin/env bash
# Builds the driver and its command-line host, then runs the host on its
# built-in default.  Arguments are passed on to the tool (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}"
cmake --preset default -DTOLVAN_TESTS=OFF >/dev/null
cmake --build --preset default --target tolvan16_host -j "$(jobs)" >/dev/null
exec build/default/bin/tolvan16 "$@"

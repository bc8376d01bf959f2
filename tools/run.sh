#!/usr/bin/env bash
# Builds the driver and its command-line host, then runs the host: with no
# arguments on its built-in sample page (written to build/sample.pcx), else
# with the arguments given (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${TOOL_PACKAGES[@]}"
(
    cd "$root"
    cmake --preset default -DTOLVAN_TESTS=OFF >/dev/null
    cmake --build --preset default --target tolvan16_host -j "$(jobs)" >/dev/null
)
if [ $# -eq 0 ]; then
    set -- --output "$root/build/sample.pcx" --force
fi
exec "$root/build/default/bin/tolvan16" "$@"

#!/usr/bin/env bash
# Builds the driver and its command-line tool, then runs the tool: with no
# arguments `tolvan16 demo`, which draws the built-in test card, writes it
# as a 16-colour page to build/demo.pcx and shows the page's header; with
# arguments, the tool with those (try --help, or write IN OUT.pcx).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${TOOL_PACKAGES[@]}"
(
    cd "$root"
    cmake --preset default -DTOLVAN_TESTS=OFF >/dev/null
    cmake --build --preset default --target tolvan16_host -j "$(jobs)" >/dev/null
)
tool="$root/build/default/bin/tolvan16"
[ $# -eq 0 ] || exec "$tool" "$@"

"$tool" demo "$root/build/demo.pcx" --force
"$tool" decode "$root/build/demo.pcx" "$root/build/demo.png" --force >/dev/null
cat <<TEXT

To look at the page: build/demo.png is the page decoded back to PNG (open
it in any image viewer); build/demo.pcx itself opens in any PCX reader
(GIMP, ImageMagick's display, or netpbm: pcxtoppm build/demo.pcx).
Your own picture: bash tools/run.sh write photo.jpg photo.pcx
TEXT

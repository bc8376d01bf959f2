#!/usr/bin/env bash
# Builds the web page (the wasm preset's module and the page's files, in
# build/wasm/site/) and serves it on this machine only, for a browser here
# to open.  The page works offline once loaded and sends nothing anywhere;
# any static server can serve the folder instead.
#
#   bash tools/web.sh [PORT]     (8016 unless given; Ctrl-C stops the server)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${WASM_PACKAGES[@]}"
need_deb_src
need_web_modules
port=${1:-8016}
export NODE_PATH=/usr/share/nodejs
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$(jobs)" --target tolvan16_web
echo "the page: http://127.0.0.1:$port/"
exec python3 -m http.server --bind 127.0.0.1 --directory build/wasm/site "$port"

#!/bin/bash
# wine-prefix.sh PREFIX - makes a 64-bit Wine prefix for the tests, once:
#   - wineboot -u with Mono and Gecko left out (no question to install them);
#   - the fonts of fonts-wine in windows/Fonts ("Helv" and "MS Sans Serif"
#     would fall back to other faces without them);
#   - a virtual desktop, so that dialogs get Wine's own frame and caption
#     under a bare X server with no window manager.
# Several callers may start at once: one makes the prefix, the others wait.
# wine-prefix.sh --wine prints the 64-bit wine loader to use, --server the
# wineserver that goes with it.
set -euo pipefail

wine_loader() {
    local w
    for w in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
        [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
    done
    echo "wine64 not found (tools/deps.sh: WINDOWS_PACKAGES)" >&2
    return 1
}
wine_server() {
    local w
    w=$(wine_loader)
    for w in "$(dirname "$w")/wineserver64" "$(dirname "$w")/wineserver" "$(command -v wineserver || true)"; do
        [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
    done
    echo "wineserver not found" >&2
    return 1
}
case "${1:-}" in
    --wine) wine_loader; exit ;;
    --server) wine_server; exit ;;
esac

prefix=${1:?usage: wine-prefix.sh PREFIX}
[ -f "$prefix/.tolvan16-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.tolvan16-ready" ] && exit 0

wine=$(wine_loader)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
rm -rf "$prefix"
log=$prefix.log
"$wine" wineboot -u >"$log" 2>&1 || true
"$(wine_server)" -w >>"$log" 2>&1 || true
if [ ! -f "$prefix/system.reg" ]; then
    echo "Wine cannot make a prefix in $prefix (see $log)" >&2
    exit 1
fi
fonts=/usr/share/wine/fonts
mkdir -p "$prefix/drive_c/windows/Fonts"
[ -d "$fonts" ] && cp -f "$fonts"/* "$prefix/drive_c/windows/Fonts/"
reg=$prefix/desktop.reg
printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Explorer]' '"Desktop"="Default"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]' '"Default"="800x600"' '' >"$reg"
(cd "$prefix" && "$wine" regedit /S desktop.reg) >>"$log" 2>&1 </dev/null
"$(wine_server)" -w >>"$log" 2>&1 || true
touch "$prefix/.tolvan16-ready"

#!/usr/bin/env bash
# Builds the driver and its command-line tool, then runs the tool: with no
# arguments it draws the built-in test card, writes it as a 16-colour page
# to build/demo.pcx, decodes that back to build/demo.png and shows the
# page's header; with arguments, the tool with those (try --help, or write
# IN OUT.pcx), in the folder you run this from.
#
# TOLVAN16_TOOL=PATH runs that tool instead of building one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${TOLVAN16_TOOL:-}" ]; then
    tool=$(realpath "$TOLVAN16_TOOL")
else
    . "$root/tools/deps.sh"
    need_packages "${BUILD_PACKAGES[@]}" "${TOOL_PACKAGES[@]}"
    (
        cd "$root"
        cmake --preset release >/dev/null
        cmake --build --preset release --target tolvan16_host tolvan16_docs -j "$(jobs)" >/dev/null
    )
    tool="$root/build/release/bin/tolvan16"
fi
[ $# -eq 0 ] || exec "$tool" "$@"

# A path as it is typed from here: below this folder relative, else whole.
here() {
    case $1 in
    "$PWD"/*) printf '%s' "${1#"$PWD"/}" ;;
    *) printf '%s' "$1" ;;
    esac
}

# The tool as a word of a command line: its name when the PATH finds this
# very tool, else its whole path.
run=$(printf '%q' "$tool") where=" (not on your PATH: copy it, or cmake --install, to use it by name)"
if [ "$(realpath "$(command -v tolvan16 2>/dev/null || echo /)")" = "$tool" ]; then
    run=tolvan16 where=
fi

mkdir -p "$root/build"
page="$root/build/demo.pcx" png="$root/build/demo.png"
"$tool" demo -q "$page" --force
"$tool" decode -q "$page" "$png" --force
"$tool" info "$page" </dev/null
man_page=$(dirname "$(dirname "$tool")")/share/man/man1/tolvan16.1
cat <<TEXT

The page is $(here "$page"), decoded back to $(here "$png") for any image
viewer; the page itself opens in any PCX reader (GIMP, ImageMagick's
display, or netpbm: pcxtoppm $(here "$page")).

The tool is $tool$where.  Next:
  $run write photo.jpg photo.pcx
  $run demo --palette vga --dither ordered card-vga.pcx
  $run help
TEXT
[ -e "$man_page" ] && echo "  man -l $(printf '%q' "$man_page")"
exit 0

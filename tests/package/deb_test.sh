#!/usr/bin/env bash
# The Debian packages of a build tree: cpack makes them, lintian finds no
# error and no warning but the ones the README lists, and, unpacked into a
# throwaway root (dpkg -x, never into this machine's system), the tool
# draws and decodes a page, finds the driver where the package put it, and
# a host built against the installed development package writes a page
# and a reader built against it reads one with the decoder library,
# through find_package and through pkg-config (tests/install/hosts_check.sh);
# netpbm reads every page.
#
#   deb_test.sh BUILD_DIR WORK_DIR
set -u
build=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
. "$here/../install/hosts_check.sh"
# Warnings that stay, each for the reason the README's "Install" section gives.
kept_warnings="maintscript-calls-ldconfig"

rm -rf "$work" && mkdir -p "$work/debs" "$work/root" && work=$(cd "$work" && pwd) || exit 1
(cd "$build" && cpack -G DEB -B "$work/debs") >"$work/cpack.log" 2>&1 || fail "cpack failed: $(tail -5 "$work/cpack.log")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
for p in tolvan16 libtolvan16-1 libtolvan16-dev; do
    ls "$work/debs/${p}_${version}"_*.deb >/dev/null 2>&1 || fail "no package $p $version"
done
debs=("$work"/debs/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "cpack made ${#debs[@]} packages, not 3"

# lintian: no error, no warning but the kept ones.
lintian --pedantic "${debs[@]}" >"$work/lintian.log" 2>&1
if grep -E '^E: ' "$work/lintian.log"; then fail "lintian finds errors"; fi
grep -E '^W: ' "$work/lintian.log" | grep -vE ": ($(echo "$kept_warnings" | tr ' ' '|'))( |$)" &&
    fail "lintian warns of what the README does not list"

# Dependencies: the tool and the development files need the libraries of
# this very version; the rest comes from dpkg-shlibdeps (libc among it).
for p in tolvan16 libtolvan16-dev; do
    dpkg-deb -f "$work/debs/${p}_${version}"_*.deb Depends | grep -qF "libtolvan16-1 (= $version)" ||
        fail "$p does not depend on libtolvan16-1 (= $version)"
done
for p in tolvan16 libtolvan16-1; do
    dpkg-deb -f "$work/debs/${p}_${version}"_*.deb Depends | grep -q "libc6 (>= " ||
        fail "$p has no dependencies from dpkg-shlibdeps"
done
# All of it is MIT: nothing may bring in the GPL colour quantizer the tool
# once linked.
for d in "${debs[@]}"; do
    dpkg-deb -f "$d" Depends | grep -q libimagequant && fail "$(basename "$d") depends on libimagequant"
done
# What lives where: the libraries by soname in the runtime package, the
# unversioned links only in the development package.
runtime=$(dpkg-deb -c "$work/debs/libtolvan16-1_${version}"_*.deb)
dev=$(dpkg-deb -c "$work/debs/libtolvan16-dev_${version}"_*.deb)
grep -q '/libtolvan16plat\.so\.1 -> ' <<<"$runtime" || fail "libtolvan16-1 lacks libtolvan16plat.so.1"
grep -q '\.so -> ' <<<"$runtime" && fail "libtolvan16-1 holds an unversioned link"
grep -q '/libtolvan16\.so -> ' <<<"$dev" || fail "libtolvan16-dev lacks libtolvan16.so"
for f in '/libtolvan16pcxdecode\.a$' '/include/tolvan16_pcxdecode\.h$' '/pkgconfig/tolvan16pcxdecode\.pc$' \
         '/cmake/tolvan16/tolvan16Targets\.cmake$'; do
    grep -qE "$f" <<<"$dev" || fail "libtolvan16-dev lacks $f"
done
grep -q 'pcxdecode' <<<"$runtime" && fail "libtolvan16-1 holds the decoder library's development files"

for d in "${debs[@]}"; do dpkg -x "$d" "$work/root" || fail "dpkg -x $d failed"; done
usr=$work/root/usr
tool=$usr/bin/tolvan16
"$tool" --version | grep -qx "tolvan16 $version" || fail "the tool's --version is not $version: $("$tool" --version 2>&1)"
zcat "$usr/share/man/man1/tolvan16.1.gz" | grep -q '^\.TH TOLVAN16 1' || fail "no manual page"
for f in bash-completion/completions/tolvan16 zsh/vendor-completions/_tolvan16 fish/vendor_completions.d/tolvan16.fish; do
    [ -s "$usr/share/$f" ] || fail "no completion $f"
done

# The tool loads the driver from the unpacked root, the library folder
# beside its bin/, not from the build tree.
LD_DEBUG=libs "$tool" demo "$work/demo.pcx" >/dev/null 2>"$work/ld.log" || fail "tolvan16 demo failed: $(grep -v '^ *[0-9]*:' "$work/ld.log" | tail -3)"
grep 'calling init:' "$work/ld.log" | grep -qE "$usr/(bin/\.\./)?lib/.*/libtolvan16\.so\.1$" ||
    fail "the tool did not load the packaged driver: $(grep 'calling init:.*tolvan16' "$work/ld.log")"
pcxtoppm "$work/demo.pcx" >"$work/demo.ppm" 2>/dev/null || fail "pcxtoppm cannot read the demo page"
"$tool" decode "$work/demo.pcx" "$work/demo-tool.ppm" >/dev/null && cmp -s "$work/demo.ppm" "$work/demo-tool.ppm" ||
    fail "the packaged tool decodes the demo page otherwise than pcxtoppm"

hosts_check "$usr" "$work"
echo "packages: all checks passed"

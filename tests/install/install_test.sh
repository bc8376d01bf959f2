#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds page_host and
# page_reader against that copy, once with the CMake package and once with
# pkg-config; the hosts must write a page that netpbm reads, the readers
# (the decoder library) and the installed tool must read it as netpbm does
# (hosts_check.sh).  The copy is moved before it runs, to
# show that it reaches nothing outside itself.
#
#   install_test.sh BUILD_DIR WORK_DIR [EXTRA_CFLAGS]
set -u
build=$1
work=$2
extra=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
. "$here/hosts_check.sh"
rm -rf "$work" && mkdir -p "$work" || exit 1

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed: $(tail -3 "$work/install.log")"
prefix=$work/prefix
libdir=$(dirname "$(find "$prefix" -name tolvan16.pc)")/..
for f in bin/tolvan16 include/tolvan16.h include/tolvan16_pcxdecode.h; do [ -e "$prefix/$f" ] || fail "$f is not installed"; done
[ -f "$libdir/libtolvan16pcxdecode.a" ] || fail "the decoder library is not installed"
for lib in libtolvan16 libtolvan16plat; do
    so=$(readlink -f "$libdir/$lib.so")
    soname=$(readelf -d "$so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
    [ "$soname" = "$lib.so.1" ] || fail "$lib has the soname '$soname'"
    [ -e "$libdir/$soname" ] || fail "$lib: no $soname beside it"
done
ls "$libdir" | grep -q faults && fail "the test build of the platform layer is installed"
# Every run path is relative to its own folder; no installed text names the build.
for f in "$prefix/bin/tolvan16" "$libdir"/lib*.so.*; do
    [ -L "$f" ] && continue
    rp=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
    case "$rp" in '$ORIGIN'*) ;; *) fail "$f has the run path '$rp'" ;; esac
done
grep -rlF "$(cd "$build" && pwd)" "$libdir/cmake" "$libdir/pkgconfig" && fail "an installed package file names the build tree"

# The copy somewhere else: nothing may still point at the first prefix.
mv "$prefix" "$work/moved" && prefix=$work/moved

hosts_check "$prefix" "$work" "$extra"
echo "install: all checks passed"

#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds page_host against
# that copy, once with the CMake package and once with pkg-config; both
# must write a page that netpbm reads, and the installed tool must decode
# it as netpbm does.  The copy is moved before it runs, to show that it
# reaches nothing outside itself.
#
#   install_test.sh BUILD_DIR WORK_DIR [EXTRA_CFLAGS]
set -u
build=$1
work=$2
extra=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || exit 1

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed: $(tail -3 "$work/install.log")"
prefix=$work/prefix
libdir=$(dirname "$(find "$prefix" -name tolvan16.pc)")/..
for f in bin/tolvan16 include/tolvan16.h; do [ -e "$prefix/$f" ] || fail "$f is not installed"; done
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
libdir=$(dirname "$(find "$prefix" -name tolvan16.pc)")/..

# 1. With the CMake package.
cmake -S "$here/cmake_host" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1 || fail "the CMake host does not build: $(tail -5 "$work/cmake.log")"
"$work/with-cmake/page_host" "$work/cmake.pcx" || fail "the CMake host failed"

# 2. With pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists tolvan16 || fail "pkg-config does not find tolvan16"
driver=$(pkg-config --variable=driver tolvan16)
[ -e "$driver" ] || fail "pkg-config's driver $driver does not exist"
# shellcheck disable=SC2046,SC2086
cc $extra -o "$work/page_host" "$here/page_host.c" $(pkg-config --cflags --libs tolvan16) \
   -Wl,-rpath,"$(pkg-config --variable=libdir tolvan16)" -DTOLVAN16_DRIVER="\"$driver\"" \
   2>"$work/cc.log" || fail "the pkg-config host does not build: $(cat "$work/cc.log")"
"$work/page_host" "$work/pkgconfig.pcx" || fail "the pkg-config host failed"
ldd "$work/page_host" | grep libtolvan16plat | grep -qF "$prefix/" || fail "the host links a platform layer from elsewhere"

# Both pages are the same, netpbm reads them, and the installed tool
# decodes them as netpbm does.
cmp -s "$work/cmake.pcx" "$work/pkgconfig.pcx" || fail "the two hosts wrote different pages"
pcxtoppm "$work/cmake.pcx" >"$work/netpbm.ppm" 2>/dev/null || fail "pcxtoppm cannot read the page"
head -c 16 "$work/netpbm.ppm" | tr '\n' ' ' | grep -q "^P6 37 5 255" || fail "pcxtoppm reads another size"
ldd "$prefix/bin/tolvan16" | grep libtolvan16plat | grep -qF "$prefix/" || fail "the installed tool links a platform layer from elsewhere"
"$prefix/bin/tolvan16" decode "$work/cmake.pcx" "$work/tool.ppm" >/dev/null || fail "the installed tool cannot decode"
cmp -s "$work/tool.ppm" "$work/netpbm.ppm" || fail "the installed tool decodes otherwise than pcxtoppm"
version=$("$prefix/bin/tolvan16" --version 2>&1) && echo "$version" | grep -q "^driver: " ||
    fail "the installed tool does not find its driver: $version"
echo "install: all checks passed"

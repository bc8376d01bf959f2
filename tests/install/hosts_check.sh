#!/usr/bin/env bash
# Builds page_host (writes a page through the driver) and page_reader
# (reads one with the decoder library) against an installed copy under
# PREFIX, once with the CMake package and once with pkg-config, runs them
# and checks their pages with netpbm: both readers must give netpbm's
# pixels, and the installed tool (PREFIX/bin/tolvan16) must decode the page
# as netpbm does and find its driver.  Sourced by install_test.sh (a
# cmake --install) and tests/package/deb_test.sh (the Debian packages),
# after they define fail().
#
#   hosts_check PREFIX WORK_DIR [EXTRA_CFLAGS]
hosts_check() {
    local prefix=$1 work=$2 extra=${3:-}
    local here libdir driver version
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    libdir=$(dirname "$(find "$prefix" -name tolvan16.pc)")/..

    # 1. With the CMake package.
    cmake -S "$here/cmake_host" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/cmake.log" 2>&1 &&
        cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1 ||
        fail "the CMake host does not build: $(tail -5 "$work/cmake.log")"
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
    pkg-config --exists tolvan16pcxdecode || fail "pkg-config does not find tolvan16pcxdecode"
    # shellcheck disable=SC2046,SC2086
    cc $extra -std=c99 -Wall -Werror -o "$work/page_reader" "$here/page_reader.c" \
       $(pkg-config --cflags --libs tolvan16pcxdecode) 2>"$work/cc-reader.log" ||
        fail "the pkg-config page reader does not build: $(cat "$work/cc-reader.log")"
    ldd "$work/page_reader" | grep -q tolvan16 && fail "the page reader needs a shared library of the project"

    # Both pages are the same, netpbm reads them, and the installed tool
    # decodes them as netpbm does.
    cmp -s "$work/cmake.pcx" "$work/pkgconfig.pcx" || fail "the two hosts wrote different pages"
    pcxtoppm "$work/cmake.pcx" >"$work/netpbm.ppm" 2>/dev/null || fail "pcxtoppm cannot read the page"
    head -c 16 "$work/netpbm.ppm" | tr '\n' ' ' | grep -q "^P6 37 5 255" || fail "pcxtoppm reads another size"
    # The decoder library reads the page as netpbm does, and a page the
    # installed tool draws (its test card: every colour, long runs) too.
    local reader
    for reader in with-cmake/page_reader page_reader; do
        "$work/$reader" "$work/cmake.pcx" "$work/reader.ppm" || fail "$reader failed"
        cmp -s "$work/reader.ppm" "$work/netpbm.ppm" || fail "$reader reads the page otherwise than pcxtoppm"
    done
    "$prefix/bin/tolvan16" demo "$work/card.pcx" -q || fail "the installed tool cannot draw its test card"
    pcxtoppm "$work/card.pcx" >"$work/card-netpbm.ppm" 2>/dev/null || fail "pcxtoppm cannot read the test card"
    "$work/with-cmake/page_reader" "$work/card.pcx" "$work/card-reader.ppm" &&
        cmp -s "$work/card-reader.ppm" "$work/card-netpbm.ppm" || fail "page_reader reads the test card otherwise than pcxtoppm"
    ldd "$prefix/bin/tolvan16" | grep libtolvan16plat | grep -qF "$prefix/" || fail "the installed tool links a platform layer from elsewhere"
    "$prefix/bin/tolvan16" decode "$work/cmake.pcx" "$work/tool.ppm" >/dev/null || fail "the installed tool cannot decode"
    cmp -s "$work/tool.ppm" "$work/netpbm.ppm" || fail "the installed tool decodes otherwise than pcxtoppm"
    version=$("$prefix/bin/tolvan16" --version 2>&1) && echo "$version" | grep -q "^driver: " ||
        fail "the installed tool does not find its driver: $version"
}

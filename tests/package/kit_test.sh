#!/usr/bin/env bash
# The Windows kit of a build of the windows preset: cpack zips it; unpacked
# apart from the project, it holds what its README names, its MSVC import
# libraries name the DLLs' entries, and its example host builds against it
# with MinGW-w64 alone (nothing of the project's sources on any path), once
# through the kit's CMake package and once by hand against the .lib import
# library; under Wine both write the page to a path longer than OpenFile
# takes, and netpbm reads the same pixels from both; a reader built against
# the kit's decoder library reads that page as netpbm does.
#
#   kit_test.sh BUILD_DIR WORK_DIR      (WINEPREFIX names the Wine prefix)
set -u
build=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
mingw=x86_64-w64-mingw32

rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd) || exit 1
(cd "$build" && cpack -G ZIP -B "$work/zip") >"$work/cpack.log" 2>&1 || fail "cpack failed: $(tail -5 "$work/cpack.log")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$work/zip/tolvan16-$version-windows-x64.zip
[ -f "$zip" ] || fail "no $zip"
mkdir -p "$work/unpacked" && (cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack the zip"
kit=$work/unpacked/tolvan16-$version-windows-x64
[ -d "$kit" ] || fail "the zip holds no folder tolvan16-$version-windows-x64"

# What it holds, and nothing else.
want="LICENSE.txt README.txt bin/TOLVAN16.DLL bin/tolvan16plat.dll example/CMakeLists.txt example/page_host.c
include/tolvan16.h include/tolvan16_pcxdecode.h lib/libtolvan16pcxdecode.a
lib/TOLVAN16.lib lib/cmake/tolvan16/tolvan16Config.cmake
lib/cmake/tolvan16/tolvan16ConfigVersion.cmake lib/cmake/tolvan16/tolvan16Targets.cmake
lib/libTOLVAN16.dll.a lib/libtolvan16plat.dll.a lib/tolvan16plat.lib"
have=$(cd "$kit" && find . -type f ! -name 'tolvan16Targets-*.cmake' | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$have" = "$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')" ] || fail "the kit holds: $have"
# The MSVC import libraries: every entry, from the DLL of that name.
for e in WEP FILEPROC ABOUTDLG HEADERDLG; do
    $mingw-nm "$kit/lib/TOLVAN16.lib" | grep -q " __imp_$e$" || fail "TOLVAN16.lib does not import $e"
done
$mingw-nm "$kit/lib/tolvan16plat.lib" | grep -q " __imp_PlatMakeFarPointer$" || fail "tolvan16plat.lib does not import PlatMakeFarPointer"
strings "$kit/lib/TOLVAN16.lib" | grep -qx "TOLVAN16.DLL" || fail "TOLVAN16.lib names no TOLVAN16.DLL"

# 1. The example as it stands, through the kit's CMake package.
cmake -S "$kit/example" -B "$work/with-cmake" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
      -DCMAKE_C_COMPILER=$mingw-gcc >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1 || fail "the example does not build: $(tail -5 "$work/cmake.log")"
# (The work folder may lie inside the project: its paths do not count.)
sed "s|$work||g" "$work/with-cmake/build.ninja" | grep -F -- "$top" && fail "the example's build reaches into the project"
# 2. By hand, against the MSVC import library, the DLLs copied beside it.
mkdir -p "$work/by-hand" && cp "$kit"/bin/*.[dD][lL][lL] "$work/by-hand/" &&
    $mingw-gcc -std=c99 -Wall -Werror -I "$kit/include" "$kit/example/page_host.c" "$kit/lib/tolvan16plat.lib" \
               -o "$work/by-hand/page_host.exe" 2>"$work/cc.log" || fail "the example does not build by hand: $(cat "$work/cc.log")"

# Each writes its page into a folder whose path is longer than OpenFile's
# 128 characters.
long=$work/pages/$(printf 'a-folder-with-a-long-name-%02d/' 1 2 3 4 5)
mkdir -p "$long" || exit 1
[ ${#long} -gt 140 ] || fail "the long path is only ${#long} characters"
winpath() { echo "Z:$1" | tr / '\\'; }
for how in with-cmake by-hand; do
    (cd "$work/$how" && "$top/tools/wine-run.sh" ./page_host.exe "$(winpath "$long$how.pcx")") >"$work/$how.log" 2>&1 ||
        fail "the $how host failed under Wine: $(tail -3 "$work/$how.log")"
    pcxtoppm "$long$how.pcx" >"$work/$how.ppm" 2>/dev/null || fail "pcxtoppm cannot read the $how page"
done
cmp -s "$work/with-cmake.ppm" "$work/by-hand.ppm" || fail "the two hosts' pages differ"
# 3. A reader of pages against the kit's decoder library alone (no DLL):
# under Wine it reads the page as netpbm does.
$mingw-gcc -std=c99 -Wall -Werror -I "$kit/include" "$top/tests/install/page_reader.c" "$kit/lib/libtolvan16pcxdecode.a" \
           -o "$work/page_reader.exe" 2>"$work/cc-reader.log" || fail "the page reader does not build: $(cat "$work/cc-reader.log")"
(cd "$work" && "$top/tools/wine-run.sh" ./page_reader.exe "$(winpath "$long"by-hand.pcx)" "$(winpath "$work/reader.ppm")") \
    >"$work/reader.log" 2>&1 || fail "the page reader failed under Wine: $(tail -3 "$work/reader.log")"
cmp -s "$work/reader.ppm" "$work/by-hand.ppm" || fail "the page reader reads the page otherwise than pcxtoppm"
# The pixels page_host draws: index (x + 3y) mod 16 of a grey ramp (17 k).
/usr/bin/python3 - "$work/by-hand.ppm" <<'PY' || fail "the page has other pixels than page_host drew"
import sys
data = open(sys.argv[1], "rb").read()
head = data.split(maxsplit=4)
assert head[:4] == [b"P6", b"37", b"5", b"255"], head[:4]
px = head[4]
for y in range(5):
    for x in range(37):
        k = (x + 3 * y) % 16
        assert px[3 * (37 * y + x):3 * (37 * y + x) + 3] == bytes([17 * k] * 3), (x, y)
PY
echo "windows kit: all checks passed"

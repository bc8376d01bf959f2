# Sourced by the other scripts: installs the Debian packages that are
# missing (through sudo when not root).  Usage: need_packages pkg...
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake ninja-build g++ binutils libc6-dev)
# The tool's image libraries and argument parser (libimagequant is GPL v3:
# only the tool links it, never the driver or the platform library).
TOOL_PACKAGES=(pkg-config libspng-dev libjpeg-dev libimagequant-dev libcli11-dev nlohmann-json3-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev netpbm python3-pil python3-pytest)
# bench/peers.py: the peer PCX writers it times, its plot, callgrind and
# the peak-memory timer.
PEER_PACKAGES=(python3-pil python3-numpy python3-matplotlib netpbm graphicsmagick imagemagick valgrind time)
# clang with libFuzzer and its sanitizer runtimes, for tools/fuzz.sh.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows build and its tests under Wine, for tools/test-windows.sh:
# MinGW-w64 for x86-64, 64-bit Wine only (wine32 would need a second
# architecture), its fonts, an X server without a screen, keys and pictures.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xdotool imagemagick)

jobs() { nproc 2>/dev/null || echo 2; }

# Sourced by the other scripts: installs the Debian packages that are
# missing (through sudo when not root).  Usage: need_packages pkg...
#
# While another apt-get or dpkg runs (a fresh machine often installs its
# updates at first), it holds Debian's package lock; apt-get would fail at
# once.  Instead this says so and waits for the lock, up to ten minutes:
# first by watching the lock files, then through apt-get's own
# DPkg::Lock::Timeout for the moment between the two.

# The lock files of dpkg and apt.
TV_PACKAGE_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
                  /var/cache/apt/archives/lock)
TV_PACKAGE_LOCK_WAIT=600

# Prints the process that holds one of TV_PACKAGE_LOCKS, if one does (from
# /proc/locks, which anyone may read: "1: POSIX ADVISORY WRITE PID
# MAJOR:MINOR:INODE START END", the device numbers in hex).
package_lock_holder() {
    local f dev ino line pid id major minor inode
    for f in "${TV_PACKAGE_LOCKS[@]}"; do
        read -r dev ino < <(stat -L -c '%d %i' "$f" 2>/dev/null) || continue
        while read -r line; do
            [[ $line == *"->"* ]] && continue # one waiting for the lock, not its holder
            read -r _ _ _ _ pid id _ <<<"$line"
            IFS=: read -r major minor inode <<<"$id"
            [ "$inode" = "$ino" ] || continue
            if (( 16#$major == ((dev >> 8) & 0xfff) && 16#$minor == ((dev & 0xff) | ((dev >> 12) & 0xfff00)) )); then
                echo "$pid"
                return 0
            fi
        done </proc/locks
    done
    return 1
}

# Waits while another program holds the package lock, saying so once.
wait_for_package_lock() {
    local pid said= waited=0
    while pid=$(package_lock_holder); do
        if [ -z "$said" ]; then
            echo "waiting for Debian's package lock: $(cat "/proc/$pid/comm" 2>/dev/null || echo a program)" \
                 "(process $pid) is installing; up to $((TV_PACKAGE_LOCK_WAIT / 60)) minutes" >&2
            said=1
        fi
        if [ "$waited" -ge "$TV_PACKAGE_LOCK_WAIT" ]; then
            echo "the package lock is still held by process $pid: giving up" >&2
            return 1
        fi
        sleep 2
        waited=$((waited + 2))
    done
    [ -z "$said" ] || echo "the package lock is free: going on" >&2
    return 0
}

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
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$TV_PACKAGE_LOCK_WAIT")
    wait_for_package_lock || return 1
    "${apt[@]}" update -qq
    wait_for_package_lock || return 1
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake ninja-build g++ binutils libc6-dev)
# The tool's image libraries (PNG, JPEG, GIF, WebP, TIFF), argument parser
# and JSON writer.
TOOL_PACKAGES=(pkg-config libspng-dev libjpeg-dev libgif-dev libwebp-dev libtiff-dev libcli11-dev nlohmann-json3-dev)
# man-db and groff-base read the manual page, zsh and fish try its completions.
# The Python package (python/): pybind11 with its CMake package, Debian's
# python headers, numpy and Pillow; build, setuptools and wheel make its
# wheel offline, venv installs it with pip --no-index for a try.
PYTHON_PACKAGES=(python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pil python3-build python3-setuptools
                 python3-wheel python3-venv)
# fusefat, dosfstools and fuse3: a FAT file system through FUSE, where each
# name has its own inode number (tests/host/test_output.py); pngcheck reads
# the depth decode writes.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev netpbm python3-pil python3-pytest man-db groff-base zsh fish
               fusefat dosfstools fuse3 pngcheck imagemagick "${PYTHON_PACKAGES[@]}")
# cpack's Debian packages and their test (tests/package/deb_test.sh):
# dpkg-shlibdeps finds their dependencies, file tells cpack which files are
# programs and libraries, lintian checks the packages.
PACKAGE_PACKAGES=(dpkg-dev file lintian)
# bench/peers.py: the peer PCX writers it times, its plot, callgrind and
# the peak-memory timer.
PEER_PACKAGES=(python3-pil python3-numpy python3-matplotlib netpbm graphicsmagick imagemagick valgrind time)
# bench/quality.py: the colour library against the other converters, on
# pictures from these packages (skimage's and matplotlib's sample data,
# desktop-base's artwork drawn by rsvg-convert, gnupg's 16-bit diagram).
QUALITY_PACKAGES=(python3-numpy python3-scipy python3-pil python3-skimage python3-matplotlib desktop-base gnupg
                  librsvg2-bin imagemagick pngquant netpbm time)
# clang with libFuzzer and its sanitizer runtimes, for tools/fuzz.sh.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows build and its tests under Wine, for tools/test-windows.sh:
# MinGW-w64 for x86-64, 64-bit Wine only (wine32 would need a second
# architecture), its fonts, an X server without a screen, keys and pictures.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xdotool imagemagick)

# The WebAssembly build and its tests (the wasm preset, web/): Debian's
# Emscripten, Chromium and Firefox ESR for the browser test, GoogleTest's
# sources, and the readers that check the page's downloads.  Node and npm
# (the page's zip library and the browser test's puppeteer-core and
# axe-core, pinned in web/package-lock.json: need_web_modules) come from
# need_node, since a machine may have its own node in place of Debian's.
# dpkg-dev unpacks the Debian source packages of the image libraries the
# module is built with (cmake/tv_wasm_libs.cmake: apt-get source, which
# need_deb_src makes possible).
WASM_PACKAGES=(emscripten chromium firefox-esr libgtest-dev netpbm python3-pil dpkg-dev)
WASM_SOURCE_PACKAGES=(zlib libspng libjpeg-turbo giflib libwebp tiff)

# Makes `apt-get source` work: a deb-src entry for each deb entry of the
# machine's own Debian sources (the same addresses, suites and keys), and
# the package lists read again; nothing when one is there already.
need_deb_src() {
    local list=/etc/apt/sources.list.d/debian.sources
    local src=/etc/apt/sources.list.d/tolvan16-deb-src.sources
    if apt-get source --print-uris -qq "${WASM_SOURCE_PACKAGES[@]}" >/dev/null 2>&1; then
        return 0
    fi
    [ -r "$list" ] || { echo "no $list to take the deb-src lines from" >&2; return 1; }
    echo "adding deb-src lines for: ${WASM_SOURCE_PACKAGES[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    sed 's/^Types: deb$/Types: deb-src/' "$list" | "${sudo[@]}" tee "$src" >/dev/null
    wait_for_package_lock || return 1
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$TV_PACKAGE_LOCK_WAIT" update -qq
}

# Installs Debian's nodejs and npm when there is no node or npm command.
need_node() {
    command -v node >/dev/null || need_packages nodejs
    command -v npm >/dev/null || need_packages npm
}

# web/node_modules as web/package-lock.json pins it, installed again only
# when the lock file changed.
need_web_modules() {
    need_node
    if ! cmp -s web/package-lock.json web/node_modules/.package-lock.json.installed; then
        (cd web && npm ci --no-audit --no-fund --loglevel=error)
        cp web/package-lock.json web/node_modules/.package-lock.json.installed
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }

#!/usr/bin/env bash
# The source archive of a build tree (cpack --config CPackSourceConfig.cmake):
# it holds every file git tracks and none that git ignores (the build
# folders among them), under tolvan16-VERSION/, also what appears after the
# build was configured: files made for the test in the Python wheel's
# build tree and in an ignored file of a new kind (git's list is read when
# cpack runs).  In a tree without git (an unpacked archive) there is no
# list to hold it to, and it says so.
#
#   source_test.sh BUILD_DIR WORK_DIR [--build]
#
# --build also configures, builds and tests the unpacked archive with the
# default preset, git out of reach (too long for the test command).
set -u
build=$(cd "$1" && pwd)
work=$2
full=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd) || exit 1
in_git=0
if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1 &&
   [ "$(cd "$(git -C "$top" rev-parse --show-toplevel)" && pwd)" = "$top" ]; then
    in_git=1
    # Ignored files made after configuring, removed again on the way out:
    # one in the wheel's build tree, one that only an exclude file of this
    # test's own ignores (given to git, and so to cpack's git, through the
    # environment: nothing of the repository's own changes).
    probes=("$top/python/build/tv-source-test/probe.o" "$top/tv-source-test-probe.tmp")
    mkdir -p "$top/python/build/tv-source-test" || exit 1
    trap 'rm -rf "$top/python/build/tv-source-test" "$top/tv-source-test-probe.tmp"' EXIT
    echo "/tv-source-test-probe.*" >"$work/excludes"
    export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.excludesFile GIT_CONFIG_VALUE_0="$work/excludes"
    for p in "${probes[@]}"; do echo probe >"$p" || exit 1; done
    for p in "${probes[@]}"; do
        git -C "$top" check-ignore -q "$p" || fail "git does not ignore the probe ${p#"$top"/}"
    done
fi
(cd "$build" && cpack --config CPackSourceConfig.cmake -B "$work") >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -5 "$work/cpack.log")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
archive=$work/tolvan16-$version.tar.gz
[ -f "$archive" ] || fail "no $archive"
tar tzf "$archive" >"$work/all.list" || fail "the archive cannot be read"
grep -v "^tolvan16-$version/" "$work/all.list" && fail "files outside tolvan16-$version/"
grep -v '/$' "$work/all.list" | sed "s|^tolvan16-$version/||" | sort >"$work/archive.list"
grep -qx CMakeLists.txt "$work/archive.list" || fail "the archive has no CMakeLists.txt"

if [ $in_git = 1 ]; then
    for p in "${probes[@]}"; do
        grep -qxF "${p#"$top"/}" "$work/archive.list" && fail "the archive holds the ignored ${p#"$top"/}"
    done
    # Tracked files still in the tree (one deleted but not yet committed is
    # not expected in the archive).
    (cd "$top" && git ls-files -z | xargs -0 -r sh -c 'for f; do [ -e "$f" ] && echo "$f"; done' sh | sort) \
        >"$work/tracked.list"
    missing=$(comm -23 "$work/tracked.list" "$work/archive.list")
    [ -z "$missing" ] || fail "the archive lacks tracked files: $(echo "$missing" | head -5 | tr '\n' ' ')"
    (cd "$top" && git ls-files --others --ignored --exclude-standard | sort) >"$work/ignored.list"
    junk=$(comm -12 "$work/ignored.list" "$work/archive.list")
    [ -z "$junk" ] || fail "the archive holds files git ignores: $(echo "$junk" | head -5 | tr '\n' ' ')"
    extra=$(comm -13 "$work/tracked.list" "$work/archive.list")
    [ -z "$extra" ] || echo "note: the archive holds files git does not track yet: $(echo "$extra" | tr '\n' ' ')"
else
    echo "note: no git repository at $top: the archive is not compared with git's list"
fi

if [ "$full" = --build ]; then
    mkdir -p "$work/unpacked" && tar xzf "$archive" -C "$work/unpacked" || fail "cannot unpack"
    src=$work/unpacked/tolvan16-$version
    # A PATH without git: every program but git, through links.
    mkdir -p "$work/nogit"
    for d in ${PATH//:/ }; do
        for p in "$d"/*; do
            n=${p##*/}
            [ "$n" = git ] || [ -e "$work/nogit/$n" ] || ln -s "$p" "$work/nogit/$n" 2>/dev/null
        done
    done
    (cd "$src" && PATH=$work/nogit && cmake --preset default -DTOLVAN_TESTS=ON >"$work/configure.log" 2>&1 &&
        cmake --build --preset default -j "$(n=$(nproc); echo $((n < 8 ? n : 8)))" >"$work/build.log" 2>&1 &&
        ctest --preset default -j "$(n=$(nproc); echo $((n < 8 ? n : 8)))" >"$work/ctest.log" 2>&1) ||
        fail "the unpacked archive does not build or test (see $work/*.log): $(tail -3 "$work/ctest.log" 2>/dev/null)"
    echo "source: the unpacked archive builds and its tests pass without git"
fi
echo "source: all checks passed"

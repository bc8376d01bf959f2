#!/usr/bin/env bash
# The command-line tool as a user runs it: the command line, outputs that
# are never half-written or lost, bad inputs, batches, interrupts, demo and
# about.  Usage: tool_test.sh TOOL WORKDIR
set -u
tool=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
# No temporary file of an output may survive anything.
no_leftovers() { local l; l=$(find . -name '.*.tmp-*' | head -3); [ -z "$l" ] || fail "$1: temporary files left: $l"; }
# status CMD...: runs the tool, keeps its standard error in err.txt, prints its status.
status() { "$tool" "$@" >out.txt 2>err.txt; echo $?; }

# ---- the command line ------------------------------------------------------
[ "$(status --help)" = 0 ] && grep -q "write" out.txt && grep -q "Exit status: 0 success, 1" out.txt ||
    fail "--help does not list the commands and the exit statuses"
for c in write decode info demo about; do
    [ "$(status "$c" --help)" = 0 ] && grep -q "Examples:" out.txt || fail "$c --help has no examples"
done
[ "$(status --version)" = 0 ] && grep -q "^tolvan16 [0-9]" out.txt && grep -q "^driver: .*Ver" out.txt ||
    fail "--version does not give the tool's and the driver's versions: $(cat out.txt err.txt)"
[ "$(status)" = 2 ] || fail "no command is not a usage error"
[ "$(status frobnicate)" = 2 ] || fail "an unknown command is not a usage error"
[ "$(status write a.png)" = 2 ] || fail "write with one file is not a usage error"
[ "$(status write a.png b.png c.pcx)" = 2 ] || fail "several inputs without -o are not a usage error"
[ "$(status write --dpi 0 a.png b.pcx)" = 2 ] || fail "--dpi 0 is not a usage error"
[ "$(status write --dither fancy a.png b.pcx)" = 2 ] || fail "an unknown --dither is not a usage error"
[ "$(status write --background pink a.png b.pcx)" = 2 ] || fail "an unknown --background is not a usage error"
[ "$(status --driver /nonexistent/libx.so about)" = 1 ] && grep -q "cannot load the driver" err.txt ||
    fail "a missing --driver is not an error naming the driver"

# ---- a good page, and outputs that are kept ----------------------------------
printf 'P3\n5 3\n255\n255 0 0  0 255 0  0 0 255  255 255 255  0 0 0\n' >small.ppm
printf '0 0 0 1 1 1 2 2 2 3 3 3 4 4 4\n9 9 9 8 8 8 7 7 7 6 6 6 5 5 5\n' >>small.ppm
[ "$(status write small.ppm small.pcx)" = 0 ] || fail "a 5 x 3 plain PPM is not written: $(cat err.txt)"
pcxtoppm small.pcx 2>/dev/null | pnmtoplainpnm 2>/dev/null | tr -s ' \n' ' ' >back.txt
grep -q "^P3 5 3 255 255 0 0 0 255 0 0 0 255 255 255 255 0 0 0 0 0 0 1 1 1" back.txt ||
    fail "pcxtoppm does not read the page back as the image: $(head -c 80 back.txt)"
echo precious >kept.pcx
[ "$(status write small.ppm kept.pcx)" = 1 ] && grep -q "kept.pcx: exists; it is kept" err.txt ||
    fail "an existing output was not refused with its name: $(cat err.txt)"
[ "$(cat kept.pcx)" = precious ] || fail "the existing output changed without --force"
[ "$(status write --force small.ppm kept.pcx)" = 0 ] && cmp -s kept.pcx small.pcx || fail "--force did not replace the output"
"$tool" write small.ppm - >stdout.pcx 2>err.txt && cmp -s stdout.pcx small.pcx || fail "write IN - does not give the page"
no_leftovers "good pages"

# ---- bad inputs and outputs: one line naming the file, status 1, nothing left --
echo precious >victim.pcx
mkdir adir
: >empty.png
printf 'hello, world\n' >text.txt
python3 - <<'EOF'
import struct, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
sig = b"\x89PNG\r\n\x1a\n"
raw = b"".join(b"\0" + bytes(range(60)) * 1 for _ in range(20))
full = sig + chunk(b"IHDR", struct.pack(">IIBBBBB", 20, 20, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open("good.png", "wb").write(full)
open("trunc.png", "wb").write(full[:70])
# A header that claims far more pixels than the file holds (and than memory would).
huge = sig + chunk(b"IHDR", struct.pack(">IIBBBBB", 20000, 30000, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(b"\0" * 100)) + chunk(b"IEND", b"")
open("huge.png", "wb").write(huge)
wide = sig + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 2, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(b"\0" * 2 * 90001)) + chunk(b"IEND", b"")
open("wide.png", "wb").write(wide)
EOF
# A JPEG cut in its entropy-coded data.
pnmtojpeg <(ppmmake rgb:80/40/20 64 48) >photo.jpg 2>/dev/null
head -c 400 photo.jpg >trunc.jpg
# name | arguments | words the error must hold
while IFS='|' read -r name args words; do
    # shellcheck disable=SC2086
    st=$(status write $args)
    [ "$st" = 1 ] || fail "$name: status $st, want 1"
    [ "$(wc -l <err.txt)" = 1 ] || fail "$name: the error is not one line: $(cat err.txt)"
    grep -q -- "$words" err.txt || fail "$name: the error does not say '$words': $(cat err.txt)"
    [ "$(cat victim.pcx)" = precious ] || fail "$name: the existing output was destroyed"
    no_leftovers "$name"
done <<'EOF'
missing file|--force nothere.png victim.pcx|nothere.png: cannot open: No such file
a directory|--force adir victim.pcx|adir: is a directory
empty input|--force empty.png victim.pcx|empty.png: is empty
none of the formats|--force text.txt victim.pcx|text.txt: not an image this tool reads
truncated PNG|--force trunc.png victim.pcx|trunc.png: not a readable PNG
truncated JPEG|--force trunc.jpg victim.pcx|trunc.jpg: not a readable JPEG
more pixels than the file holds|--force huge.png victim.pcx|huge.png: the header claims 20000 x 30000 pixels
wider than the driver writes|--force wide.png victim.pcx|at most 21328 pixels wide
output folder missing|good.png nodir/x.pcx|nodir/x.pcx: cannot create a file in nodir
a full device|good.png /dev/full|/dev/full: cannot write: No space left on device
an unreadable palette|--palette nothere.gpl good.png x.pcx|nothere.gpl
EOF
[ -e x.pcx ] && fail "a page was written although its palette could not be read"
# Permissions mean nothing to root: those cases run as nobody when we are root.
as_user=()
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
    mkdir ro && cp good.png ro/ && cp good.png secret.png && chmod 555 ro && chmod 000 secret.png
    chmod 755 . 2>/dev/null
    "${as_user[@]}" "$tool" write ro/good.png ro/x.pcx 2>err.txt && fail "writing into a read-only folder succeeded"
    grep -q "ro/x.pcx: cannot create a file in ro: Permission denied" err.txt || fail "read-only folder: $(cat err.txt)"
    "${as_user[@]}" "$tool" write secret.png /dev/null 2>err.txt && fail "an unreadable file was read"
    grep -q "secret.png: cannot open: Permission denied" err.txt || fail "unreadable file: $(cat err.txt)"
    chmod 755 ro && chmod 644 secret.png
fi

# ---- batches -----------------------------------------------------------------
mkdir pages
status write -o pages good.png trunc.png small.ppm photo.jpg -j 3 >st.txt
[ "$(cat st.txt)" = 1 ] || fail "a batch with a bad input did not end with status 1"
for p in good small photo; do [ -s pages/$p.pcx ] || fail "the batch did not write pages/$p.pcx"; done
pcxtoppm pages/good.pcx >/dev/null 2>&1 || fail "the batch's page is not readable"
grep -q "trunc.png: not a readable PNG" err.txt && grep -q "1 of 4 inputs failed: trunc.png" err.txt ||
    fail "the batch does not name its failure: $(cat err.txt)"
[ -e pages/trunc.pcx ] && fail "the bad input left a page"
[ "$(status write -o pages good.png small.ppm)" = 1 ] || fail "a batch over existing pages did not fail"
[ "$(status write -o pages --force -v good.png small.ppm)" = 0 ] && grep -q "small.ppm: -> pages/small.pcx: 5 x 3" err.txt ||
    fail "--verbose does not name each file: $(cat err.txt)"
[ "$(status write -o nowhere good.png)" = 1 ] && grep -q "nowhere: no such folder" err.txt ||
    fail "a missing output folder is not named"
no_leftovers "batches"

# ---- a large page: streamed, and interrupted ----------------------------------
# 21,328 x 4,000 pixels of one colour, a raw PBM of 21 MB: 85 million
# pixels, as many bytes of indices and four times that of RGBA.  Writing it
# must need no more memory than a small page does, give or take 32 MB.
{ printf 'P4\n21328 4000\n'; head -c $((2666 * 4000)) /dev/zero; } >large.pbm
peak() { python3 -c 'import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL).returncode
print(r, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"; }
read -r st_small kb_small < <(peak "$tool" write small.ppm small2.pcx)
read -r st_large kb_large < <(peak "$tool" write large.pbm large2.pcx)
[ "$st_small$st_large" = 00 ] || fail "the small or the large page failed: $st_small $st_large"
[ $((kb_large - kb_small)) -lt 32768 ] || fail "the large page took $kb_large KB at its peak, the small one $kb_small KB"
[ "$(od -A n -t u2 -j 8 -N 4 large2.pcx | tr -s ' ')" = " 21327 3999" ] || fail "the large page's window is wrong"
# With job control on, a background job keeps SIGINT (the tool leaves a
# signal that was ignored when it started ignored, as under nohup).
set -m
echo precious >large.pcx
for sig in INT TERM; do
    "$tool" write --force large.pbm large.pcx 2>/dev/null &
    pid=$!
    for _ in $(seq 200); do [ -n "$(find . -name '.large.pcx.tmp-*')" ] && break; sleep 0.05; done
    [ -n "$(find . -name '.large.pcx.tmp-*')" ] || fail "SIG$sig: no temporary file appeared"
    kill -s "$sig" $pid
    wait $pid
    st=$?
    [ "$st" -gt 128 ] || fail "SIG$sig: the tool ended with $st, not by the signal"
    [ "$(cat large.pcx)" = precious ] || fail "SIG$sig: the existing page was lost"
    no_leftovers "SIG$sig"
done
set +m

# ---- demo and about --------------------------------------------------------------
[ "$(status demo card.pcx)" = 0 ] || fail "demo failed: $(cat err.txt)"
grep -q "Width *321" out.txt && grep -q "Height *241" out.txt || fail "demo does not show the header: $(cat out.txt)"
colours=$(pcxtoppm card.pcx 2>/dev/null | ppmhist -noheader 2>/dev/null | wc -l)
[ "$colours" -ge 8 ] && [ "$colours" -le 16 ] || fail "the demo page has $colours colours"
[ "$(status demo card.pcx)" = 1 ] || fail "demo replaced its page without --force"
[ "$(status about)" = 0 ] && grep -q "Ver" out.txt || fail "about does not show the box: $(cat out.txt err.txt)"
[ "$(status about --svg about.svg)" = 0 ] && grep -q "<svg" about.svg || fail "about --svg draws no picture"

if [ "$failed" -ne 0 ]; then
    echo "0 passed, $failed failed"
    exit 1
fi
echo "tool: all checks passed"

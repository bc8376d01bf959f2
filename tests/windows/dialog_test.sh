#!/bin/bash
# dialog_test.sh WINE_RUN PREFIX BIN MODE KEY EXPECTED RESULT [SHOT]
#
# Runs "win_dialog MODE" from BIN under Wine on the X display in DISPLAY,
# waits until the dialog is up, takes a picture of it (SHOT, a PNG cut to
# the dialog's frame, when given), presses KEY (an xdotool key name) and
# checks what the host read back: the caption and the controls' texts
# against the file EXPECTED, and the result line against RESULT.
set -uo pipefail
wine_run=$1 prefix=$2 bin=$3 mode=$4 key=$5 expected=$6 want=$7 shot=${8:-}

fail() {
    echo "FAILED: $*"
    [ -f "$out" ] && sed 's/^/  host: /' "$out"
    echo "0 passed, 1 failed"
    exit 1
}
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display (DISPLAY); tools/test-windows.sh starts Xvfb"; exit 1; }

out=$(mktemp)
trap 'kill "$pid" 2>/dev/null; rm -f "$out"' EXIT
(cd "$bin" && exec "$wine_run" --prefix "$prefix" ./win_dialog.exe "$mode") >"$out" 2>&1 &
pid=$!

for _ in $(seq 600); do
    grep -q '^ready$' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^ready$' "$out" || fail "the $mode dialog did not come up"
read -r x y w h < <(sed -n 's/^rect //p' "$out")

desktop=$(xdotool search --name "Wine desktop" | head -1)
[ -n "$desktop" ] || fail "no Wine desktop window on $DISPLAY"
xdotool windowfocus --sync "$desktop"
xdotool mousemove $((x + w / 2)) $((y + 8))
sleep 0.3  # the caption turns active
# The Wine desktop fills the screen from its top left corner, so the
# dialog's screen rectangle is its place in the picture.
if [ -n "$shot" ]; then
    import -window root png:- | convert - -crop "${w}x${h}+${x}+${y}" +repage "$shot" ||
        fail "no picture of the screen"
fi

xdotool key "$key"

for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "$key did not end the $mode dialog"
wait "$pid"

diff -u "$expected" <(grep -E '^(caption|item) ' "$out") >&2 || fail "the $mode dialog's texts"
have=$(sed -n 's/^result //p' "$out")
[ "$have" = "$want" ] || fail "$key ended the $mode dialog with $have, want $want"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# The command-line tool as a user runs it.  Usage: tool_test.sh TOOL WORKDIR
set -u
tool=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
fail() { echo "FAIL: $*"; exit 1; }

"$tool" --help | grep -q "usage: tolvan16" || fail "--help does not teach"
"$tool" --query | grep -q 'filter  "\*\.PCX"' || fail "--query does not show the filter"
"$tool" --frobnicate 2>/dev/null && fail "an unknown argument is accepted"
"$tool" --output 2>/dev/null && fail "--output without a path is accepted"

out=$("$tool") || fail "the default run failed"
echo "$out" | grep -q "wrote sample.pcx" || fail "the default run does not say where the page went: $out"
[ "$(stat -c %s sample.pcx)" -gt 128 ] || fail "sample.pcx is too small"
ls sample.pcx.* 2>/dev/null && fail "a temporary file was left behind"

# An existing file is kept unless --force.
echo "precious" > kept.pcx
"$tool" -o kept.pcx 2>err.txt && fail "an existing file was replaced without --force"
grep -q "kept" err.txt || fail "the refusal does not say the file is kept"
[ "$(cat kept.pcx)" = "precious" ] || fail "the existing file changed"
"$tool" -o kept.pcx --force >/dev/null || fail "--force did not replace the file"
cmp -s kept.pcx sample.pcx || fail "the forced page differs from the default one"

# Nothing is left behind when the page cannot be written.
"$tool" -o /nonexistent-dir/x.pcx 2>/dev/null && fail "writing into a missing folder succeeded"

# An independent reader takes the page, 49 x 33.
if command -v pcxtoppm >/dev/null; then
    pcxtoppm sample.pcx > sample.ppm 2>/dev/null || fail "pcxtoppm cannot read the page"
    head -c 20 sample.ppm | tr '\n' ' ' | grep -q "^P6 49 33 255" || fail "pcxtoppm reads another size"
fi
echo "tool: all checks passed"

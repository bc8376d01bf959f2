"""tests/install/page_host.c, compiled as it is for WebAssembly and run under
node, loads the driver linked into it by the name it gives (a shared
object's) and writes its 37 x 5 page; netpbm's pcxtoppm reads back the grey
ramp it drew: pixel (x, y) is colour (x + 3y) mod 16, grey level 17 times
that.

    check_page_host.py NODE PAGE_HOST.js PCXTOPPM WORKDIR
"""
import os
import subprocess
import sys

node, host, pcxtoppm, work = sys.argv[1:5]
page = os.path.join(work, "wasm_page_host.pcx")
if os.path.exists(page):
    os.remove(page)
subprocess.run([node, "--no-experimental-fetch", host, page], check=True)
ppm = subprocess.run([pcxtoppm, page], check=True, capture_output=True).stdout
header = b"P6\n37 5\n255\n"
assert ppm.startswith(header), ppm[:20]
pixels = ppm[len(header):]
want = bytes(v for y in range(5) for x in range(37) for v in [((x + 3 * y) % 16) * 17] * 3)
assert pixels == want, "the page's pixels are not the host's ramp"
print("page_host wrote its ramp, and pcxtoppm reads it")

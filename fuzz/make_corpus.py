#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is laid out as its target's header comment describes.  Run it
again after changing a layout; libFuzzer's own finds are added by hand
(named regress-*) and are left alone here.
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def h(text):
    return bytes.fromhex(text)


def w(*values):
    return b"".join(struct.pack("<H", v & 0xFFFF) for v in values)


def cuts(*pairs):
    return bytes([len(pairs) - 1]) + b"".join(bytes(p) for p in pairs)


def pcx_decode():
    return {
        "one-call": cuts((0xF5, 0xF0)) + h("05 C5 41 06 FF 00 07"),
        "small-pieces": cuts((3, 2), (1, 1), (0, 0), (7, 3)) + h("05 C5 41 06 FF 00 07"),
        "empty-runs": cuts((1, 2), (2, 1)) + h("C0 99 05 C1 FF C0 C0 00 C3 55 10 C2 C0 C0 C3"),
        "count-last": cuts((64, 1)) + h("FF 00 FF C0 FF FF 3F C5"),
        "long-runs": cuts((200, 5), (9, 0xF0)) + h("FF 41") * 40 + h("C1 C0 12 34 C3 77"),
        "nothing": cuts((5, 5)),
    }


def packbits_decode():
    return {
        "table": cuts((0xF0, 0xF0)) + h("00 41 FF 41 81 41 80 41 02 41 42 43 01 41 42 FE 43"),
        "pieces": cuts((3, 2), (129, 1), (0, 0)) + h("FE 41 01 42 43 80 44 7F") + bytes(range(128)),
        "cut-literal": cuts((10, 3)) + h("FE 43 05 41 42"),
        "cut-run": cuts((1, 1)) + h("00 41 81"),
        "coded-source": cuts((0xF1, 7)) + bytes(range(130)) + h("5A 5A 5A") + b"A" * 300,
        "nothing": cuts((0, 0)),
    }


def encoders():
    def geo(lines, segs, seg, unit, step, pack):
        return bytes([lines, segs]) + w(seg, unit, step, pack)

    return {
        "planes": geo(1, 4, 3, 3, 3, 0) + h("00 00 00 C0 C0 C1 FF FF FF 12 12 34"),
        "lines-gaps": geo(2, 2, 2, 3, 3, 0) + h("01 01 01 02 03 03 04 04 04 05 05 05"),
        "step-zero": geo(1, 2, 3, 3, 0, 0) + h("07 07 07"),
        "no-lines": geo(0, 4, 3, 3, 3, 0) + h("01 02 03"),
        "packbits-runs": geo(1, 1, 0, 0, 0, 300) + b"A" * 128 + b"B",
        "packbits-literals": geo(1, 1, 5, 5, 5, 0) + bytes(range(129)) + h("5A 5A 5A"),
        "long-source": geo(8, 8, 100, 100, 100, 65026) + bytes(range(256)) + b"\x41" * 200,
    }


def vector_paths():
    def coder(hold, lines, segs, seg, unit, step, align):
        return bytes([hold << 1, lines, segs]) + w(seg - 1, unit, step) + bytes([align])

    def splitter(hold, pixels, plane, align):
        return bytes([hold << 1 | 1]) + w(pixels - 1, plane - 1) + bytes([align])

    noise = bytes((i * 167 + 13) % 256 for i in range(509))
    return {
        "coder-planes": coder(0, 0, 3, 500, 500, 500, 3) + noise,
        "coder-runs": coder(5, 0, 3, 500, 500, 500, 0) + h("41 C5 FF 00 41 C0 12"),
        "coder-about-63": coder(0, 0, 0, 300, 300, 300, 17) + b"A" * 62 + b"B" + b"C" * 63 + b"\xD0" * 64 + b"E" * 65,
        "coder-high": coder(0, 1, 1, 97, 101, 97, 63) + bytes(range(0xC0, 0x100)) * 2,
        "coder-short": coder(1, 0, 0, 5, 5, 5, 1) + h("C0 C0 C1 41 41"),
        "coder-overlap": coder(2, 2, 2, 130, 40, 7, 9) + noise,
        "split-row": splitter(0, 4000, 500, 5) + noise,
        "split-short": splitter(0, 11, 3, 63) + h("00 01 02 03 04 05 06 07 F8 19 0A"),
        "split-too-many": splitter(3, 200, 7, 1) + noise,
        "split-wide": splitter(0, 21328, 2666, 0) + noise,
    }


def page(flags=0, x_min=0, width=20, height=3, rb_code=0, enable=1, host=64, seed=1,
         rules=(), steps=(), pixels=b""):
    out = bytes([flags]) + w(x_min, width - 1) + bytes([height]) + w(rb_code, enable - 1, 0x5A5A, host - 1)
    out += w(0, 0, 1, 4, 75, 75, 640, 480) + bytes([seed])
    out += bytes([len(rules)]) + b"".join(bytes([k, n]) + w(v) for k, n, v in rules)
    out += bytes([len(steps)]) + b"".join(bytes([op, c]) + w(a, b, d, e) for op, c, a, b, d, e in steps)
    return out + pixels


BAND = 0  # op: the next rows
EMPTY, RAW, LOOSE, HWORK, HEADER, FIELD, BEGIN, END, OFFSET = range(1, 10)


def pagewriter():
    stripes = bytes([0, 7, 15, 3, 12, 0, 9, 40, 5, 1])
    return {
        "worked-page": page(steps=[(BAND, 0, 1, 0, 0, 0)], pixels=stripes),
        "bands-anywhere": page(width=37, height=20, rb_code=30, steps=[
            (BAND, 0, 0, 1000, 0, 0), (EMPTY, 1, 5, 0, 0, 0), (OFFSET, 0, 3, 0, 7, 900),
            (BAND, 0, 15, 32760, 0, 0)], pixels=stripes),
        "widest": page(flags=1, width=21328, height=4, rb_code=21328, steps=[(BAND, 0, 1, 0, 0, 0)],
                       pixels=bytes([1, 200, 14, 3])),
        # Fault kinds: 0 + 5 * call (Any, _llseek, _lwrite, GlobalAlloc,
        # GlobalLock) fails the nth such call, 1 a short write, 2 and 3
        # allocations and writes above a size, 4 the nth call of any kind.
        "fail-any": page(width=100, height=10, rules=[(4, 6, 0)], steps=[(BAND, 0, 3, 0, 0, 0)],
                         pixels=stripes),
        "short-write": page(width=64, height=8, rules=[(1, 1, 17)], pixels=stripes),
        "small-block": page(width=4000, height=2, rules=[(2, 0, 8000)], pixels=stripes),
        "row-too-wide": page(width=21328, height=2, rules=[(2, 0, 10000)], pixels=stripes),
        "lock-fails": page(rules=[(20, 0, 0)], pixels=stripes),
        "seek-fails": page(rules=[(5, 1, 0)], pixels=stripes),
        "host-block": page(flags=4 | 8, host=30000, steps=[
            (HWORK, 1, 0, 0, 0, 0), (BAND, 0, 0, 0, 0, 0), (HEADER, 0, 0x7FFF, 0, 0, 0),
            (BAND, 0, 0, 0, 0, 0)], pixels=stripes),
        "tampered": page(flags=2, width=50, height=6, steps=[
            (HEADER, 2, 12, 0, 0, 0), (BAND, 0, 1, 0, 0, 0), (HWORK, 3, 0, 0, 0, 0),
            (RAW, 0, 0, 5, 200, 100), (LOOSE, 0, 0, 0, 7, 0), (FIELD, 2, 0, 0, 0, 0),
            (BEGIN, 0, 0, 0, 0, 0), (FIELD, 3, 0, 0, 0, 0), (BAND, 0, 0, 0, 0, 0), (END, 0, 0, 0, 0, 0)],
            pixels=stripes),
    }


def pcx_file():
    def header(bits, planes, width, height, bpl=None, encoding=1, version=5, palette=b""):
        bpl = bpl if bpl is not None else (width * bits + 7) // 8
        h = bytes([10, version, encoding, bits]) + w(0, 0, width - 1, height - 1, 75, 75)
        h += (palette + bytes(48))[:48] + bytes([0, planes]) + w(bpl, 1, 640, 480)
        return h + bytes(54)

    def rle(raw):
        out, i = b"", 0
        while i < len(raw):
            n = 1
            while i + n < len(raw) and raw[i + n] == raw[i] and n < 63:
                n += 1
            out += bytes([raw[i]]) if n == 1 and raw[i] < 0xC0 else bytes([0xC0 + n, raw[i]])
            i += n
        return out

    pal = bytes(range(0, 144, 3))
    end = bytes([12]) + bytes(range(256)) * 3
    stripes = bytes((x * 37) % 256 for x in range(240))
    ppm, pipe = b"\x01", b"\x02"  # option bytes
    return {
        "16-colours": b"\x00" + header(1, 4, 49, 3, palette=pal) + rle(stripes[:7 * 4 * 3]),
        "mono-ppm": ppm + header(1, 1, 13, 4, palette=pal) + rle(stripes[:8]),
        "packed-2": pipe + header(2, 1, 9, 2, palette=pal) + rle(stripes[:6]),
        "packed-4-stored": b"\x00" + header(4, 1, 5, 2, encoding=0, palette=pal) + stripes[:6],
        "planes-3-odd": b"\x00" + header(1, 3, 20, 2, bpl=3, palette=pal) + rle(stripes[:18]),
        "eight-bit": b"\x03" + header(8, 1, 10, 3) + rle(bytes(30)) + end,
        "rgb": b"\x00" + header(8, 3, 4, 2) + rle(stripes[:24]),
        "rgba": b"\x00" + header(8, 4, 4, 2) + rle(stripes[:32]),
        "runs-across-rows": b"\x00" + header(8, 1, 4, 3) + h("FF 07 C0 00") + end,
        "cut-in-a-run": b"\x00" + header(1, 1, 16, 4, palette=pal) + h("C5 55"),
        "count-last": b"\x00" + header(1, 1, 16, 4, palette=pal) + h("55 55 55 55 55 C3"),
        "thin-line": b"\x00" + header(1, 1, 16, 4, bpl=1) + rle(bytes(8)),
        "zero-line": b"\x00" + header(1, 1, 16, 4, bpl=0) + rle(bytes(8)),
        "huge-claim": b"\x00" + header(1, 1, 65535, 65535, bpl=8192) + bytes(72),
        "no-palette-mark": b"\x00" + header(8, 1, 4, 2) + rle(bytes(8)) + bytes(769),
        "not-pcx": b"\x00GIF89a" + bytes(130),
    }


def main():
    for target, seeds in [("pcx_decode", pcx_decode()), ("packbits_decode", packbits_decode()),
                          ("encoders", encoders()), ("pagewriter", pagewriter()),
                          ("vector_paths", vector_paths()), ("pcx_file", pcx_file())]:
        folder = os.path.join(ROOT, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

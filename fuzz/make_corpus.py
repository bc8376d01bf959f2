#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is laid out as its target's header comment describes.  The JPEG,
GIF, BMP, WebP and TIFF seeds are made with Pillow (Debian's python3-pil)
and ImageMagick's convert: run it with /usr/bin/python3.  Run it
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
        # Pieces of 3, 4 and 9 bytes: the refill at every kind of place.
        "pieces-of-3": b"\x04" + header(1, 4, 49, 3, palette=pal) + rle(stripes[:7 * 4 * 3]),
        "pieces-of-4-piped": b"\x0A" + header(8, 1, 4, 3) + h("FF 07 C0 00") + end,
        "pieces-of-9-runs": b"\x1C" + header(8, 3, 30, 4) + rle(bytes(90) + stripes[:150] + bytes(120)),
        "pieces-of-3-count-last": b"\x04" + header(1, 1, 16, 4, palette=pal) + h("55 55 55 55 55 C3"),
    }


# The image readers' targets: one byte of options (bits 0-2 the memory
# limit, 64 KiB << k; bit 3 lenient; bit 4 through a pipe), then the file.
LARGE, LENIENT, PIPE = 7, 8, 16


def read_pnm():
    pam = b"P7\nWIDTH 3\nHEIGHT 2\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
    return {
        "plain-pbm": bytes([LARGE]) + b"P1\n# a comment\n5 3\n10101\n0 1 0 1 0\n11111\n",
        "plain-pgm-16": bytes([LARGE]) + b"P2\n3 2\n1000\n0 500 1000\n1 2 3\n",
        "plain-ppm": bytes([PIPE | LARGE]) + b"P3\n2 1\n255\n255 0 0 0 0 255\n",
        "raw-pbm": bytes([LARGE]) + b"P4\n9 2#c\n" + h("AA 80 55 00"),
        "raw-pgm": bytes([LARGE]) + b"P5\n4 2\n255\n" + bytes(range(0, 256, 32)),
        "raw-pgm-comment": bytes([LARGE]) + b"P5\n2 2\n255# by a scanner\r" + b"ABCD",
        "raw-ppm-16": bytes([PIPE | LARGE]) + b"P6\n2 1\n65535\n" + bytes(range(12)),
        "pam-grey-alpha": bytes([LARGE]) + pam % (2, 255, b"GRAYSCALE_ALPHA") + bytes(range(12)),
        "pam-rgba-16": bytes([LARGE]) + pam % (4, 65535, b"RGB_ALPHA") + bytes(range(48)),
        "pam-escape": bytes([LARGE]) + pam % (1, 255, b"\x1b[31mRED") + bytes(6),
        "claims-too-much": bytes([LARGE]) + b"P6\n60000 60000\n255\n" + bytes(30),
        "above-maxval": bytes([LARGE]) + b"P2\n2 1\n7\n3 9\n",
    }


def png_file(width, height, depth, colour, rows, interlace=0, chunks=b""):
    """A PNG of the given raw filtered rows (each starting with its filter byte)."""
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunks + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def png_chunk(kind, data):
    import zlib
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def read_png():
    def rows(n, length, seed=3):
        return b"".join(bytes([k % 5]) + bytes((i * 29 + k * 7 + seed) % 256 for i in range(length))
                        for k in range(n))

    def adam7(width, height, bits):
        """The filtered rows of an interlaced image: each pass's, in turn."""
        out = b""
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                               (1, 0, 2, 2), (0, 1, 1, 2)):
            w, h = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
            if w > 0 and h > 0:
                out += rows(h, (w * bits + 7) // 8, seed=x0 + y0)
        return out

    plte = png_chunk(b"PLTE", bytes(range(0, 48)))
    trns = png_chunk(b"tRNS", bytes([0, 128, 255]))
    return {
        "grey-1": bytes([LARGE]) + png_file(13, 5, 1, 0, rows(5, 2)),
        "grey-2-interlaced": bytes([LARGE]) + png_file(9, 9, 2, 0, adam7(9, 9, 2), 1),
        "grey-16-key": bytes([LARGE]) + png_file(3, 2, 16, 0, rows(2, 6), 0, png_chunk(b"tRNS", h("00 07"))),
        "rgb-8-interlaced-key": bytes([LARGE]) + png_file(8, 8, 8, 2, adam7(8, 8, 24), 1,
                                                           png_chunk(b"tRNS", h("00 01 00 02 00 03"))),
        "rgb-16": bytes([PIPE | LARGE]) + png_file(2, 2, 16, 2, rows(2, 12)),
        "palette-4-trns-interlaced": bytes([LARGE]) + png_file(11, 7, 4, 3, adam7(11, 7, 4), 1, plte + trns),
        "palette-8": bytes([LARGE]) + png_file(4, 3, 8, 3, rows(3, 4), 0, plte),
        "grey-alpha-16-interlaced": bytes([LARGE]) + png_file(5, 5, 16, 4, adam7(5, 5, 32), 1),
        "grey-1-interlaced-wide": bytes([LARGE]) + png_file(70, 3, 1, 0, adam7(70, 3, 1), 1),
        "rgba-8": bytes([LARGE]) + png_file(3, 3, 8, 6, rows(3, 12)),
        "interlaced-over-limit": bytes([0]) + png_file(200, 200, 8, 6, bytes(200 * 801 + 7 * 200), 1),
        "claims-too-much": bytes([LARGE]) + png_file(30000, 30000, 8, 6, rows(2, 8)),
        "cut-short": bytes([LARGE]) + png_file(40, 40, 8, 2, rows(40, 120))[:300],
    }


def jpeg_file(size, mode, subsampling=0, quality=75, **save):
    from PIL import Image
    import io
    w, h = size
    pixels = bytes((x * 37 + y * 91 + c * 53) % 256 for y in range(h) for x in range(w) for c in range(3))
    im = Image.frombytes("RGB", size, pixels).convert(mode)
    out = io.BytesIO()
    im.save(out, "JPEG", quality=quality, **({"subsampling": subsampling} if mode == "RGB" else {}), **save)
    return out.getvalue()


def read_jpeg():
    base = jpeg_file((24, 16), "RGB")
    sof = base.index(b"\xff\xc0")
    huge = bytearray(base)
    struct.pack_into(">HH", huge, sof + 5, 16000, 16000)
    progressive = jpeg_file((20, 18), "RGB", 2, progressive=True)
    return {
        "baseline": bytes([LARGE]) + base,
        "grey-restarts": bytes([LARGE]) + jpeg_file((33, 9), "L", restart_marker_rows=1),
        "progressive-420": bytes([LARGE]) + progressive,
        "progressive-over-limit": bytes([0]) + jpeg_file((160, 120), "RGB", 0, progressive=True, quality=5),
        "cmyk": bytes([PIPE | LARGE]) + jpeg_file((8, 8), "CMYK"),
        "optimised-444": bytes([LARGE]) + jpeg_file((17, 11), "RGB", 0, optimize=True),
        "cut-with-end": bytes([LARGE]) + base[:len(base) * 2 // 3] + b"\xff\xd9",
        "cut-lenient": bytes([LENIENT | LARGE]) + progressive[:len(progressive) // 2] + b"\xff\xd9",
        "claims-16000": bytes([LARGE]) + bytes(huge),
    }


def picture(size, mode, seed=1):
    from PIL import Image
    w, h = size
    pixels = bytes((x * 37 + y * 91 + c * 53 + seed * 17) % 256 for y in range(h) for x in range(w) for c in range(4))
    return Image.frombytes("RGBA", size, pixels).convert(mode)


def flat(size):
    """A picture of one colour, a few bytes in any coding (to go past a small memory limit)."""
    from PIL import Image
    return Image.new("RGB", size, (40, 90, 200))


def pillow_file(im, kind, **save):
    import io
    out = io.BytesIO()
    im.save(out, kind, **save)
    return out.getvalue()


def magick_file(im, spec, *args):
    """im through ImageMagick's convert into spec ("BMP3:-", "TIFF:-")."""
    import subprocess
    png = pillow_file(im, "PNG")
    return subprocess.run(["convert", "png:-", *args, spec], input=png, stdout=subprocess.PIPE,
                          check=True).stdout


def frame(k):  # bits 5-6: picture k + 1 of a GIF or TIFF
    return k << 5


def read_gif():
    from PIL import Image
    pal = picture((19, 11), "RGB").quantize(16)
    frames = [picture((12, 8), "RGB", s).quantize(8) for s in range(3)]
    anim = pillow_file(frames[0], "GIF", save_all=True, append_images=frames[1:], duration=50, loop=0)
    rgba = picture((10, 6), "RGBA")
    return {
        "pillow-16": bytes([LARGE]) + pillow_file(pal, "GIF"),
        "pillow-interlaced": bytes([LARGE]) + pillow_file(pal, "GIF", interlace=True),
        "pillow-anim-frame-2": bytes([LARGE | frame(1)]) + anim,
        "pillow-anim-frame-3": bytes([LARGE | frame(2)]) + anim,
        "magick-transparent": bytes([LARGE]) + magick_file(rgba, "GIF:-"),
        "magick-interlaced-small-limit": bytes([0]) + magick_file(flat((300, 300)), "GIF:-", "-interlace", "GIF"),
        "cut": bytes([LARGE]) + pillow_file(pal, "GIF")[:60],
    }


def read_bmp():
    rgb = picture((13, 7), "RGB")
    pal = rgb.quantize(16)
    mono = rgb.convert("1")
    return {
        "pillow-1": bytes([LARGE]) + pillow_file(mono, "BMP"),
        "pillow-8": bytes([LARGE]) + pillow_file(rgb.quantize(200), "BMP"),
        "pillow-24": bytes([LARGE]) + pillow_file(rgb, "BMP"),
        "magick-4": bytes([LARGE]) + magick_file(pal, "BMP3:-", "-type", "Palette", "-colors", "16"),
        "magick-rle8": bytes([LARGE]) + magick_file(rgb.quantize(40), "BMP3:-", "-compress", "RLE"),
        "magick-rle4": bytes([LARGE]) + magick_file(pal, "BMP3:-", "-colors", "16", "-compress", "RLE"),
        "magick-32-alpha": bytes([LARGE]) + magick_file(picture((9, 5), "RGBA"), "BMP:-"),
        "magick-16-565": bytes([LARGE]) + magick_file(rgb, "BMP:-", "-define", "bmp:subtype=RGB565"),
        "magick-os2": bytes([LARGE]) + magick_file(pal, "BMP2:-"),
        "pipe": bytes([PIPE | LARGE]) + pillow_file(rgb, "BMP"),
    }


def read_webp():
    rgb = picture((21, 13), "RGB")
    return {
        "lossless": bytes([LARGE]) + pillow_file(rgb, "WEBP", lossless=True),
        "lossy": bytes([LARGE]) + pillow_file(rgb, "WEBP", quality=60),
        "alpha": bytes([LARGE]) + pillow_file(picture((8, 9), "RGBA"), "WEBP", quality=70),
        "small-limit": bytes([0]) + pillow_file(flat((300, 300)), "WEBP", lossless=True),
    }


def read_tiff():
    rgb = picture((17, 9), "RGB")
    frames = [picture((8, 6), "RGB", s) for s in range(3)]
    pages = pillow_file(frames[0], "TIFF", save_all=True, append_images=frames[1:])
    return {
        "pillow-rgb": bytes([LARGE]) + pillow_file(rgb, "TIFF"),
        "pillow-lzw-palette": bytes([LARGE]) + pillow_file(rgb.quantize(16), "TIFF", compression="tiff_lzw"),
        "pillow-cmyk": bytes([LARGE]) + pillow_file(rgb.convert("CMYK"), "TIFF"),
        "pillow-rgba-deflate": bytes([LARGE]) + pillow_file(picture((7, 5), "RGBA"), "TIFF",
                                                            compression="tiff_adobe_deflate"),
        "pillow-pages-2": bytes([LARGE | frame(1)]) + pages,
        "magick-tiled-16": bytes([LARGE]) + magick_file(rgb, "TIFF:-", "-depth", "16", "-define",
                                                        "tiff:tile-geometry=16x16"),
        "magick-planes-apart": bytes([LARGE]) + magick_file(rgb, "TIFF:-", "-interlace", "plane"),
        "magick-grey-4": bytes([LARGE]) + magick_file(rgb, "TIFF:-", "-colorspace", "Gray", "-depth", "4"),
        "magick-1-fax": bytes([LARGE]) + magick_file(rgb, "TIFF:-", "-monochrome", "-compress", "Group4"),
        "magick-jpeg": bytes([LARGE]) + magick_file(rgb, "TIFF:-", "-compress", "JPEG"),
        "magick-one-strip-small-limit": bytes([0]) + magick_file(flat((200, 200)), "TIFF:-", "-compress", "Zip",
                                                                 "-define", "tiff:rows-per-strip=200"),
    }


def main():
    for target, seeds in [("pcx_decode", pcx_decode()), ("packbits_decode", packbits_decode()),
                          ("encoders", encoders()), ("pagewriter", pagewriter()),
                          ("vector_paths", vector_paths()), ("pcx_file", pcx_file()),
                          ("read_pnm", read_pnm()), ("read_png", read_png()), ("read_jpeg", read_jpeg()),
                          ("read_gif", read_gif()), ("read_bmp", read_bmp()), ("read_webp", read_webp()),
                          ("read_tiff", read_tiff())]:
        folder = os.path.join(ROOT, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

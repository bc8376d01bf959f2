"""Decodes an image file with Pillow and writes its pixels as a binary PPM.

    readers.py IN OUT.ppm

The PPM carries Pillow's view of the file in a comment line,
"# format=PCX mode=P", then width, height, 255 and the RGB of every pixel,
rows top to bottom.  Exit status 3 when Pillow cannot be imported, 2 when
the file cannot be decoded.
"""
import sys

try:
    from PIL import Image
except ImportError as e:
    sys.stderr.write("Pillow is not available (%s): install the Debian package python3-pil\n" % e)
    sys.exit(3)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: readers.py IN OUT.ppm\n")
        return 1
    try:
        with Image.open(argv[1]) as im:
            im.load()
            fmt, mode = im.format, im.mode
            rgb = im.convert("RGB")
    except Exception as e:  # any decoding failure is the test's answer
        sys.stderr.write("Pillow cannot decode %s: %s\n" % (argv[1], e))
        return 2
    width, height = rgb.size
    with open(argv[2], "wb") as out:
        out.write(b"P6\n# format=%s mode=%s\n%d %d\n255\n" % (str(fmt).encode(), mode.encode(), width, height))
        out.write(rgb.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

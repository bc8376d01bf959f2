"""What save() is given, checked and handed to the module as it is.

An image's size, kind and sample type are checked before any of its pixels
are touched.  An array goes to the module where it lies (any strides, a
view or a broadcast array included): the engine reads it row by row,
rounds 16-bit samples to 8 bits as the tool's readers do,
(v * 255 + 32767) // 65535, and composites alpha over the background with
the tool's own routine.  A Pillow image is taken as an array of its own
samples, converted by Pillow only for the modes the engine does not read
(1 to 4 channels of 8 or 16 bits).  A two-dimensional array of integers is
palette indices, written as they are with the palette given.  Every check
here runs before anything is written.
"""
import numbers

import numpy as np

NAMED_PALETTES = ("auto", "vga", "ega", "cga0", "cga1", "grey", "mono")
DITHERS = ("default", "fs", "ordered", "none")
SIDE_LIMIT = 32767  # the header's resolution and screen fields


def _whole(value, low, high, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be a whole number, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} must be from {low} to {high}, not {value}")
    return int(value)


def colour(value, what):
    """(r, g, b) from "white", "black", "#rrggbb" or three whole numbers 0..255."""
    if isinstance(value, str):
        text = value.strip().lower()
        if text == "white":
            return (255, 255, 255)
        if text == "black":
            return (0, 0, 0)
        digits = text[1:] if text.startswith("#") else text
        if len(digits) == 6 and all(c in "0123456789abcdef" for c in digits):
            v = int(digits, 16)
            return (v >> 16, (v >> 8) & 255, v & 255)
        raise ValueError(f"{what} {value!r}: expects white, black, #rrggbb or (r, g, b)")
    try:
        parts = list(value)
    except TypeError:
        raise TypeError(f"{what} must be a name, #rrggbb or (r, g, b), not {type(value).__name__}") from None
    if len(parts) != 3:
        raise ValueError(f"{what} {value!r}: expects three channels, red, green and blue")
    return tuple(_whole(c, 0, 255, what) for c in parts)


def colours(value, most, what):
    """A sequence of 1 to `most` colours as red, green, blue bytes."""
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{what} must be a sequence of (r, g, b)")
    items = [colour(c, what) for c in value]
    if not 1 <= len(items) <= most:
        raise ValueError(f"{what} must hold 1 to {most} colours, not {len(items)}")
    return bytes(v for c in items for v in c)


def pair(value, low, high, what):
    """(x, y) from one number (both) or two, each from low to high."""
    if isinstance(value, numbers.Real) and not isinstance(value, bool):
        value = (value, value)
    try:
        x, y = value
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be a number or a pair of numbers") from None
    out = []
    for v in (x, y):
        if isinstance(v, bool) or not isinstance(v, numbers.Real):
            raise TypeError(f"{what} must be numbers, not {type(v).__name__}")
        if not low <= v <= high:
            raise ValueError(f"{what} must be from {low} to {high}, not {v}")
        out.append(float(v))
    return tuple(out)


def _array_kind(a):
    """Checks an array of pixels or indices without reading it: (width,
    height, indices)."""
    if a.ndim == 3 and a.shape[2] in (3, 4):
        if a.dtype not in (np.uint8, np.uint16):
            raise TypeError(f"an array of pixels must be of uint8 or uint16, not {a.dtype}")
        indices = False
    elif a.ndim == 2:
        if a.dtype == np.bool_ or not np.issubdtype(a.dtype, np.integer):
            raise TypeError(f"palette indices must be integers, not {a.dtype}")
        indices = True
    else:
        raise ValueError(f"an array of pixels must be H x W x 3 or 4, or H x W of indices, not {a.shape}")
    return a.shape[1], a.shape[0], indices


# The widest or highest picture save() resamples to a page (the engine's
# sizes are 32-bit; its resampler holds a few rows of the picture).
SOURCE_LIMIT = 1 << 30


def size_of(obj):
    """(width, height, indices) of a Pillow image or an array, checked
    before any pixel is read or converted."""
    if isinstance(obj, np.ndarray):
        width, height, indices = _array_kind(obj)
    elif _is_pillow_image(obj):
        width, height = obj.size
        indices = False
    else:
        raise TypeError(f"save() takes a Pillow image or a numpy array, not {type(obj).__name__}")
    if width == 0 or height == 0:
        raise ValueError(f"an image of no pixels ({width} x {height})")
    return width, height, indices


def own_palette(obj, colors):
    """A Pillow palette image's own palette, as a list of (r, g, b), when it
    has at most `colors` entries, no transparency and no index past them
    (its indices are then
    the page's: index k of the image is index k of the page); else None."""
    if not _is_pillow_image(obj) or obj.mode != "P" or "transparency" in obj.info:
        return None
    flat = obj.getpalette("RGB") or []
    n = len(flat) // 3
    if not 1 <= n <= colors or int(np.asarray(obj).max()) >= n:  # an index past it: reduced as colours
        return None
    return [tuple(flat[3 * k:3 * k + 3]) for k in range(n)]


def _is_pillow_image(obj):
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(obj, Image.Image)


def _native(a):
    """The samples in the machine's byte order (a copy only where they are not)."""
    return a if a.dtype.isnative else a.astype(a.dtype.newbyteorder("="))


def _channels(a):
    """H x W x C of a 2-D array of grey samples (a view)."""
    return a[..., None] if a.ndim == 2 else a


def _from_pillow(im):
    im.load()
    mode = im.mode
    if mode.startswith("I;16"):
        return _channels(_native(np.asarray(im)).astype(np.uint16, copy=False))
    if mode == "I":
        return _channels(np.clip(np.asarray(im), 0, 65535).astype(np.uint16))
    if mode == "F":
        im = im.convert("L")
        mode = "L"
    if mode == "La":  # Pillow takes it to RGBA only through LA
        im = im.convert("LA")
        mode = "LA"
    if mode in ("L", "LA", "RGB", "RGBA") and "transparency" not in im.info:
        return _channels(np.asarray(im))
    if mode in ("PA", "RGBa") or "transparency" in im.info:
        return np.asarray(im.convert("RGBA"))
    try:  # LAB through Pillow's sRGB profile
        return np.asarray(im.convert("RGB"))
    except ValueError as e:
        raise ValueError(f"a Pillow image of mode {mode}: {e}") from None


def pixels(obj, palette):
    """What the module takes, once size_of(obj) has passed: H x W x C of
    uint8 or uint16 (C: 1 to 4), or H x W of integer indices."""
    if isinstance(obj, np.ndarray):
        if obj.ndim == 2:
            if palette is None or isinstance(palette, str):
                raise ValueError("a two-dimensional array is palette indices: give palette=[(r, g, b), ...]")
            return obj
        return _native(obj)
    return _from_pillow(obj)


def checked_indices(rows, count):
    low, high = int(rows.min()), int(rows.max())
    if low < 0 or high >= count:
        raise ValueError(f"an index of {high if high >= count else low} is outside the palette of {count}")
    return np.ascontiguousarray(rows, dtype=np.uint8)

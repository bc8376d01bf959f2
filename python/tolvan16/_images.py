"""What save() is given, turned into the rows the module writes.

An image becomes rows of 8-bit RGB as the tool reads a file of the same
pixels: a 16-bit sample is rounded to 8 bits, (v * 255 + 32767) // 65535;
transparency is composited over the background per channel,
(p * a + bg * (255 - a) + 127) // 255.  A two-dimensional array of integers
is palette indices, written as they are with the palette given.  Every
check here runs before anything is written.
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


def to_8_bits(a):
    """uint16 samples rounded to 8 bits as the tool's readers round them."""
    return ((a.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)


def composite(rgba, background):
    """H x W x 4 uint8 over the background: H x W x 3 uint8."""
    a = rgba[..., 3:4].astype(np.uint32)
    bg = np.array(background, dtype=np.uint32)
    return ((rgba[..., :3].astype(np.uint32) * a + bg * (255 - a) + 127) // 255).astype(np.uint8)


def _from_array(a, background):
    if a.dtype == np.uint16:
        a = to_8_bits(a)
    elif a.dtype != np.uint8:
        raise TypeError(f"an array of pixels must be of uint8 or uint16, not {a.dtype}")
    return composite(a, background) if a.shape[2] == 4 else a


def _grey16(a):
    g = to_8_bits(a)
    return np.repeat(g[..., None], 3, axis=2)


def _from_pillow(im, background):
    im.load()
    mode = im.mode
    if mode.startswith("I;16"):
        return _grey16(np.asarray(im).astype(np.uint16))
    if mode == "I":
        return _grey16(np.clip(np.asarray(im), 0, 65535))
    if mode == "F":
        im = im.convert("L")
        mode = "L"
    if mode == "La":  # Pillow takes it to RGBA only through LA
        im = im.convert("LA")
    if mode in ("RGBA", "LA", "PA", "RGBa", "La") or "transparency" in im.info:
        return composite(np.asarray(im.convert("RGBA")), background)
    try:  # LAB through Pillow's sRGB profile
        return np.asarray(im.convert("RGB"))
    except ValueError as e:
        raise ValueError(f"a Pillow image of mode {mode}: {e}") from None


def pixels(obj, palette, background):
    """(rows, indices): H x W x 3 uint8 RGB, or H x W uint8 indices."""
    try:
        from PIL import Image

        is_image = isinstance(obj, Image.Image)
    except ImportError:
        is_image = False
    if is_image:
        rows = _from_pillow(obj, background)
        indices = False
    elif isinstance(obj, np.ndarray):
        if obj.ndim == 3 and obj.shape[2] in (3, 4):
            rows, indices = _from_array(obj, background), False
        elif obj.ndim == 2:
            if palette is None or isinstance(palette, str):
                raise ValueError("a two-dimensional array is palette indices: give palette=[(r, g, b), ...]")
            if obj.dtype == np.bool_ or not np.issubdtype(obj.dtype, np.integer):
                raise TypeError(f"palette indices must be integers, not {obj.dtype}")
            rows, indices = obj, True
        else:
            raise ValueError(f"an array of pixels must be H x W x 3 or 4, or H x W of indices, not {obj.shape}")
    else:
        raise TypeError(f"save() takes a Pillow image or a numpy array, not {type(obj).__name__}")
    if rows.shape[0] == 0 or rows.shape[1] == 0:
        raise ValueError(f"an image of no pixels ({rows.shape[1]} x {rows.shape[0]})")
    return rows, indices


def checked_indices(rows, count):
    low, high = int(rows.min()), int(rows.max())
    if low < 0 or high >= count:
        raise ValueError(f"an index of {high if high >= count else low} is outside the palette of {count}")
    return np.ascontiguousarray(rows, dtype=np.uint8)

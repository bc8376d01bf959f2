"""Pictures and the tool's sample rules, for the package's tests."""
import numpy as np


def composite(rgba, bg=(255, 255, 255)):
    """The tool's compositing, channel by channel, as plain integers."""
    out = np.empty(rgba.shape[:2] + (3,), dtype=np.uint8)
    for y, row in enumerate(rgba.astype(int)):
        for x, (r, g, b, a) in enumerate(row):
            out[y, x] = [(p * a + q * (255 - a) + 127) // 255 for p, q in zip((r, g, b), bg)]
    return out


def round16(a):
    """The tool's 16-bit samples at 8 bits."""
    return ((a.astype(np.int64) * 255 + 32767) // 65535).astype(np.uint8)


def few_colours(width=13, height=7, alpha=False):
    """An asymmetric picture of 5 colours (and with alpha, 3 levels of it):
    at most 15 distinct pixels, so a page keeps them exactly."""
    colours = np.array([[200, 30, 10], [10, 180, 40], [20, 40, 220], [250, 250, 240], [5, 5, 5]], np.uint8)
    y, x = np.mgrid[0:height, 0:width]
    rgb = colours[(x * 3 + y * 2 + (x * y) % 3) % 5]
    if not alpha:
        return rgb
    a = np.array([255, 128, 0], np.uint8)[(x + 2 * y) % 3]
    return np.dstack([rgb, a])


def many_colours(width=61, height=23):
    """A gradient with noise: far more than 16 colours."""
    y, x = np.mgrid[0:height, 0:width]
    noise = np.random.default_rng(7).integers(0, 40, (height, width, 3))
    rgb = np.dstack([x * 255 // (width - 1), y * 255 // (height - 1), (x + y) * 127 // (width + height)])
    return np.clip(rgb + noise, 0, 255).astype(np.uint8)


def page_rgb(read_page, path, shape):
    """The page at path as an H x W x 3 array, read by pcxtoppm and Pillow."""
    return np.array(read_page(path), np.uint8).reshape(shape[0], shape[1], 3)

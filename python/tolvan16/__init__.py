"""tolvan16: 16-colour, four-plane PCX pages from Pillow images and numpy arrays.

    import tolvan16
    tolvan16.save(image, "page.pcx")            # any Pillow image, or an array
    tolvan16.save_all(images, "pages.dcx")      # several pages in one DCX file
    tolvan16.convert("photo.jpg", "page.pcx")   # a file, as `tolvan16 write`
    page = tolvan16.open("page.pcx")            # a Pillow image, mode "P"
    fields = tolvan16.read_header("page.pcx")   # as `tolvan16 info --json`

Pages are written by the driver (libtolvan16.so beside this package, or
the file TOLVAN16_DRIVER names), loaded through the platform's
LoadLibrary as any host loads it; colours are reduced by the project's
colour library, so that an image and the tool's options give the page the
tool writes.  Importing the package also makes Pillow's PCX saving write
through the driver when asked for bits=4 (img.save("x.pcx", bits=4)), and
gives Pillow DCX saving (img.save("x.dcx", save_all=True, bits=4)); every
other PCX save stays Pillow's own (register() does it, and may be called
again at any time).

convert() reads picture files with the engine's readers, which need the
image libraries (libspng, libjpeg); they are loaded only when it is first
called, so that everything else works without them.
"""
import builtins
import collections
import errno
import os
import shutil
import stat
import tempfile

import numpy as np

from . import _images
from . import _tolvan16
from ._version import __version__

__all__ = ["save", "save_all", "convert", "open", "read_header", "register", "Error", "SaveResult", "MAX_WIDTH", "MAX_ROWS",
           "__version__"]

MAX_WIDTH = _tolvan16.MAX_WIDTH  # pixels across a page
MAX_ROWS = _tolvan16.MAX_ROWS


class Error(Exception):
    """The driver failed (number: its error number, 20001 to 20007), or a
    page could not be read or made (number None); message says why."""

    def __init__(self, number, message):
        super().__init__(number, message)
        self.number = number
        self.message = message

    def __str__(self):
        return self.message if self.number is None else f"{self.message} (driver error {self.number})"


_tolvan16.set_error_type(Error)
_here = os.path.dirname(os.path.abspath(__file__))
_DRIVER = os.environ.get("TOLVAN16_DRIVER") or next(
    (p for p in (os.path.join(_here, n) for n in ("libtolvan16.so", "libtolvan16.so.1")) if os.path.exists(p)),
    os.path.join(_here, "libtolvan16.so"))
_tolvan16.set_driver(_DRIVER)


def _read_umask():
    """The process's umask, read once at import without changing it where
    the system tells it (Linux's /proc/self/status); elsewhere set and put
    back once, here, before any thread of the caller's can be making files
    through the package.  save() never changes it."""
    try:
        with builtins.open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


_UMASK = _read_umask()

SaveResult = collections.namedtuple("SaveResult", "method dither palette")
SaveResult.__doc__ = """What save() wrote: how the palette was found ("exact", "chosen", "fixed",
"best of a palette"), the dither that ran ("diffusion", "ordered", "none")
and the page's colours, a list of (r, g, b)."""


def _is_path(fp):
    return isinstance(fp, (str, bytes, os.PathLike))


def _check_writable(fp):
    if _is_path(fp):
        return
    if not hasattr(fp, "write"):
        raise TypeError(f"fp must be a path or a writable binary file, not {type(fp).__name__}")
    if getattr(fp, "closed", False):
        raise ValueError("fp is a closed file")
    writable = getattr(fp, "writable", None)
    if writable is not None and not writable():
        raise ValueError("fp is not open for writing")
    if isinstance(getattr(fp, "mode", "b"), str) and "b" not in getattr(fp, "mode", "b"):
        raise TypeError("fp must be opened in binary mode")

TARGETS = {name: t["about"] for name, t in _tolvan16.TARGETS.items()}  # name: what it sets
FITS = tuple(_tolvan16.FITS)


def _fit(size, fit, pixel_aspect, target, origin, palette, colors, screen, dpi):
    """The fit keywords of save() and convert() resolved as the tool's
    options are: a target's parts first, every keyword given (not None) over
    its part.  Returns (palette, colors, screen, dpi, palette_bits, the
    module's fit arguments as a dict)."""
    bits = 8
    if target is not None:
        if not isinstance(target, str) or target.lower() not in _tolvan16.TARGETS:
            raise ValueError(f"target must be one of {', '.join(_tolvan16.TARGETS)}, not {target!r}")
        t = _tolvan16.TARGETS[target.lower()]
        size = t["size"] if size is None else size
        pixel_aspect = t["pixel_aspect"] if pixel_aspect is None else pixel_aspect
        if palette is None:
            palette, bits = t["palette"], t["palette_bits"]
        colors = t["colors"] if colors is None else colors
        screen = t["screen"] if screen is None else screen
        dpi = t["dpi"] if dpi is None else dpi
    w = h = 0
    if size is not None:
        try:
            w, h = size
        except (TypeError, ValueError):
            raise TypeError("size must be a pair (w, h), either of them None to keep the proportions") from None
        if w is None and h is None:
            raise ValueError("size must give at least one side")
        w = 0 if w is None else _images._whole(w, 1, 32768, "size")
        h = 0 if h is None else _images._whole(h, 1, 32768, "size")
    if fit is None:
        fit = "contain"
    elif not isinstance(fit, str) or fit not in _tolvan16.FITS:
        raise ValueError(f"fit must be one of {', '.join(_tolvan16.FITS)}, not {fit!r}")
    elif not (w and h):
        raise ValueError("fit needs a size of both sides (w, h)")
    pw, ph = (1.0, 1.0) if pixel_aspect is None else _images.pair(pixel_aspect, 1e-9, float("inf"), "pixel_aspect")
    if pw / ph > 16 or ph / pw > 16:
        raise ValueError("pixel_aspect must be at most 16 times wider than high, or higher than wide")
    ox, oy = (0, 0) if origin is None else (
        _images._whole(v, -32768, 32767, "origin") for v in _pair_of(origin, "origin"))
    colors = 16 if colors is None else colors
    return palette, colors, screen, dpi, bits, dict(fit_w=w, fit_h=h, fit_mode=_tolvan16.FITS[fit], pixel_w=pw,
                                                    pixel_h=ph, origin_x=ox, origin_y=oy, palette_bits=bits)


def _colour_args(colors, dither, dither_strength, background):
    """save()'s and convert()'s colour keywords checked as the tool checks
    its options: (colors, dither_strength, the background's (r, g, b))."""
    colors = _images._whole(colors, 2, 16, "colors")
    if not isinstance(dither, str) or dither not in _images.DITHERS:
        raise ValueError(f"dither must be one of {', '.join(_images.DITHERS)}, not {dither!r}")
    strength = _images._whole(dither_strength, 0, 100, "dither_strength")
    return colors, strength, _images.colour(background, "background")


def _palette_arg(palette):
    """save()'s and save_all()'s palette= as the module takes it: (fixed
    colours as bytes, the palette's kind); None is the automatic palette."""
    if palette is None:
        return b"", _tolvan16.PALETTES["auto"]
    if isinstance(palette, str):
        if palette not in _images.NAMED_PALETTES:
            raise ValueError(f"palette must be one of {', '.join(_images.NAMED_PALETTES)} or colours, "
                             f"not {palette!r}")
        return b"", _tolvan16.PALETTES[palette]
    return _images.colours(palette, _tolvan16.MAX_FIXED, "palette"), _tolvan16.PALETTES["fixed"]


def save(obj, fp, *, colors=None, palette=None, dither="default", dpi=None, screen=None, background="white",
         dither_strength=100, size=None, fit=None, pixel_aspect=None, target=None, origin=None):
    """Writes obj as a 16-colour, four-plane PCX page to fp.

    obj: a Pillow image of any mode, or a numpy array H x W x 3 or 4 of
    uint8 or uint16 (16-bit samples rounded to 8 bits), or H x W of palette
    indices with palette the page's colours.  Transparency is composited
    over background ("white", "black", "#rrggbb" or (r, g, b)).
    fp: a path (str, bytes or os.PathLike), written whole or not at all,
    through a temporary file beside it; or a writable binary file object.
    colors: the most colours on the page, 2 to 16.  An image of at most that
    many keeps exactly them; more are reduced by the colour library.  A
    palette image (mode "P", no transparency) of at most that many palette
    entries keeps its palette as it is and each pixel's index.
    palette: None (chosen for the image); "vga", "ega", "cga0", "cga1",
    "grey", "mono"; or a sequence of 1 to 256 (r, g, b), a fixed palette (of
    more than `colors` entries, the best of them).
    dither: "default", "fs" (Floyd-Steinberg), "ordered" or "none".
    dither_strength: 0 to 100 (the tool's --dither-strength): how much of
    its error a pixel passes on, or how far the ordered dither mixes; 100
    all of it, 0 no dither.
    dpi: the header's resolution, x or (x, y); None for the image's own
    (Pillow's info["dpi"]), else 75.  screen: (w, h), None for 640 x 480.

    The keywords of the tool's options of the same names (an image, not
    indices): size: (w, h), either None to keep the proportions; the image
    is resampled in linear light before its colours are chosen.  fit:
    "contain" (the default: padded with background), "cover" (the middle,
    cropped) or "stretch", with a size of both sides.  pixel_aspect:
    (w, h) of the page's pixels, e.g. (35, 48) for EGA's tall ones.
    target: a name of TARGETS ("ega", "vga", "vga-standard", "cga",
    "tandy", "pc98"), which sets size, pixel_aspect, palette, colors,
    screen and dpi; any of those given as well overrides its part.
    origin: (x, y), the header's window origin.  colors: None is 16, or
    the target's.

    Raises TypeError or ValueError for a bad argument before anything is
    written, and Error when the driver fails.  Returns a SaveResult.
    """
    palette, colors, screen, dpi, bits, fitting = _fit(size, fit, pixel_aspect, target, origin, palette, colors,
                                                        screen, dpi)
    colors, strength, bg = _colour_args(colors, dither, dither_strength, background)
    width, height, indices = _images.size_of(obj)
    resampled = bool(fitting["fit_w"] or fitting["fit_h"] or fitting["pixel_w"] != fitting["pixel_h"])
    if indices and resampled:
        raise ValueError("palette indices are not resampled: give the image's colours to fit it to a size")
    # A picture resampled to its page may be larger than a page: the page's
    # own size is checked once it is known.
    limit_w, limit_h = (_images.SOURCE_LIMIT, _images.SOURCE_LIMIT) if resampled else (MAX_WIDTH, MAX_ROWS)
    if width > limit_w:
        raise ValueError(f"the image is {width} pixels wide; a page is at most {MAX_WIDTH}" +
                         ("" if not resampled else f", and a picture resampled to one at most {limit_w}"))
    if height > limit_h:
        raise ValueError(f"the image is {height} rows high; a page has at most {MAX_ROWS}" +
                         ("" if not resampled else f", and a picture resampled to one at most {limit_h}"))

    # A palette image of at most `colors` entries keeps them and its indices.
    own_palette = _images.own_palette(obj, colors) if not indices and palette is None else None
    if own_palette is not None:
        indices, palette = True, own_palette
    fixed = b""
    kind = _tolvan16.PALETTES["auto"]
    if indices:
        if palette is None or isinstance(palette, str):
            raise ValueError("a two-dimensional array is palette indices: give palette=[(r, g, b), ...]")
        fixed = _images.colours(palette, colors, "the indices' palette")
    else:
        fixed, kind = _palette_arg(palette)
    own_dpi = dpi is None
    if own_dpi:
        own = getattr(obj, "info", {}).get("dpi") if not isinstance(obj, np.ndarray) else None
        dpi_x, dpi_y = _images.pair(own, 0, float("inf"), "the image's dpi") if own else (0, 0)
    else:
        dpi_x, dpi_y = _images.pair(dpi, 1, _images.SIDE_LIMIT, "dpi")
    screen_w, screen_h = (640, 480) if screen is None else (
        _images._whole(v, 1, _images.SIDE_LIMIT, "screen") for v in _pair_of(screen))
    _check_writable(fp)
    out_path = _target(fp) if _is_path(fp) else None

    rows = np.asarray(obj) if own_palette is not None else _images.pixels(obj, palette)
    if indices:
        rows = _images.checked_indices(rows, len(fixed) // 3)

    def write(fd):
        return _tolvan16.write_page(fd, rows, indices, bg, colors, kind, fixed, _tolvan16.DITHERS[dither],
                                    dpi_x, dpi_y, screen_w, screen_h, strength, own_dpi=own_dpi, **fitting)

    if out_path is not None:
        result = _write_whole(out_path, write)
    else:
        with tempfile.TemporaryFile() as tmp:
            result = write(tmp.fileno())
            tmp.seek(0)
            shutil.copyfileobj(tmp, fp)
    return SaveResult(*result)


def _target(fp):
    """The path save() writes, checked before any work: not empty, not a
    folder, in a folder that exists."""
    path = os.fsdecode(fp)
    if not path:
        raise ValueError("the target is an empty path")
    if os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, "the target is a folder", path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise FileNotFoundError(errno.ENOENT, "no such folder for the target", path)
    return path


def _pair_of(screen, what="screen"):
    try:
        w, h = screen
    except (TypeError, ValueError):
        raise TypeError(f"{what} must be a pair") from None
    return w, h


def _write_whole(path, write):
    """write(fd) into a temporary file beside path, renamed over it when
    whole; the page gets the mode a new file gets (0666 less the umask
    read at import)."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".tmp-", dir=folder)
    except OSError as e:  # the folder went, or is not writable: say so of the target
        raise type(e)(e.errno, e.strerror, path) from None
    try:
        result = write(fd)
        os.fchmod(fd, (stat.S_IRUSR | stat.S_IWUSR | stat.S_IRGRP | stat.S_IWGRP | stat.S_IROTH | stat.S_IWOTH)
                  & ~_UMASK)
        os.close(fd)
        fd = -1
        os.replace(tmp, path)
        return result
    except BaseException:
        if fd >= 0:
            os.close(fd)
        os.unlink(tmp)
        raise


def _source(fp):
    if _is_path(fp):
        return os.fsdecode(fp)
    if not hasattr(fp, "read"):
        raise TypeError(f"fp must be a path or a readable binary file, not {type(fp).__name__}")
    if getattr(fp, "closed", False):
        raise ValueError("fp is a closed file")
    data = fp.read()
    if not isinstance(data, bytes):
        raise TypeError("fp must be opened in binary mode")
    return data


def open(fp):
    """A PCX file as a Pillow image, decoded by the project's own decoder:
    mode "P" with the file's palette for the kinds of 2 to 256 colours (each
    pixel the first palette entry of its colour), "RGB" or "RGBA" for 8 bits
    x 3 or 4 planes; info["dpi"] is the header's.  fp: a path or a binary
    file object.  Raises Error for a file that is not a PCX page this
    reads, or whose rows end early."""
    from PIL import Image

    width, height, mode, palette, pixels, dpi = _tolvan16.decode(_source(fp))
    im = Image.frombytes(mode, (width, height), pixels)
    if mode == "P":
        im.putpalette(palette)
    im.info["dpi"] = dpi
    return im


def read_header(fp):
    """The file's header and its check as a dict, the object `tolvan16 info
    --json` prints without "file": "size", "header" (every field of the 128
    bytes), "width", "height", "kind", "colours", "palette",
    "palette_source", "check".  Raises Error for a file without a PCX
    header."""
    import json

    fields = json.loads(_tolvan16.inspect(_source(fp)))
    if "error" in fields:
        raise Error(None, fields["error"])
    return fields


_files = None


def _files_module():
    """The module of convert(), imported at its first call."""
    global _files
    if _files is None:
        try:
            from . import _tolvan16_files as files
        except ImportError as e:
            raise ImportError(f"tolvan16.convert() needs the image libraries libspng and libjpeg, which its "
                              f"module could not load: {e}", name="tolvan16._tolvan16_files") from e
        files.set_error_type(Error)
        files.set_driver(_DRIVER)
        _files = files
    return _files


def convert(path_in, path_out, *, colors=None, palette=None, dither="default", background="white", dpi=None,
            screen=None, scan_scale=None, force=False, orientation=True, dither_strength=100, size=None,
            fit=None, pixel_aspect=None, target=None, origin=None, transparent_index=None,
            alpha_threshold=None):
    """Converts the picture file path_in (PNG, JPEG, GIF, BMP, WebP, TIFF,
    netpbm or PCX, known by its first bytes) to the page path_out exactly
    as `tolvan16 write path_in -o path_out` does with the same options, through the same
    readers: the file's own resolution, 16-bit samples rounded, alpha over
    the background, a large JPEG's colours chosen from a reduced copy.

    colors: 2 to 16.  palette: None (auto), a name ("vga", "ega", "cga0",
    "cga1", "grey", "mono"), the path of a palette file (a GIMP palette, a
    PCX or a PNG, as --palette FILE) or a sequence of 1 to 16 (r, g, b).
    dither: "default", "fs", "ordered" or "none".  dither_strength: 0 to
    100, as --dither-strength (100 all of it, 0 no dither).  background:
    "white", "black", "#rrggbb" or (r, g, b).  dpi: x or (x, y), None for the
    file's own, else 75.  screen: (w, h), None for 640 x 480.
    scan_scale: 1, 2, 4 or 8, None by the picture's size.  force: replace
    path_out when it exists (else it is refused).  orientation: the file's
    EXIF orientation (a JPEG's, a PNG's eXIf) turns the picture upright;
    False keeps the rows as stored (the tool's --no-orientation).
    size, fit, pixel_aspect, target, origin: as save()'s, the tool's
    --size, --fit, --pixel-aspect, --target and --origin; a JPEG to shrink
    is decoded reduced as the tool decodes it.  colors: None is 16, or the
    target's.
    transparent_index: None, or K below colors: the pixels of alpha below
    alpha_threshold (1 to 255, None for 1: alpha 0 alone) become index K,
    whose entry is the background colour (the tool's --transparent-index
    and --alpha-threshold).  A palette picture (a PNG with PLTE, a PCX) of
    at most `colors` entries keeps its palette and each pixel's index.

    Returns the line `tolvan16 write --verbose` prints for the page (its
    size, resolution, kind and how its palette was found).  Raises Error
    naming the file for what the tool refuses, ImportError when the image
    libraries are missing.
    """
    palette, colors, screen, dpi, _bits, fitting = _fit(size, fit, pixel_aspect, target, origin, palette, colors,
                                                         screen, dpi)
    colors, strength, bg = _colour_args(colors, dither, dither_strength, background)
    for name, value in (("path_in", path_in), ("path_out", path_out)):
        if not _is_path(value):
            raise TypeError(f"{name} must be a path, not {type(value).__name__}")
    path_in, path_out = os.fsdecode(path_in), os.fsdecode(path_out)
    if not path_in or not path_out:
        raise ValueError("path_in and path_out must not be empty")
    if dpi is None:
        dpi_x, dpi_y = 0, 0
    else:
        dpi_x, dpi_y = _images.pair(dpi, 1, _images.SIDE_LIMIT, "dpi")
    screen_w, screen_h = (640, 480) if screen is None else (
        _images._whole(v, 1, _images.SIDE_LIMIT, "screen") for v in _pair_of(screen))
    if scan_scale is None:
        scale = 0
    elif isinstance(scan_scale, bool) or scan_scale not in (1, 2, 4, 8):
        raise ValueError(f"scan_scale must be 1, 2, 4 or 8, not {scan_scale!r}")
    else:
        scale = int(scan_scale)
    for name, value in (("force", force), ("orientation", orientation)):
        if not isinstance(value, bool):
            raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    if transparent_index is None:
        if alpha_threshold is not None:
            raise ValueError("alpha_threshold says which pixels become the transparent index: give "
                             "transparent_index with it")
        key, threshold = -1, 1
    else:
        if colors < 3:
            raise ValueError("a transparent index takes one of the page's colours: colors=3 at least")
        key = _images._whole(transparent_index, 0, colors - 1, "transparent_index")
        threshold = 1 if alpha_threshold is None else _images._whole(alpha_threshold, 1, 255, "alpha_threshold")
    files = _files_module()
    palette_file, fixed = "", b""
    if palette is None:
        kind = files.PALETTES["auto"]
    elif isinstance(palette, str) and palette in _images.NAMED_PALETTES:
        kind = files.PALETTES[palette]
    elif _is_path(palette):
        palette_file = os.fsdecode(palette)
        if not palette_file:
            raise ValueError("palette must not be an empty path")
        kind = files.PALETTES["file"]
    else:
        fixed = _images.colours(palette, 16, "palette")
        kind = files.PALETTES["file"]
    how, _count, _dpi = files.convert(path_in, path_out, colors, kind, palette_file, fixed, files.DITHERS[dither],
                                      bg, dpi_x, dpi_y, screen_w, screen_h, scale, force, orientation, strength,
                                      transparent_index=key, alpha_threshold=threshold, **fitting)
    return how


_DCX_MAGIC = 987654321
_DCX_ENTRIES = 1024  # offsets in the table: at most 1,023 pages, then a 0


def save_all(images, fp, *, shared_palette=False, **options):
    """Writes several pages into one DCX file: the magic number, a table of
    1,024 offsets (one a page, then a 0), then each page as save() writes it
    with the same options.  images: an iterable of what save() takes (1 to
    1,023 of them).  fp: a path, written whole or not at all, or a writable
    binary file object.  Returns the list of their SaveResults.

    shared_palette: one palette for all the pages (the tool's
    --shared-palette): every image is scanned first, one palette chosen
    for them all (exact when they have at most `colors` colours together,
    and then undithered), and each page gets it in the same order.  Not
    for arrays of indices, which have their palette.

    Raises what save() raises, naming the page when one fails; nothing is
    written then.
    """
    import io
    import struct

    _check_writable(fp)
    target = _target(fp) if _is_path(fp) else None
    try:
        images = list(images)
    except TypeError:
        raise TypeError(f"images must be an iterable of images, not {type(images).__name__}") from None
    if not images:
        raise ValueError("a DCX file needs at least one page")
    if len(images) > _DCX_ENTRIES - 1:
        raise ValueError(f"a DCX file holds at most {_DCX_ENTRIES - 1} pages, not {len(images)}")
    if not isinstance(shared_palette, bool):
        raise TypeError(f"shared_palette must be True or False, not {type(shared_palette).__name__}")
    if shared_palette:
        options = _shared_options(images, options)
    pages, results = [], []
    for k, image in enumerate(images):
        page = io.BytesIO()
        try:
            results.append(save(image, page, **options))
        except Error as e:
            raise Error(e.number, f"page {k + 1}: {e.message}") from None
        except (TypeError, ValueError) as e:
            raise type(e)(f"page {k + 1}: {e}") from None
        pages.append(page.getvalue())
    offsets, at = [], 4 + 4 * _DCX_ENTRIES
    for page in pages:
        if at > 0xFFFFFFFF:
            raise ValueError("the pages take more than 4 GiB, past what a DCX file's offsets reach")
        offsets.append(at)
        at += len(page)
    head = struct.pack("<I", _DCX_MAGIC) + struct.pack(f"<{_DCX_ENTRIES}I", *offsets,
                                                      *([0] * (_DCX_ENTRIES - len(offsets))))

    def write(fd):
        for part in (head, *pages):
            view = memoryview(part)
            while view:
                view = view[os.write(fd, view):]

    if target is not None:
        _write_whole(target, write)
    else:
        fp.write(head)
        for page in pages:
            fp.write(page)
    return results


def _shared_options(images, options):
    """save()'s options with the palette chosen for all the images."""
    colors = _images._whole(options.get("colors", 16), 2, 16, "colors")
    dither = options.get("dither", "default")
    if not isinstance(dither, str) or dither not in _images.DITHERS:
        raise ValueError(f"dither must be one of {', '.join(_images.DITHERS)}, not {dither!r}")
    bg = _images.colour(options.get("background", "white"), "background")
    fixed, kind = _palette_arg(options.get("palette"))
    arrays = []
    for k, image in enumerate(images):
        try:
            width, height, indices = _images.size_of(image)
            if indices:
                raise ValueError("an array of indices has its own palette: shared_palette is for pictures")
            if width > MAX_WIDTH or height > MAX_ROWS:
                raise ValueError(f"the image is {width} x {height}; a page is at most {MAX_WIDTH} x {MAX_ROWS}")
            arrays.append(_images.pixels(image, None))
        except (TypeError, ValueError) as e:
            raise type(e)(f"page {k + 1}: {e}") from None
    colours, exact = _tolvan16.choose_shared(arrays, bg, colors, kind, fixed, _tolvan16.DITHERS[dither])
    shared = dict(options, palette=colours)
    if exact:
        shared["dither"] = "none"
    return shared


def register():
    """Makes Pillow's PCX saving write through the driver when asked for
    bits=4 (img.save("x.pcx", bits=4)), leaving every other PCX save to
    Pillow.  The package's import calls it; calling it again does no harm,
    and puts the saver back should Pillow's own plugin have replaced it.
    Returns False, registering nothing, where Pillow cannot be imported
    (Debian's links libjpeg): arrays are saved without it."""
    from . import _pillow

    try:
        _pillow.register(save, save_all)
    except ImportError:
        return False
    return True


register()

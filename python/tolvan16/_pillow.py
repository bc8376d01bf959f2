"""The Pillow plugin: PCX saves with bits=4 go through the driver, and so do
DCX saves (which Pillow has none of): img.save("x.dcx", save_all=True,
bits=4, append_images=[...]) writes every frame and appended image as a
page of one DCX file (save_all()); without save_all, the one image.

Pillow's own PCX plugin is loaded by Image.init(), which registers its
saver and would replace one registered before; so init() runs first, and
the saver registered here keeps Pillow's for every other PCX save.
"""


def register(save, save_all=None):
    from PIL import Image

    Image.init()
    pillow_save = Image.SAVE.get("PCX")
    if getattr(pillow_save, "tolvan16", False):
        return

    def save_pcx(im, fp, filename):
        info = im.encoderinfo
        if info.get("bits") != 4:
            return pillow_save(im, fp, filename)
        keys = ("colors", "palette", "dither", "dpi", "screen", "background")
        save(im, fp, **{k: info[k] for k in keys if k in info})

    save_pcx.tolvan16 = True
    Image.register_save("PCX", save_pcx)
    if save_all is None:
        return

    keys = ("colors", "palette", "dither", "dpi", "screen", "background")

    def dcx_options(im):
        info = im.encoderinfo
        if info.get("bits", 4) != 4:
            raise ValueError(f"a DCX file's pages are 16-colour, four-plane: bits=4, not {info.get('bits')!r}")
        return {k: info[k] for k in keys if k in info}

    def save_dcx(im, fp, filename):
        save_all([im], fp, **dcx_options(im))

    def save_all_dcx(im, fp, filename):
        from PIL import ImageSequence

        options = dcx_options(im)
        pages = [frame.copy() for frame in ImageSequence.Iterator(im)]
        pages += list(im.encoderinfo.get("append_images", []))
        save_all(pages, fp, **options)

    Image.register_save("DCX", save_dcx)
    Image.register_save_all("DCX", save_all_dcx)

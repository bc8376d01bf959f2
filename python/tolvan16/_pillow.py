"""The Pillow plugin: PCX saves with bits=4 go through the driver.

Pillow's own PCX plugin is loaded by Image.init(), which registers its
saver and would replace one registered before; so init() runs first, and
the saver registered here keeps Pillow's for every other PCX save.
"""


def register(save):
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

// image_writer.h - the image writers of `decode`: PNG (through libspng) and binary
// PPM, fed one row at a time, so that a page never has to be held whole.
//
// Rows come as 8-bit RGBA (row_source.h).  PNG keeps alpha when the source
// says it may have some (colour type 6, else 2) and states the source's
// resolution in a pHYs chunk when it gives both.  Given the page's palette
// (at most 256 colours, no alpha), a PNG is colour-mapped instead (colour
// type 3): the palette is its PLTE, entry for entry, and each pixel is the
// index of the first entry of its colour, at the smallest bit depth that
// holds every entry: 1 bit for 2 colours, 2 for 3 or 4, 4 for 5 to 16, 8
// for more.  PPM has no alpha: a pixel is composited over black by the
// engine's one compositing (composite_row(), readers.h: rounded to
// nearest, as write composites); a palette changes nothing there.
//
// The bytes go to a file descriptor the caller owns; a failed write (a full
// disk, a closed pipe) throws Error with the system's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/image/row_source.h"

namespace tv {

enum class ImageFormat { png, ppm };

// "png" or "ppm", in any case; nothing for any other word.
std::optional<ImageFormat> parse_image_format(const std::string& word);
// From a file name's ending (.png, .ppm, .pnm), in any case.
std::optional<ImageFormat> image_format_for(const std::string& path);

class ImageWriter {
  public:
    virtual ~ImageWriter() = default;
    virtual void write_row(const uint8_t* rgba) = 0;  // info.width * 4 bytes
    virtual void finish() = 0;                        // after info.height rows
};

// Throws Error when the image cannot be written in that format.  With a
// palette, write_row throws Error for a pixel whose colour is not in it.
std::unique_ptr<ImageWriter> make_image_writer(ImageFormat format, int fd, const ImageInfo& info,
                                               const std::vector<Rgb>& palette = {});

}  // namespace tv

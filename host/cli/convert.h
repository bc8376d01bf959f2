// convert.h - one image to one PCX page: the path `write` and `demo` share.
//
//   input rows ─▶ alpha over the background ─▶ colour reduction ─▶ bands ─▶ FILEPROC
//
// The output appears only when the page is complete (SafeOutput).  The
// rows of each pass over the input can be counted on the way, for a large
// page's progress (progress.h).
#pragma once

#include <new>
#include <string>

#include "host/cli/progress.h"
#include "host/colour/colours.h"
#include "host/driver/page.h"

namespace tool {

// An Error whose text already names its file.
struct NamedError : Error {
    using Error::Error;
};

struct WriteOptions {
    Dither dither = Dither::Library;
    int colours = 16;             // --colors
    unsigned colour_threads = 0;  // threads the colour reduction may use (0: its own choice)
    bool has_palette = false;
    Palette palette;                // --palette, when has_palette
    Rgb background{255, 255, 255};  // --background
    PageOptions page;
    bool force = false;
    // Where a large page (above kLargePage pixels) shows its phases, when
    // the line is shown; null: nowhere.
    ProgressLine* progress = nullptr;
};

// Converts the image that `open` gives (alpha not yet composited), named
// in_name in messages, to out; returns a one-line description for
// --verbose.  Throws Error whose text starts with the name of the file it
// is about: "IN: the pixel data ends early", "OUT: exists; ...".
std::string convert(const RowOpener& open, const std::string& in_name, const std::string& out,
                    const WriteOptions& options, IMAGEDESC* desc = nullptr);

// Runs f; an Error from it comes out with "name: " in front (running out
// of memory is left as it is, for the command to say so).
template <typename F>
auto named(const std::string& name, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const NamedError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw NamedError(name + ": " + e.what());
    }
}

}  // namespace tool

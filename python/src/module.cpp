// module.cpp - tolvan16._tolvan16: the pybind11 module under the package.
//
// Thin: it checks that buffers have the layout the C++ side reads (an
// array of pixels is read where it lies, through array_rows.h), turns
// Python values into the requests of page.h and read.h, releases the GIL
// for the work and turns failures into Python exceptions.  What a caller
// may pass is checked in the package (tolvan16/__init__.py) before a call
// reaches here.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "engine/colour/colours.h"
#include "engine/driver/driver_lib.h"
#include "engine/image/readers.h"
#include "python/src/array_rows.h"
#include "python/src/page.h"
#include "python/src/read.h"
#include "vector/dispatch.h"

namespace py = pybind11;

namespace {

// tolvan16.Error, given by the package at import: Error(number, message).
py::handle g_error;

// Needs the GIL. Until set_error_type() has run there is no Error class to build, so the message
// goes out as a RuntimeError and the number is dropped.
void raise_error(py::object number, const char* message) {
    if (!g_error) {
        PyErr_SetString(PyExc_RuntimeError, message);
        return;
    }
    // Calling the class builds the exception instance; PyErr_SetObject takes its own reference, so
    // e may let go of its one on return.
    py::object e = g_error(number, message);
    PyErr_SetObject(g_error.ptr(), e.ptr());
}

// Runs with the GIL held, since a gil_scoped_release in the calls below is undone as the exception
// unwinds past it. The catches are tried top to bottom, so the particular types must stay ahead of
// tv::Error, which would also take any type derived from it. An exception of another type leaves
// this function, and pybind11 offers it to the next translator.
void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const pyglue::OpenFailure& e) {
        // PyErr_SetFromErrnoWithFilename reads the global errno, which later calls may have
        // changed since the failure, so the saved value is put back first. Python picks the
        // subclass from it: ENOENT gives FileNotFoundError.
        errno = e.err;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path.c_str());
    } catch (const tv::DriverError& e) {
        raise_error(py::int_(e.number), e.what());
    } catch (const pyglue::ColourFailure& e) {
        // Running out of memory is reported as Python's own MemoryError; the other statuses become
        // tolvan16.Error with None for the number, as they have no driver error number.
        if (e.status == TVC_E_MEMORY)
            PyErr_SetString(PyExc_MemoryError, e.what());
        else
            raise_error(py::none(), e.what());
    } catch (const tv::Error& e) {
        raise_error(py::none(), e.what());
    }
}

// Python bytes are the file's contents, anything else must convert to a string and is its path.
// Both are copied into C++ strings, so the result can be used after the GIL is released.
pyglue::PcxSource source_of(py::object file) {
    pyglue::PcxSource s;
    if (py::isinstance<py::bytes>(file)) {
        s.bytes = file.cast<std::string>();
        s.from_bytes = true;
    } else {
        s.path = file.cast<std::string>();
    }
    return s;
}

// The array's layout, checked: H x W x C of uint8 or uint16 in native
// byte order (C: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), any strides; or
// H x W of uint8 indices, each row's contiguous.  The size is checked
// against the page's limits before anything else.
// resampled: the picture is fitted to its page, whose size is checked
// then; it may itself be larger than a page (up to 2^30 a side).
pyglue::ArrayLayout layout_of(const py::buffer_info& b, bool indices, bool resampled = false) {
    // Indices are H x W, pixels H x W x C; a grey picture passed as pixels still needs its third
    // dimension, of length 1.
    if (b.ndim != (indices ? 2 : 3)) throw py::value_error("the pixels have the wrong number of dimensions");
    if (b.shape[0] <= 0 || b.shape[1] <= 0) throw py::value_error("an image of no pixels");
    // Shape is (rows, columns), so shape[1] is the width and comes first in the message. Both
    // limits are tested on the wide ssize_t values, before the casts to uint32_t below, which
    // therefore lose nothing.
    if (resampled && (b.shape[1] > (py::ssize_t{1} << 30) || b.shape[0] > (py::ssize_t{1} << 30)))
        throw py::value_error("the image is " + std::to_string(b.shape[1]) + " x " + std::to_string(b.shape[0]) +
                              "; a picture resampled to a page is at most 2^30 pixels a side");
    if (!resampled && (b.shape[1] > TV_MAX_PAGE_WIDTH || b.shape[0] > TV_MAX_PAGE_ROWS))
        throw py::value_error("the image is " + std::to_string(b.shape[1]) + " x " + std::to_string(b.shape[0]) +
                              "; a page is at most " + std::to_string(TV_MAX_PAGE_WIDTH) + " x " +
                              std::to_string(TV_MAX_PAGE_ROWS));
    pyglue::ArrayLayout a;
    a.data = static_cast<const uint8_t*>(b.ptr);
    a.height = static_cast<uint32_t>(b.shape[0]);
    a.width = static_cast<uint32_t>(b.shape[1]);
    a.row_stride = b.strides[0];
    a.pixel_stride = b.strides[1];
    if (indices) {
        // Index rows are later copied whole with memcpy in page.cpp, which is why neighbouring
        // indices must be exactly one byte apart. The stride between rows is not restricted to the
        // width, so padded rows pass.
        if (b.format != py::format_descriptor<uint8_t>::format() || b.strides[1] != 1)
            throw py::value_error("the indices are not rows of contiguous uint8");
        a.channels = 1;
        a.bytes_per_sample = 1;
        return a;
    }
    // The format strings are compared whole, so 16-bit samples in foreign byte order, which carry
    // a prefix such as '>', match neither and are refused rather than read swapped.
    const bool u8 = b.format == py::format_descriptor<uint8_t>::format();
    const bool u16 = b.format == py::format_descriptor<uint16_t>::format();
    if (!u8 && !u16) throw py::value_error("the pixels are not uint8 or native uint16 samples");
    if (b.shape[2] < 1 || b.shape[2] > 4) throw py::value_error("the pixels have 1 to 4 channels");
    a.channels = static_cast<uint32_t>(b.shape[2]);
    a.bytes_per_sample = u8 ? 1 : 2;
    // Set for pixels only; for indices it stays 0, as they have a single sample.
    a.sample_stride = b.strides[2];
    return a;
}

// pixels: see layout_of(); background: what alpha is composited over, by
// the engine as for a file.
py::tuple write_page(int fd, py::buffer pixels, bool indices, std::array<uint8_t, 3> background, uint32_t colours,
                     uint32_t palette, py::bytes fixed, uint32_t dither, double dpi_x, double dpi_y, int screen_w,
                     int screen_h, uint32_t dither_strength, uint32_t fit_w, uint32_t fit_h, int fit_mode,
                     double pixel_w, double pixel_h, int origin_x, int origin_y, int palette_bits,
                     bool own_dpi) {
    // b holds the buffer export until the function returns. The layout and the row opener below
    // keep just raw pointers into it, so it has to outlive the call to pyglue::write_page.
    const py::buffer_info b = pixels.request();
    // Unequal pixel sides count as resampling even with no fit size given, because the picture is
    // then stretched to keep its shape. With fit_w and fit_h 0 and both sides 1.0 this is false
    // and the page limits apply to the array itself. Indices are never resampled: mixing two index
    // numbers would give an unrelated colour.
    const bool resampled = !indices && (fit_w || fit_h || pixel_w != pixel_h);
    const pyglue::ArrayLayout a = layout_of(b, indices, resampled);
    pyglue::PageRequest q;
    q.width = a.width;
    q.height = a.height;
    q.indices = indices;
    if (indices) {
        q.pixels = a.data;
        q.stride = static_cast<std::size_t>(a.row_stride);
    } else {
        const tv::Rgb bg{background[0], background[1], background[2]};
        // An opener rather than a source: rows are read forward once, and the colour library may
        // need one pass to scan and another to map. Each call starts again at row 0 over the same
        // memory. The layout and the background are captured by value.
        q.rows = [a, bg] { return tv::composite_over(std::make_unique<pyglue::ArrayRows>(a), bg); };
    }
    const std::string f = fixed;
    q.fixed.assign(f.begin(), f.end());
    // The defaults go in first, so that a field not assigned below keeps the library's value. The
    // pointer to the fixed colours is not set here; the Indices class in page.cpp points it at
    // q.fixed when it opens the session.
    tvc_default_options(&q.colour);
    q.colour.colours = colours;
    q.colour.palette = palette;
    q.colour.dither = dither;
    q.colour.dither_strength = dither_strength;
    // Three bytes a colour: 48 bytes are 16 colours.
    q.colour.fixed_count = static_cast<uint32_t>(q.fixed.size() / 3);
    q.dpi_x = dpi_x;
    q.dpi_y = dpi_y;
    q.own_dpi = own_dpi;
    q.screen_w = screen_w;
    q.screen_h = screen_h;
    q.fit = pyglue::fit_options(fit_w, fit_h, fit_mode, pixel_w, pixel_h);
    q.background = {background[0], background[1], background[2]};
    q.origin_x = origin_x;
    q.origin_y = origin_y;
    q.palette_bits = palette_bits;
    pyglue::PageResult r;
    {
        // No Python object may be touched in this block. q holds C++ data and raw pointers only,
        // and the lock is back before the result is turned into Python values, also when
        // write_page throws.
        py::gil_scoped_release unlocked;
        r = pyglue::write_page(q, fd);
    }
    py::list pal;
    // k + 2 < size stops at the last whole triple.
    for (std::size_t k = 0; k + 2 < r.palette.size(); k += 3)
        pal.append(py::make_tuple(r.palette[k], r.palette[k + 1], r.palette[k + 2]));
    return py::make_tuple(tvc_method_name(r.method), tvc_dither_name(r.dither), pal);
}

// One palette for a set of images (save_all's shared_palette): each
// buffer as write_page takes it (not indices), scanned in turn into one
// histogram by the engine (tv::choose_shared).  Returns (colours, exact).
py::tuple choose_shared(py::list images, std::array<uint8_t, 3> background, uint32_t colours,
                        uint32_t palette, py::bytes fixed, uint32_t dither) {
    // Keeps every buffer exported until the function returns, as the layouts hold only pointers
    // into them.
    std::vector<py::buffer_info> buffers;
    std::vector<pyglue::ArrayLayout> layouts;
    for (py::handle image : images) {
        buffers.push_back(image.cast<py::buffer>().request());
        // Called without resampled, so each image must itself lie within the page limits.
        layouts.push_back(layout_of(buffers.back(), false));
    }
    tv::ColourOptions o;
    o.colours = static_cast<int>(colours);
    // The package sends the colour library's TVC_PALETTE_ numbers, while the engine wants its own
    // enum, so the kinds are matched by name and never cast. Mono shares the default branch with
    // any number not listed; a new kind needs its case here.
    switch (palette) {
        case TVC_PALETTE_AUTO:
            o.palette = tv::PaletteKind::Auto;
            break;
        case TVC_PALETTE_FIXED:
            // The engine's File kind means a list of given colours, which here come from the
            // argument fixed through o.file, not from a file on disk.
            o.palette = tv::PaletteKind::File;
            break;
        case TVC_PALETTE_VGA:
            o.palette = tv::PaletteKind::Vga;
            break;
        case TVC_PALETTE_EGA:
            o.palette = tv::PaletteKind::Ega;
            break;
        case TVC_PALETTE_CGA0:
            o.palette = tv::PaletteKind::Cga0;
            break;
        case TVC_PALETTE_CGA1:
            o.palette = tv::PaletteKind::Cga1;
            break;
        case TVC_PALETTE_GREY:
            o.palette = tv::PaletteKind::Grey;
            break;
        default:
            o.palette = tv::PaletteKind::Mono;
            break;
    }
    o.dither = dither == TVC_DITHER_DIFFUSION ? tv::Dither::FloydSteinberg
               : dither == TVC_DITHER_ORDERED ? tv::Dither::Ordered
               : dither == TVC_DITHER_NONE    ? tv::Dither::None
                                              : tv::Dither::Default;
    tv::Palette file;
    const std::string f = fixed;
    // Limited to the room in the palette, and a trailing partial triple is dropped: 10 bytes give
    // 3 colours.
    file.count = static_cast<int>(std::min<std::size_t>(f.size() / 3, file.colours.size()));
    for (int k = 0; k < file.count; ++k)
        file.colours[static_cast<std::size_t>(k)] = {static_cast<uint8_t>(f[3 * k]),
                                                     static_cast<uint8_t>(f[3 * k + 1]),
                                                     static_cast<uint8_t>(f[3 * k + 2])};
    // Only a pointer is stored, so file has to live until choose_shared() below is done.
    o.file = &file;
    const tv::Rgb bg{background[0], background[1], background[2]};
    // One opener per image, in the list's order; an image's source is made when its opener is
    // called, not here.
    std::vector<tv::RowOpener> pictures;
    for (const pyglue::ArrayLayout& a : layouts)
        pictures.push_back(
            [a, bg] { return tv::composite_over(std::make_unique<pyglue::ArrayRows>(a), bg); });
    tv::SharedPalette shared;
    {
        py::gil_scoped_release unlocked;
        shared = tv::choose_shared(pictures, o);
    }
    py::list pal;
    for (int k = 0; k < shared.palette.count; ++k) {
        const tv::Rgb& c = shared.palette.colours[static_cast<std::size_t>(k)];
        pal.append(py::make_tuple(c.r, c.g, c.b));
    }
    return py::make_tuple(pal, shared.exact);
}

// The argument is converted while the GIL is still held. The lock comes back when unlocked is
// destroyed on return, before pybind11 turns the std::string into a Python str.
std::string inspect(py::object file) {
    const pyglue::PcxSource s = source_of(file);
    py::gil_scoped_release unlocked;
    return pyglue::inspect_json(s);
}

// Unlike inspect(), this builds Python objects itself, so the release is confined to the inner
// block. Returns (width, height, mode, palette, pixels, (dpi_x, dpi_y)), the palette and the
// pixels as bytes.
py::tuple decode(py::object file) {
    const pyglue::PcxSource s = source_of(file);
    pyglue::Decoded d;
    {
        py::gil_scoped_release unlocked;
        d = pyglue::decode(s);
    }
    const std::string pal(d.palette.begin(), d.palette.end());
    return py::make_tuple(d.width, d.height, d.mode, py::bytes(pal), py::bytes(d.pixels),
                          py::make_tuple(d.dpi_x, d.dpi_y));
}

// The engine's targets (engine/convert.h) by name: what each sets, its
// palette by the package's name for it (None: chosen for the picture).
py::dict targets() {
    py::dict all;
    for (const tv::Target& t : tv::targets()) {
        py::dict d;
        d["size"] = py::make_tuple(t.width, t.height);
        d["pixel_aspect"] = py::make_tuple(t.pixel_w, t.pixel_h);
        // A kind without a name here, such as Auto, ends as nullptr and so as None in the
        // dictionary.
        const char* palette = t.palette == tv::PaletteKind::Ega    ? "ega"
                              : t.palette == tv::PaletteKind::Vga  ? "vga"
                              : t.palette == tv::PaletteKind::Cga0 ? "cga0"
                              : t.palette == tv::PaletteKind::Cga1 ? "cga1"
                                                                   : nullptr;
        // Both arms are made py::object because the conditional operator needs one common type.
        d["palette"] = palette ? py::object(py::str(palette)) : py::object(py::none());
        d["colors"] = t.colours;
        d["palette_bits"] = t.palette_bits;
        d["screen"] = py::make_tuple(t.screen_w, t.screen_h);
        d["dpi"] = py::make_tuple(t.dpi_x, t.dpi_y);
        d["about"] = std::string(t.about) + "; " + tv::target_text(t);
        all[t.name] = d;
    }
    return all;
}

}  // namespace

PYBIND11_MODULE(_tolvan16, m) {
    m.doc() = "The driver and the colour library under the tolvan16 package.";
    py::register_exception_translator(translate);
    // A TOLVAN16_ISA that names no set: the scalar set runs, and the
    // package says so once, as the tool refuses to start.
    if (const char* isa = vec::StartError()) PyErr_WarnEx(PyExc_RuntimeWarning, isa, 1);
    // release() gives up ownership without dropping the reference, so the class stays alive for
    // the rest of the process and no destructor touches Python after the interpreter has shut
    // down.
    m.def("set_error_type", [](py::object type) { g_error = type.release(); });
    m.def("set_driver", [](const std::string& path) { tv::set_driver_path(path); });
    // Called for its effect alone: a driver that cannot be loaded raises here, through
    // translate(), instead of in the first write.
    m.def("load_driver", [] {
        py::gil_scoped_release unlocked;
        tv::driver();
    });
    // The defaults from fit_w on mean no fitting, square pixels, origin 0,0, unrounded 8-bit
    // colours and a resolution that was asked for rather than the picture's own. The names and
    // their order must follow write_page()'s parameters.
    m.def("write_page", &write_page, py::arg("fd"), py::arg("pixels"), py::arg("indices"), py::arg("background"),
          py::arg("colours"),
          py::arg("palette"), py::arg("fixed"), py::arg("dither"), py::arg("dpi_x"), py::arg("dpi_y"),
          py::arg("screen_w"), py::arg("screen_h"), py::arg("dither_strength"), py::arg("fit_w") = 0, py::arg("fit_h") = 0,
          py::arg("fit_mode") = 0, py::arg("pixel_w") = 1.0, py::arg("pixel_h") = 1.0, py::arg("origin_x") = 0,
          py::arg("origin_y") = 0, py::arg("palette_bits") = 8, py::arg("own_dpi") = false);
    m.def("choose_shared", &choose_shared, py::arg("images"), py::arg("background"), py::arg("colours"),
          py::arg("palette"), py::arg("fixed"), py::arg("dither"));
    m.def("inspect", &inspect);
    m.def("decode", &decode);
    // The same constants layout_of() tests, exported so that Python code can use them without
    // repeating the numbers.
    m.attr("MAX_WIDTH") = TV_MAX_PAGE_WIDTH;
    m.attr("MAX_ROWS") = TV_MAX_PAGE_ROWS;
    m.attr("MAX_FIXED") = TVC_MAX_FIXED;
    // Built once, at import; callers share this one dictionary.
    m.attr("TARGETS") = targets();
    py::dict fits;
    fits["contain"] = static_cast<int>(tv::Fit::Contain);
    fits["cover"] = static_cast<int>(tv::Fit::Cover);
    fits["stretch"] = static_cast<int>(tv::Fit::Stretch);
    m.attr("FITS") = fits;
    // These are TVC_PALETTE_ numbers for write_page() and choose_shared(). The PALETTES of
    // _tolvan16_files holds tv::PaletteKind values instead, so a number from one module must not
    // be passed to the other.
    py::dict palettes;
    palettes["auto"] = int{TVC_PALETTE_AUTO};
    palettes["fixed"] = int{TVC_PALETTE_FIXED};
    palettes["vga"] = int{TVC_PALETTE_VGA};
    palettes["ega"] = int{TVC_PALETTE_EGA};
    palettes["cga0"] = int{TVC_PALETTE_CGA0};
    palettes["cga1"] = int{TVC_PALETTE_CGA1};
    palettes["grey"] = int{TVC_PALETTE_GREY};
    palettes["mono"] = int{TVC_PALETTE_MONO};
    m.attr("PALETTES") = palettes;
    // Likewise the colour library's numbers, which choose_shared() translates to tv::Dither; one
    // it does not list is taken as the default.
    py::dict dithers;
    dithers["default"] = int{TVC_DITHER_DEFAULT};
    dithers["fs"] = int{TVC_DITHER_DIFFUSION};
    dithers["ordered"] = int{TVC_DITHER_ORDERED};
    dithers["none"] = int{TVC_DITHER_NONE};
    m.attr("DITHERS") = dithers;
}

// files.cpp - tolvan16._tolvan16_files: a picture file to a page, as
// `tolvan16 write` makes it.
//
// A module apart from _tolvan16 because it links the engine's readers and
// through them the image libraries (libspng, libjpeg): the package imports
// it only when convert() is called, so that `import tolvan16`, save() and
// open() work where those libraries are missing.  The file goes through
// the engine exactly as the tool's `write` takes it (tv::Input and the
// reader its first bytes call for, a reduced copy of a large JPEG for the
// first pass, tv::convert, the safe output); the package checks every
// argument before the call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <string>

#include "engine/convert.h"
#include "engine/driver/driver_lib.h"
#include "engine/image/input.h"
#include "engine/image/palette_file.h"
#include "python/src/page.h"

namespace py = pybind11;

namespace {

// tolvan16.Error, given by the package at import: Error(number, message).
py::handle g_error;

void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const tv::DriverError& e) {
        if (!g_error) throw;
        PyErr_SetObject(g_error.ptr(), g_error(py::int_(e.number), e.what()).ptr());
    } catch (const tv::Error& e) {
        if (!g_error) throw;
        PyErr_SetObject(g_error.ptr(), g_error(py::none(), e.what()).ptr());
    }
}

// The palette: kind (tv::PaletteKind's value); for a file, its path (file)
// or its colours (fixed: 1 to 16 red, green, blue triples).
tv::Palette palette_of(const std::string& file, const std::string& fixed) {
    if (!file.empty()) {
        try {
            return tv::read_palette_file(file);
        } catch (const tv::Error& e) {
            throw tv::Error("palette " + file + ": " + e.what());
        }
    }
    tv::Palette p;
    p.count = static_cast<int>(fixed.size() / 3);
    for (int k = 0; k < p.count; ++k)
        p.colours[static_cast<std::size_t>(k)] = {static_cast<uint8_t>(fixed[3 * k]),
                                                  static_cast<uint8_t>(fixed[3 * k + 1]),
                                                  static_cast<uint8_t>(fixed[3 * k + 2])};
    return p;
}

py::tuple convert(const std::string& in, const std::string& out, int colours, int palette_kind,
                  const std::string& palette_file, py::bytes fixed, int dither, std::array<uint8_t, 3> background,
                  double dpi_x, double dpi_y, int screen_w, int screen_h, uint32_t scan_scale, bool force,
                  bool orientation, int dither_strength, uint32_t fit_w, uint32_t fit_h, int fit_mode,
                  double pixel_w, double pixel_h, int origin_x, int origin_y, int palette_bits,
                  int transparent_index, int alpha_threshold) {
    tv::WriteOptions o;
    o.transparent_index = transparent_index;  // checked by the package: below colours, or -1
    o.alpha_threshold = alpha_threshold;
    o.colours = colours;
    o.dither = static_cast<tv::Dither>(dither);
    o.dither_strength = dither_strength;
    o.palette_kind = static_cast<tv::PaletteKind>(palette_kind);
    o.background = {background[0], background[1], background[2]};
    o.page.dpi_x = dpi_x;
    o.page.dpi_y = dpi_y;
    o.page.screen_w = screen_w;
    o.page.screen_h = screen_h;
    o.scan_scale = scan_scale;
    o.force = force;
    o.fit = pyglue::fit_options(fit_w, fit_h, fit_mode, pixel_w, pixel_h);
    o.page.origin_x = origin_x;
    o.page.origin_y = origin_y;
    o.palette_bits = palette_bits;
    const std::string colours_given = fixed;
    IMAGEDESC desc{};
    int count = 0;
    std::string how;
    {
        py::gil_scoped_release unlocked;
        if (o.palette_kind == tv::PaletteKind::File) o.palette = palette_of(palette_file, colours_given);
        tv::ReadOptions read;
        read.orientation = orientation;
        const tv::Input input = tv::named(in, [&] { return tv::Input(in, read); });
        how = tv::convert([&] { return input.open(); }, in, out, o, &desc, [&](uint32_t d) {
            return input.open_reduced(d);
        }, &count);
    }
    return py::make_tuple(how, count, py::make_tuple(desc.nHRes, desc.nVRes));
}

}  // namespace

PYBIND11_MODULE(_tolvan16_files, m) {
    m.doc() = "Picture files to pages through the engine's readers, as the tool's write.";
    py::register_exception_translator(translate);
    m.def("set_error_type", [](py::object type) { g_error = type.release(); });
    m.def("set_driver", [](const std::string& path) { tv::set_driver_path(path); });
    m.def("convert", &convert, py::arg("path_in"), py::arg("path_out"), py::arg("colours"), py::arg("palette_kind"),
          py::arg("palette_file"), py::arg("fixed"), py::arg("dither"), py::arg("background"), py::arg("dpi_x"),
          py::arg("dpi_y"), py::arg("screen_w"), py::arg("screen_h"), py::arg("scan_scale"), py::arg("force"),
          py::arg("orientation"), py::arg("dither_strength"), py::arg("fit_w") = 0, py::arg("fit_h") = 0, py::arg("fit_mode") = 0,
          py::arg("pixel_w") = 1.0, py::arg("pixel_h") = 1.0, py::arg("origin_x") = 0, py::arg("origin_y") = 0,
          py::arg("palette_bits") = 8, py::arg("transparent_index") = -1, py::arg("alpha_threshold") = 1);
    py::dict kinds;
    kinds["auto"] = static_cast<int>(tv::PaletteKind::Auto);
    kinds["file"] = static_cast<int>(tv::PaletteKind::File);
    kinds["vga"] = static_cast<int>(tv::PaletteKind::Vga);
    kinds["ega"] = static_cast<int>(tv::PaletteKind::Ega);
    kinds["cga0"] = static_cast<int>(tv::PaletteKind::Cga0);
    kinds["cga1"] = static_cast<int>(tv::PaletteKind::Cga1);
    kinds["grey"] = static_cast<int>(tv::PaletteKind::Grey);
    kinds["mono"] = static_cast<int>(tv::PaletteKind::Mono);
    m.attr("PALETTES") = kinds;
    py::dict dithers;
    dithers["default"] = static_cast<int>(tv::Dither::Default);
    dithers["fs"] = static_cast<int>(tv::Dither::FloydSteinberg);
    dithers["ordered"] = static_cast<int>(tv::Dither::Ordered);
    dithers["none"] = static_cast<int>(tv::Dither::None);
    m.attr("DITHERS") = dithers;
}

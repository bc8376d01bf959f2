// module.cpp - tolvan16._tolvan16: the pybind11 module under the package.
//
// Thin: it checks that buffers have the layout the C++ side reads, turns
// Python values into the requests of page.h and read.h, releases the GIL
// for the work and turns failures into Python exceptions.  What a caller
// may pass is checked in the package (tolvan16/__init__.py) before a call
// reaches here.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>

#include "engine/driver/driver_lib.h"
#include "python/src/page.h"
#include "python/src/read.h"

namespace py = pybind11;

namespace {

// tolvan16.Error, given by the package at import: Error(number, message).
py::handle g_error;

void raise_error(py::object number, const char* message) {
    if (!g_error) {
        PyErr_SetString(PyExc_RuntimeError, message);
        return;
    }
    py::object e = g_error(number, message);
    PyErr_SetObject(g_error.ptr(), e.ptr());
}

void translate(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const pyglue::OpenFailure& e) {
        errno = e.err;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path.c_str());
    } catch (const tv::DriverError& e) {
        raise_error(py::int_(e.number), e.what());
    } catch (const pyglue::ColourFailure& e) {
        if (e.status == TVC_E_MEMORY)
            PyErr_SetString(PyExc_MemoryError, e.what());
        else
            raise_error(py::none(), e.what());
    } catch (const tv::Error& e) {
        raise_error(py::none(), e.what());
    }
}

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

// pixels: H x W x 3 or H x W of uint8, each row's pixels contiguous.
py::tuple write_page(int fd, py::buffer pixels, bool indices, uint32_t colours, uint32_t palette,
                     py::bytes fixed, uint32_t dither, double dpi_x, double dpi_y, int screen_w, int screen_h) {
    const py::buffer_info b = pixels.request();
    const bool rows_ok = b.ndim == (indices ? 2 : 3) && b.itemsize == 1 && b.shape[0] > 0 && b.shape[1] > 0 &&
                         b.strides[1] == (indices ? 1 : 3) && (indices || (b.shape[2] == 3 && b.strides[2] == 1)) &&
                         b.strides[0] >= b.shape[1] * b.strides[1];
    if (!rows_ok) throw py::value_error("the pixels are not rows of contiguous 8-bit pixels");
    pyglue::PageRequest q;
    q.pixels = static_cast<const uint8_t*>(b.ptr);
    q.height = static_cast<uint32_t>(b.shape[0]);
    q.width = static_cast<uint32_t>(b.shape[1]);
    q.stride = static_cast<std::size_t>(b.strides[0]);
    q.indices = indices;
    const std::string f = fixed;
    q.fixed.assign(f.begin(), f.end());
    tvc_default_options(&q.colour);
    q.colour.colours = colours;
    q.colour.palette = palette;
    q.colour.dither = dither;
    q.colour.format = TVC_FORMAT_RGB;
    q.colour.fixed_count = static_cast<uint32_t>(q.fixed.size() / 3);
    q.dpi_x = dpi_x;
    q.dpi_y = dpi_y;
    q.screen_w = screen_w;
    q.screen_h = screen_h;
    pyglue::PageResult r;
    {
        py::gil_scoped_release unlocked;
        r = pyglue::write_page(q, fd);
    }
    py::list pal;
    for (std::size_t k = 0; k + 2 < r.palette.size(); k += 3)
        pal.append(py::make_tuple(r.palette[k], r.palette[k + 1], r.palette[k + 2]));
    return py::make_tuple(tvc_method_name(r.method), tvc_dither_name(r.dither), pal);
}

std::string inspect(py::object file) {
    const pyglue::PcxSource s = source_of(file);
    py::gil_scoped_release unlocked;
    return pyglue::inspect_json(s);
}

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

}  // namespace

PYBIND11_MODULE(_tolvan16, m) {
    m.doc() = "The driver and the colour library under the tolvan16 package.";
    py::register_exception_translator(translate);
    m.def("set_error_type", [](py::object type) { g_error = type.release(); });
    m.def("set_driver", [](const std::string& path) { tv::set_driver_path(path); });
    m.def("load_driver", [] {
        py::gil_scoped_release unlocked;
        tv::driver();
    });
    m.def("write_page", &write_page, py::arg("fd"), py::arg("pixels"), py::arg("indices"), py::arg("colours"),
          py::arg("palette"), py::arg("fixed"), py::arg("dither"), py::arg("dpi_x"), py::arg("dpi_y"),
          py::arg("screen_w"), py::arg("screen_h"));
    m.def("inspect", &inspect);
    m.def("decode", &decode);
    m.attr("MAX_WIDTH") = TV_MAX_PAGE_WIDTH;
    m.attr("MAX_ROWS") = TV_MAX_PAGE_ROWS;
    m.attr("MAX_FIXED") = TVC_MAX_FIXED;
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
    py::dict dithers;
    dithers["default"] = int{TVC_DITHER_DEFAULT};
    dithers["fs"] = int{TVC_DITHER_DIFFUSION};
    dithers["ordered"] = int{TVC_DITHER_ORDERED};
    dithers["none"] = int{TVC_DITHER_NONE};
    m.attr("DITHERS") = dithers;
}

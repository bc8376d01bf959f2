// cmd_decode.cpp - `tolvan16 decode FILE.pcx OUT`: a PCX file to PNG or PPM,
// and `decode FILE.dcx [OUT]`: each page of a DCX file to one.
//
// The rows are decoded through the driver's UNCOMPRESSPCX in pieces of the
// file as it is read (pcx_file.h) and written one at a time (image_writer.h) into
// a SafeOutput, so that OUT appears only when it is complete.  A page of
// palette indices becomes a colour-mapped PNG of the page's colours that
// its pixels use (a first pass over the rows finds them), at the smallest
// bit depth that holds them, unless --rgb asks for true colour.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/convert.h"
#include "engine/image/image_writer.h"
#include "engine/image/pcx_file.h"
#include "engine/output/dcx.h"
#include "engine/output/safe_output.h"
#include "engine/util/sysio.h"
#include "tool/commands.h"
#include "tool/options.h"

namespace tv {
namespace {

constexpr const char* kFooter = R"(
Reads the 16-colour 4-plane files this library writes and the other common
kinds: 1 bit x 1 to 4 planes, 2 and 4 bits x 1 plane, 8 bits x 1 plane with
the 256-colour palette at the end, 8 bits x 3 planes (RGB) and x 4 planes
(the fourth taken as alpha), run-length coded or stored uncompressed.  Any
other kind is refused with a message naming it, and so is a header that
claims more than its file holds.

The format is OUT's ending (.png, .ppm or .pnm) unless --format says it.
A page of 2 to 256 colours (every kind but 8 bits x 3 or 4 planes) becomes
a colour-mapped PNG whose palette is the page's colours that its pixels
use, each once, in the page's order, at the smallest bit depth that holds
them: 1 bit for 1 or 2 colours, 2 bits for 3 or 4, 4 bits for 5 to 16, 8
bits for more (--rgb writes 8-bit RGB instead).  PNG keeps the alpha of a
4-plane file and the file's resolution; PPM has no alpha, so there a pixel
is composited over black, rounded as write composites over its
--background.  OUT appears only when it is complete, and an existing OUT
is kept unless --force is given.

A DCX file (several pages in one, known by its first bytes) is decoded
page by page, each to a picture of its own: NAME-001.png, NAME-002.png and
so on, NAME being OUT without its ending or, without OUT, the DCX file's
name without its ending; --page N decodes page N alone, to OUT when given.

Examples:
  tolvan16 decode page.pcx page.png
  tolvan16 decode pages.dcx
  tolvan16 decode --page 2 pages.dcx second.png
  tolvan16 decode --force scan.pcx scan.ppm
  tolvan16 decode --format ppm page.pcx - | pnmtojpeg > page.jpg

Exit status: 0 written, 1 the input or the output failed (one line on
standard error names the file and the reason), 2 usage.)";

struct Options {
    std::string in, out, format;
    bool force = false, rgb = false;
    size_t page = 0;  // --page N of a DCX file; 0: every page
    ReadSettings read;
};

struct CloseFile {
    void operator()(std::FILE* f) const {
        if (f != stdin) std::fclose(f);
    }
};

// The entries of the page's palette that its pixels use, each colour once,
// in the palette's order: a colour-mapped PNG needs no more, and its depth
// follows from their count.  A pass over the rows of its own, which ends
// as soon as every colour of the palette has been seen.
std::vector<Rgb> colours_used(pcx::Reader& scan) {
    const std::vector<Rgb>& palette = scan.palette();
    auto key = [](uint8_t r, uint8_t g, uint8_t b) { return uint32_t{r} << 16 | uint32_t{g} << 8 | b; };
    std::vector<uint32_t> distinct;
    for (const Rgb& c : palette)
        if (std::find(distinct.begin(), distinct.end(), key(c.r, c.g, c.b)) == distinct.end())
            distinct.push_back(key(c.r, c.g, c.b));
    std::vector<bool> seen(distinct.size(), false);
    std::size_t found = 0;
    const ImageInfo& info = scan.info();
    std::vector<uint8_t> row(std::size_t{info.width} * 4);
    uint32_t last = 0xFFFFFFFF;
    for (uint32_t y = 0; y < info.height && found < distinct.size(); ++y) {
        scan.next_row(row.data());
        for (std::size_t x = 0; x < info.width; ++x) {
            const uint8_t* p = &row[4 * x];
            const uint32_t k = key(p[0], p[1], p[2]);
            if (k == last) continue;
            last = k;
            const auto at = std::find(distinct.begin(), distinct.end(), k);
            if (at != distinct.end() && !seen[static_cast<std::size_t>(at - distinct.begin())]) {
                seen[static_cast<std::size_t>(at - distinct.begin())] = true;
                ++found;
            }
        }
    }
    std::vector<Rgb> used;
    for (std::size_t i = 0; i < distinct.size(); ++i)
        if (seen[i] || found == distinct.size())
            used.push_back({static_cast<uint8_t>(distinct[i] >> 16), static_cast<uint8_t>(distinct[i] >> 8),
                            static_cast<uint8_t>(distinct[i])});
    if (used.empty()) used.push_back(palette.front());  // a page of no rows
    return used;
}

// One PCX page (input) to out: its rows decoded into a SafeOutput.
void decode_page(const Input& input, const std::string& in_name, const std::string& in_path,
                 const std::string& out_path, ImageFormat format, const Options& o) {
    // The readers of one Input share its file's offset: one after the other.
    std::vector<Rgb> palette;
    if (!o.rgb && format == ImageFormat::png)
        named(in_name, [&] {
            pcx::Reader scan(input.share());
            if (!scan.palette().empty()) palette = colours_used(scan);
        });
    pcx::Reader reader = named(in_name, [&] { return pcx::Reader(input.share()); });
    const ImageInfo& info = reader.info();

    const std::string out_name = out_path == "-" ? "standard output" : out_path;
    protect_input(in_path);
    SafeOutput out = named(out_name, [&] { return SafeOutput(out_path, o.force); });
    std::unique_ptr<ImageWriter> writer =
        named(out_name, [&] { return make_image_writer(format, out.fd(), info, palette); });
    std::vector<uint8_t> row(std::size_t{info.width} * 4);
    for (uint32_t y = 0; y < info.height; ++y) {
        named(in_name, [&] { reader.next_row(row.data()); });
        named(out_name, [&] { writer->write_row(row.data()); });
    }
    named(out_name, [&] {
        writer->finish();
        out.commit();
    });
    if (out_path != "-") {
        std::string how = "PPM";
        if (format == ImageFormat::png)
            how = palette.empty() ? "PNG" : "PNG of " + std::to_string(palette.size()) + " colours";
        std::printf("wrote %s: %u x %u pixels, %s, from %s\n", printable(out_path).c_str(), info.width,
                    info.height, how.c_str(), info.kind.c_str());
    }
}

// A DCX file's page names: OUT (or the DCX file's name) without its
// ending, "-001" and so on, and the format's ending.
std::string page_name(const std::string& base_of, ImageFormat format, size_t page) {
    std::string base = base_of;
    const auto slash = base.find_last_of('/');
    const auto dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) base.erase(dot);
    char number[32];
    std::snprintf(number, sizeof number, "-%03zu", page);
    return base + number + (format == ImageFormat::png ? ".png" : ".ppm");
}

// decode of a DCX file (a regular file named on the command line): every
// page, or --page N; false when it is no DCX file.
bool decode_dcx(const Options& o, const ReadOptions& read, std::optional<ImageFormat> format, int& status) {
    const DcxFile dcx(o.in);
    if (!dcx.is_open()) return false;
    const int fd = dcx.fd();
    if (!format) format = ImageFormat::png;
    const std::vector<DcxPage> pages = named(o.in, [&] { return read_dcx(fd, dcx.size()); });
    if (o.page > pages.size())
        throw Error(o.in + ": --page " + std::to_string(o.page) + ", but the DCX file has " +
                    std::to_string(pages.size()) + (pages.size() == 1 ? " page" : " pages"));
    for (size_t i = 0; i < pages.size(); ++i) {
        if (o.page && i + 1 != o.page) continue;
        const std::string name = o.in + ", page " + std::to_string(i + 1);
        const std::string out =
            o.page && !o.out.empty() ? o.out : page_name(o.out.empty() ? o.in : o.out, *format, i + 1);
        std::unique_ptr<std::FILE, CloseFile> f(
            ::fdopen(named(name, [&] { return copy_dcx_page(fd, pages[i]); }), "rb"));
        if (!f) throw Error(name + ": " + reason("cannot read", errno));
        try {
            const Input input = named(name, [&] { return pcx::open_input(f.get(), read); });
            decode_page(input, name, o.in, out, *format, o);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "tolvan16: %s: not enough memory\n", printable(name).c_str());
            status = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvan16: %s\n", printable(e.what()).c_str());
            status = 1;
        }
    }
    return true;
}

int run_decode(const Options& o) {
    const ReadOptions read = finish_read_options(o.read);  // a malformed size: status 2, from main
    std::optional<ImageFormat> format = !o.format.empty() ? parse_image_format(o.format)
                                        : o.out.empty()   ? std::nullopt
                                                          : image_format_for(o.out);
    try {
        int status = 0;
        if (decode_dcx(o, read, format, status)) return status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tolvan16: %s: not enough memory\n", printable(o.in).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvan16: %s\n", printable(e.what()).c_str());
        return 1;
    }
    if (o.out.empty()) {
        std::fprintf(stderr,
                     "tolvan16: decode: missing OUT (usage: tolvan16 decode [OPTIONS] FILE.pcx OUT)\n");
        return 2;
    }
    if (!format) {
        std::fprintf(stderr,
                     "tolvan16: decode: cannot tell the format from the name %s: give --format png or ppm\n",
                     printable(o.out).c_str());
        return 2;
    }
    try {
        const std::string in_name = o.in == "-" ? "standard input" : o.in;
        std::unique_ptr<std::FILE, CloseFile> f(o.in == "-" ? stdin : std::fopen(o.in.c_str(), "rb"));
        if (!f) throw Error(in_name + ": " + reason("cannot open", errno));
        if (o.page > 1)
            throw Error(in_name + ": --page " + std::to_string(o.page) + ", but a PCX file has one page");
        Input input = named(in_name, [&] { return pcx::open_input(f.get(), read); });
        decode_page(input, in_name, o.in, o.out, *format, o);
        return 0;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tolvan16: %s: not enough memory\n",
                     o.in == "-" ? "standard input" : printable(o.in).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvan16: %s\n", printable(e.what()).c_str());
        return 1;
    }
}

}  // namespace

void add_decode_command(CLI::App& app, int& status) {
    auto o = std::make_shared<Options>();
    CLI::App* sub = app.add_subcommand("decode", "Decode a PCX file to PNG or PPM");
    sub->add_option("FILE.pcx", o->in, "the PCX file ('-' for standard input)")->required();
    sub->add_option("OUT", o->out,
                    "the image to write ('-' for standard output, with --format); for a DCX file, the "
                    "name its pages' names are made from (OUT-001.png, ...), by default the DCX file's");
    sub->add_option("--page", o->page, "of a DCX file, page N alone (1 is the first), written to OUT")
        ->type_name("N")
        ->check(CLI::Range(size_t{1}, kDcxMaxPages));
    sub->add_option("--format", o->format, "png or ppm (default: from OUT's ending)")
        ->check(CLI::IsMember({"png", "ppm"}, CLI::ignore_case));
    sub->add_flag("-f,--force", o->force, "replace OUT if it exists");
    sub->add_flag("--rgb", o->rgb, "write a PNG as 8-bit RGB, not colour-mapped");
    add_read_options(*sub, o->read, false);
    sub->footer(kFooter);
    sub->callback([o, &status] { status = run_decode(*o); });
}

}  // namespace tv

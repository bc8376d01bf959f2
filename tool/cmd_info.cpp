// cmd_info.cpp - `tolvan16 info FILE.pcx...`: the header of each file, shown
// through the driver's page-header dialog (template 2001, HEADERDLG) as any
// host would run it, with the header as the dialog's record.
//
//   one file, interactive (standard input and output terminals), no
//     --no-dialog: the dialog in the terminal, then the same fields as
//     text, so that they stay on screen;
//   otherwise (several files, --no-dialog, not a terminal): each file's
//     fields as text under its name, read from the dialog while it runs,
//     with no key to press;
//   --svg OUT: a picture of the dialog (one file only);
//   --json: one object a line for each file, every header field, the
//     palette and the check of the rows (pcx_info.h).
//
// The dialog shows the record a host hands the driver, which states a page
// of bit planes as one plane of all their bits (1 bit x 4 planes is 4 bits
// in one plane), and the version and encoding of the pages the driver
// writes; so in the text its fields come under a heading that says so, and
// the file's own kind, colours and rows under a heading of their own.  Each
// file's text starts with its name.  Names are printed through printable()
// (sysio.h), so that a name cannot put terminal escapes on the screen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "engine/driver/dialogs.h"
#include "engine/image/pcx_info.h"
#include "engine/output/dcx.h"
#include "engine/output/safe_output.h"
#include "engine/util/sysio.h"
#include "tool/commands.h"
#include "tool/options.h"

namespace tv {
namespace {

constexpr const char* kFooter = R"(
The fields are the driver's page-header dialog: for one file, in the
terminal when standard input and output are one (Enter closes it, Ctrl-C
ends the command), then printed as text; for several files, or with
--no-dialog, each file's fields are printed as text under its name, with
no key to press.  The dialog shows the descriptor as a host
gives it to the driver: a page of bit planes is stated as one plane of all
its bits (a 1 bit x 4 planes file shows 4 bits per pixel, 1 plane), and the
version and encoding are those of the pages the driver writes.  Under "The
file" come the file's own kind, where its colours come from, and a check
that it holds every coded row its header claims (all rows are decoded to
find out).  A file that is not a PCX, or is too short for its header, gets
a one-line reason on standard error.

A DCX file (several pages in one) is listed page by page: "A DCX file of
N pages", then each page's fields under "FILE, page K of N" (with --json,
one object a page, with "page", "pages" and "offset" added).

--json prints one object a line for each file: "file", "size", "header"
(every field of the 128 bytes: "manufacturer", "version", "encoding",
"bits_per_pixel", "x_min", "y_min", "x_max", "y_max", "h_dpi", "v_dpi",
"palette" (16 [r, g, b]), "reserved", "planes", "bytes_per_line",
"palette_info", "h_screen", "v_screen", "filler" (hex)), then "width",
"height", "kind", "colours", "palette" and "palette_source" (the colours the
pixels stand for, 256 for an 8-bit file), and "check": "ok", "row_bytes",
"least_coded_bytes", "data_bytes", "rows", "coded_bytes", "unused_bytes",
or "reason".  A file without a PCX header gives {"file", "error"}.  Every
string is the text as it is, with two escapes that keep any file name exact
in valid JSON: a backslash is written as two, and each byte that is not
part of well-formed UTF-8 as \xHH (backslash, x, two lower-case hex digits).

Examples:
  tolvan16 info page.pcx
  tolvan16 info *.pcx
  tolvan16 info --svg header.svg page.pcx
  tolvan16 info --json *.pcx | jq -r 'select(.check.ok | not) | .file'

Exit status: 0 every file read whole, 1 some file failed (each named on
standard error), 2 usage.)";

struct Options {
    std::vector<std::string> files;
    std::string svg;
    bool json = false, force = false, no_dialog = false;
    ReadSettings read;
    ReadOptions limits;  // from read, before any file is looked at
};

std::string thousands(uint64_t n) {
    std::string s = std::to_string(n);
    for (std::size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
    return s;
}

// "one plane of 4 bits", "3 planes of 8 bits".
std::string planes_of_bits(int planes, int bits) {
    const std::string p = planes == 1 ? "one plane" : std::to_string(planes) + " planes";
    return p + " of " + std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

void print_text(const std::string& name, const pcx::Inspection& in) {
    const pcx::Header& h = *in.header;
    const IMAGEDESC desc = pcx::header_record(h);
    const bool same = desc.nBitsPixel == h.bits && desc.nPlanes == h.planes;
    std::printf(
        "%s\n  The page-header dialog: the descriptor as a host gives it to the driver\n"
        "  (%s%s), with the version and encoding the driver writes\n%s",
        printable(name).c_str(), planes_of_bits(desc.nPlanes, desc.nBitsPixel).c_str(),
        same ? ", as in the file" : "", header_lines(desc, "    ").c_str());
    if (!in.layout) return;
    std::printf("  The file\n");
    std::printf("    %-24s%s, version %u\n", "Kind", in.layout->kind.c_str(), h.version);
    if (!in.palette_source.empty()) std::printf("    %-24sfrom %s\n", "Colours", in.palette_source.c_str());
    if (in.problem.empty())
        std::printf("    %-24s%u of %u, in %s of the %s bytes after the header: complete\n", "Rows", in.rows,
                    in.layout->height, thousands(in.coded_bytes).c_str(),
                    thousands(in.layout->data_bytes).c_str());
    else
        std::printf("    %-24s%u of %u read whole: incomplete\n", "Rows", in.rows, in.layout->height);
}

void write_picture(const IMAGEDESC& desc, const std::string& path, bool force) {
    SafeOutput out(path, force);
    // The picture goes to the temporary file, by its descriptor's own path.
    dialog_picture("/proc/self/fd/" + std::to_string(out.fd()), [&] { run_header_dialog(desc); });
    out.commit();
}

// The reason an exception gives, in the user's words.
std::string reason_of(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory";
    return e.what();
}

// One file's view; `printed` counts the texts so far, a blank line apart.
// The pages of a DCX file (a regular file named on the command line),
// each as a PCX of its own under "NAME, page K of N"; false when file is
// no DCX file.
bool dcx_info(const Options& o, const std::string& file, int& printed) {
    const DcxFile dcx(file);
    if (!dcx.is_open()) return false;
    const int fd = dcx.fd();
    std::vector<DcxPage> pages;
    try {
        pages = read_dcx(fd, dcx.size());
    } catch (const Error& e) {
        throw Error(file + ": " + e.what());
    }
    if (!o.json) {
        if (printed++ > 0) std::printf("\n");
        std::printf("%s\n  A DCX file of %zu page%s\n", printable(file).c_str(), pages.size(),
                    pages.size() == 1 ? "" : "s");
    }
    std::string problems;
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string name =
            file + ", page " + std::to_string(i + 1) + " of " + std::to_string(pages.size());
        pcx::Inspection in;
        {
            std::FILE* f = ::fdopen(copy_dcx_page(fd, pages[i]), "rb");
            if (!f) throw Error(name + ": " + reason("cannot read", errno));
            in = pcx::inspect(f, o.limits);
            std::fclose(f);
        }
        if (o.json) {
            nlohmann::ordered_json j = pcx::to_json(file, in);
            j["page"] = i + 1;
            j["pages"] = pages.size();
            j["offset"] = pages[i].offset;
            std::printf("%s\n", j.dump().c_str());
        } else if (in.header) {
            std::printf("\n");
            print_text(name, in);
        }
        if (!in.problem.empty()) problems += (problems.empty() ? "" : "; ") + name + ": " + in.problem;
    }
    std::fflush(stdout);
    if (!problems.empty()) throw Error(problems);
    return true;
}

void info_of(const Options& o, const std::string& file, bool terminal, int& printed) {
    const std::string name = file == "-" ? "standard input" : file;
    if (o.svg.empty() && dcx_info(o, file, printed)) return;
    try {
        pcx::Inspection in;
        if (std::FILE* f = file == "-" ? stdin : std::fopen(file.c_str(), "rb")) {
            in = pcx::inspect(f, o.limits);
            if (f != stdin) std::fclose(f);
        } else {
            in.problem = reason("cannot open", errno);
        }
        if (o.json) {
            std::printf("%s\n", pcx::to_json(name, in).dump().c_str());
        } else if (in.header) {
            const IMAGEDESC desc = pcx::header_record(*in.header);
            if (!o.svg.empty()) {
                try {
                    write_picture(desc, o.svg, o.force);
                } catch (const Error& e) {
                    throw Error(o.svg + ": " + e.what());
                }
            } else {
                if (terminal) show_in_terminal([&] { run_header_dialog(desc); });
                if (printed++ > 0) std::printf("\n");
                print_text(name, in);
            }
        }
        std::fflush(stdout);
        if (!in.problem.empty()) throw Error(name + ": " + in.problem);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(name + ": " + reason_of(e));
    }
}

int run_info(const Options& o) {
    if (!o.svg.empty() && o.files.size() != 1) {
        std::fprintf(stderr, "tolvan16: info --svg takes one FILE.pcx, not %zu\n", o.files.size());
        return 2;
    }
    int status = 0;
    for (const std::string& file : o.files) protect_input(file);
    try {
        const bool terminal = !o.json && o.svg.empty() && !o.no_dialog && o.files.size() == 1 && interactive();
        int printed = 0;
        for (const std::string& file : o.files) {
            try {
                info_of(o, file, terminal, printed);
            } catch (const std::exception& e) {
                std::fflush(stdout);
                std::fprintf(stderr, "tolvan16: %s\n", printable(reason_of(e)).c_str());
                status = 1;
            }
        }
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tolvan16: %s\n", printable(reason_of(e)).c_str());
        return 1;
    }
    return status;
}

}  // namespace

void add_info_command(CLI::App& app, int& status) {
    auto o = std::make_shared<Options>();
    CLI::App* sub = app.add_subcommand("info", "Show the header of PCX files through the page-header dialog");
    sub->add_option("FILE.pcx", o->files, "the PCX files ('-' for standard input)")->required();
    auto* svg = sub->add_option("--svg", o->svg, "write a picture of the dialog to OUT instead (one file)")
                    ->type_name("OUT");
    auto* json = sub->add_flag("--json", o->json, "print every header field as JSON, one object a line");
    svg->excludes(json);
    sub->add_flag("--no-dialog", o->no_dialog,
                  "print the fields as text, without the dialog, also for one file at a terminal (several "
                  "files always are)");
    sub->add_flag("-f,--force", o->force, "replace the --svg picture if it exists");
    add_read_options(*sub, o->read, false);
    sub->footer(kFooter);
    sub->callback([o, &status] {
        o->limits = finish_read_options(o->read);  // a malformed size: status 2, from main
        status = run_info(*o);
    });
}

}  // namespace tv

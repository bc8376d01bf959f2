// cmd_write.cpp - `tolvan16 write IN OUT.pcx` and `tolvan16 write IN... -o DIR`.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "host/cli/batch.h"
#include "host/cli/options.h"
#include "host/cli/commands.h"
#include "host/image/readers.h"

namespace tool {
namespace {

// Declares the write subcommand and turns its parsed arguments into a batch of conversions. The
// option parser fills one WriteCommand, and the subcommand's callback then passes it to Run. Run
// settles the options, pairs each input with an output path and refuses bad combinations before
// any conversion starts. After that run_batch calls a lambda for each pair, perhaps on several
// threads at once, and its result becomes the exit status.
struct WriteCommand {
    std::vector<std::string> files;
    std::string out_dir;
    WriteSettings settings;
    BatchOptions batch;
};

// DIR/NAME.pcx for the input IN (its name without folder and ending).
std::string OutputFor(const std::string& dir, const std::string& in) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string base = in == "-" ? "stdin" : in.substr(in.find_last_of('/') + 1);
    const auto dot = base.find_last_of('.');
    // Only the last ending goes: "scans/a.b.png" becomes "a.b". A dot in first place is part of
    // the name, so ".png" stays whole.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    // dir must not be empty, as back() needs a character; Run calls this only when out_dir is set.
    return dir + (dir.back() == '/' ? "" : "/") + base + ".pcx";
}

// Returns 2 for a mistake in the arguments, 1 for an output folder that cannot be used, else the
// batch's own status.
int Run(WriteCommand& c) {
    WriteOptions options;
    if (const int st = finish_write_options_or_status("write", c.settings, options)) return st;
    std::vector<std::string> ins, outs;
    if (c.out_dir.empty()) {
        if (c.files.size() != 2) {
            std::fprintf(stderr, "tolvan16 write: give IN OUT.pcx, or IN... -o DIR for several inputs\n");
            return 2;
        }
        ins = {c.files[0]};
        outs = {c.files[1]};
    } else {
        struct stat st {};
        if (::stat(c.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "tolvan16: %s: %s\n", c.out_dir.c_str(),
                         errno == ENOENT || !S_ISDIR(st.st_mode) ? "no such folder" : std::strerror(errno));
            return 1;
        }
        ins = c.files;
        // Paths are compared as text: a/x.png and b/x.jpg both give DIR/x.pcx, and without this
        // check two workers could write the same page.
        std::set<std::string> seen;
        for (const std::string& in : ins) {
            outs.push_back(OutputFor(c.out_dir, in));
            if (!seen.insert(outs.back()).second) {
                std::fprintf(stderr, "tolvan16 write: two inputs would both be written to %s\n",
                             outs.back().c_str());
                return 2;
            }
        }
    }
    // Only inputs are counted, so "- -" (standard input to standard output) passes.
    if (std::count(ins.begin(), ins.end(), "-") > 1) {
        std::fprintf(stderr, "tolvan16 write: standard input can be read only once\n");
        return 2;
    }
    // Capturing by reference is sound because run_batch joins its threads before it returns, while
    // ins, outs and options still live. ins and outs match index for index.
    return run_batch(ins, c.batch, [&](size_t i) {
        const Input input = named(ins[i], [&] { return Input(ins[i]); });
        // convert opens the image more than once, so it gets an opener over this one Input rather
        // than a single reader.
        return "-> " + outs[i] + ": " + convert([&] { return input.open(); }, ins[i], outs[i], options);
    });
}

}  // namespace

void add_write_command(CLI::App& app, int& status) {
    // The options and the callback refer to this object after the function has returned; the
    // callback's copy of the shared_ptr keeps it alive through parsing.
    auto c = std::make_shared<WriteCommand>();
    CLI::App* sub = app.add_subcommand("write", "Turn images into 16-colour PCX pages");
    sub->add_option("files", c->files, "IN OUT.pcx, or with -o the inputs")->required()->type_name("FILE");
    sub->add_option("-o,--output-dir", c->out_dir, "write each input IN to DIR/IN-without-ending.pcx")
        ->type_name("DIR");
    add_write_options(*sub, c->settings);
    // An explicit 0 is refused, while the default 0 remains and lets run_batch choose the number
    // of threads.
    sub->add_option("-j,--jobs", c->batch.jobs, "conversions at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    sub->add_flag("-q,--quiet", c->batch.quiet, "no progress bar or summary");
    sub->add_flag("-v,--verbose", c->batch.verbose,
                  "a line for each page written: its source, palette and error");
    sub->footer(std::string("Turn an image into a 16-colour PCX page, or several images into pages in DIR.\n"
                            "Reads PNG (every colour type, 1 to 16 bits, interlaced), JPEG, netpbm\n"
                            "PBM/PGM/PPM/PAM (plain and raw) and PCX, recognised by content, not by name;\n"
                            "\"-\" is standard input or output.  Transparency is composited over the\n"
                            "background.\n"
                            "\n"
                            "Colours: an image of at most 16 colours keeps exactly those, losslessly, in\n"
                            "the palette in the order they first appear (rows top to bottom, each left to\n"
                            "right); an image of more is reduced to 16 by libimagequant and dithered.\n"
                            "--palette maps to a fixed palette instead.  The header gets the file's\n"
                            "resolution when it states one (PNG pHYs, JPEG density), else 75 dpi."
                            "\n\n"
                            "Examples:\n"
                            "  tolvan16 write photo.jpg photo.pcx\n"
                            "  tolvan16 write --palette vga --dither ordered logo.png logo.pcx\n"
                            "  tolvan16 write scans/*.png -o pages/ -j 4 --verbose\n"
                            "  pngtopnm in.png | tolvan16 write - - > out.pcx\n\n") +
                kExitStatuses);
    // status is held by reference, so the caller's variable must outlive the parse.
    sub->callback([c, &status] { status = Run(*c); });
}

}  // namespace tool

// options.h - the options `write` and `demo` share, and their parsing.
//
// The values arrive as strings and are turned into WriteOptions after the
// command line is parsed, so that every mistake is reported the same way:
// one line, exit status 2.
#pragma once

#include <string>

#include "host/cli/convert.h"

namespace CLI {
class App;
}

namespace tool {

struct WriteSettings {
    std::string palette, dither = "library", background = "white", dpi, screen = "640,480";
    unsigned band_rows = 0;
    bool force = false;
};

// Adds --palette, --dither, --background, --dpi, --screen, --band-rows
// and --force to a subcommand.
void add_write_options(CLI::App& sub, WriteSettings& s);

// Fills o from s; throws UsageError for a malformed value and Error for a
// palette file that cannot be read, each with a one-line reason.
void finish_write_options(const WriteSettings& s, WriteOptions& o);

// finish_write_options with its mistakes reported on standard error as
// "tolvan16 COMMAND: ..." (a usage mistake) or "tolvan16: ..." (a palette
// file); 0 when o is filled, else the exit status (2 or 1).
int finish_write_options_or_status(const char* command, const WriteSettings& s, WriteOptions& o);

// The exit statuses, for every subcommand's --help.
extern const char* const kExitStatuses;

}  // namespace tool

// options.h - the options `write` and `demo` share, and their parsing.
//
// The values arrive as strings and are turned into WriteOptions after the
// command line is parsed, so that every mistake is reported the same way:
// one line, "tolvan16: " and what was given and what is expected, exit
// status 2 (a palette file that exists but cannot be read is a failure,
// status 1).
#pragma once

#include <string>
#include <vector>

#include "engine/convert.h"

namespace CLI {
class App;
class Option;
}

namespace tv {

struct WriteSettings {
    std::string palette, dither = "default", background = "white", dpi, screen = "640,480", colours = "16",
                scan_scale = "auto";
    std::string band_rows;  // "" for the default
    bool force = false;
    bool has_palette = false;  // --palette was given (even as "")

    // --dither-strength: 0 to 100, "" for the default (100)
    std::string dither_strength;
    // --transparent-index K, --alpha-threshold T ("" when not given) and
    // --write-palette FILE.
    std::string transparent_index, alpha_threshold, write_palette;
};

// --memory-limit (write, decode, info), --lenient and --no-orientation
// (write).
struct ReadSettings {
    std::string memory_limit;
    bool memory_limit_given = false;  // even as ""
    bool lenient = false;
    bool no_orientation = false;
    // --frame N (write): the picture of a file that holds several, from 1
    // ("" for the first).
    std::string frame;
};

// Adds --memory-limit SIZE to a subcommand, and --lenient,
// --no-orientation and --frame N when the subcommand reads pictures (the help of
// --memory-limit names what the subcommand holds whole: images for one
// that reads them, else PCX files).
void add_read_options(CLI::App& sub, ReadSettings& s, bool lenient);

// The readers' options from s; throws UsageError for a malformed size.
ReadOptions finish_read_options(const ReadSettings& s);

// The palettes --palette knows by name, in the order --help lists them.
const std::vector<std::string>& palette_names();

// Adds --palette, --colors, --dither, --dither-strength, --background,
// --dpi, --screen, --band-rows and --force to a subcommand.
void add_write_options(CLI::App& sub, WriteSettings& s);

// Adds --write-palette FILE (write alone: its pages' palette out).
void add_write_palette_option(CLI::App& sub, WriteSettings& s);

// Fills o from s; throws UsageError for a malformed value (such as a
// --palette that is neither a palette's name nor an existing file) and
// Error for a palette file that cannot be read, each with a one-line
// reason.
void finish_write_options(const WriteSettings& s, WriteOptions& o);

// finish_write_options with its mistakes reported on standard error as
// "tolvan16: ..."; 0 when o is filled, else the exit status (2 for a usage
// mistake, 1 for a palette file).  `command` is kept for the callers.
int finish_write_options_or_status(const char* command, const WriteSettings& s, WriteOptions& o);

// --size, --fit, --pixel-aspect, --target and --origin (write): the page
// fitted to the machine it is for.
struct FitSettings {
    std::string size, fit, pixel_aspect, target, origin;
    // The options a --target's parts give way to, found when added.
    const CLI::Option *colours = nullptr, *screen = nullptr, *dpi = nullptr;
};

// Adds the fit options to a subcommand that has add_write_options' ones.
// `--target list` prints the targets and what each sets, and ends the
// command line there (status 0).
void add_fit_options(CLI::App& sub, FitSettings& f);

// After finish_write_options: a target's parts first, then every option
// given on the command line over its part (--palette, --colors, --screen,
// --dpi, --size, --fit, --pixel-aspect).  Throws UsageError for a
// malformed value.
void finish_fit_options(const FitSettings& f, const WriteSettings& s, WriteOptions& o);

// The lines of `--target list`.
std::string target_list();

// The exit statuses, for every subcommand's --help.
extern const char* const kExitStatuses;

// How the tool was started, for commands it prints to try next: argv[0]
// when it names a path, else "tolvan16" (found on the PATH).
const std::string& program_name();
void set_program_name(const char* argv0);

// s as one word of a shell's command line: as it is when it needs no
// quoting, else in single quotes.
std::string shell_word(const std::string& s);

}  // namespace tv

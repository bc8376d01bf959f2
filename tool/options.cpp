// options.cpp - the shared options of `write` and `demo`.
#include "tool/options.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/util/sysio.h"
#include "tool/progress.h"

namespace tv {
namespace {

// A band is at most 64 KB: 65,536 rows of a page one pixel wide.
constexpr long kMostBandRows = 65536;

// "A" or "A,B" of whole numbers in [lo, hi]; a single value stands for both.
bool parse_pair(const std::string& text, long lo, long hi, long& a, long& b) {
    char* end = nullptr;
    // The leading digit is required because strtol would otherwise skip spaces and take a sign, so
    // " 5", "+5" and "-5" are refused here. The callers' ranges therefore never see a negative
    // number.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // strtol reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would look like an overflow. One reset serves both conversions, since the
    // first returns at once on ERANGE.
    errno = 0;
    a = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return false;
    // With "300" both results are 300. With "300,150" b is replaced below. Callers that want a
    // single number must look for the comma themselves, since "50,50" passes here too.
    b = a;
    if (*end == ',') {
        const char* second = end + 1;
        // Refuses "300," (the character here is the terminator) as well as "300,-1" and "300,
        // 150".
        if (!std::isdigit(static_cast<unsigned char>(*second))) return false;
        b = std::strtol(second, &end, 10);
        if (end == second || errno == ERANGE) return false;
    }
    // Anything after the last number, as in "300dpi", fails the terminator test. The outputs may
    // already be changed when this returns false, so callers use them only on success.
    return *end == '\0' && a >= lo && a <= hi && b >= lo && b <= hi;
}

// Accepts a name, six hex digits with or without '#', or three decimals. The colour is written
// only on success, so a refused text leaves the caller's value as it was.
bool parse_colour(std::string t, Rgb& c) {
    t = lower_case(t);
    if (t == "white") return c = {255, 255, 255}, true;
    if (t == "black") return c = {0, 0, 0}, true;
    if (!t.empty() && t[0] == '#') t.erase(0, 1);
    // Six characters that are all hex digits are taken as rrggbb. A decimal triple cannot match,
    // because its commas are not in the set. The text is already lower-case, so a to f are enough.
    if (t.size() == 6 && t.find_first_not_of("0123456789abcdef") == std::string::npos) {
        const unsigned long v = std::strtoul(t.c_str(), nullptr, 16);
        // The casts keep the low eight bits of each shift: ff8000 gives 0xff (255), then 0xff80
        // cut to 0x80 (128), then 0.
        c = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return true;
    }
    // Decimal form: each conversion must consume something and stop at a comma, the last one at
    // the end of the text. The values stay long until the range test, so 256 is refused rather
    // than wrapped to 0 by the cast.
    long r, g, b;
    char* end = nullptr;
    r = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != ',') return false;
    const char* p = end + 1;
    g = std::strtol(p, &end, 10);
    if (end == p || *end != ',') return false;
    p = end + 1;
    b = std::strtol(p, &end, 10);
    if (end == p || *end || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return false;
    c = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    return true;
}

// The palettes known by name; a later one goes here and nowhere else
// (--help, the manual page and the completions list these).
struct NamedPalette {
    // Must be lower-case: palette_for() lowers the user's value before comparing it with this.
    const char* name;
    // Goes in parentheses after the name in the help text of --palette, so it is a phrase without
    // a full stop.
    const char* about;
    PaletteKind kind;
};
constexpr NamedPalette kPalettes[] = {
    {"auto", "the default: the image's own colours when it has at most N, else N chosen for it",
     PaletteKind::Auto},
    {"vga", "the standard 16 VGA colours", PaletteKind::Vga},
    {"ega", "the best N of the 64 EGA colours", PaletteKind::Ega},
    {"cga0", "CGA palette 0: black, green, red, yellow", PaletteKind::Cga0},
    {"cga1", "CGA palette 1: black, cyan, magenta, white", PaletteKind::Cga1},
    {"grey", "N evenly spaced greys", PaletteKind::Grey},
    {"mono", "black and white", PaletteKind::Mono},
};

// Joins with commas, and with `last` before the final word: with " or ", three words give "a, b or
// c" and two give "a or b". A single word stands alone, since the first index is tested before the
// last one.
std::string join_words(const std::vector<std::string>& words, const char* last) {
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return s;
}

// --palette: a name, else a file that exists (a missing one is taken for
// a misspelt name: a usage mistake).
void palette_for(const std::string& value, WriteOptions& o) {
    // Names are tried before the file system, so a file called "vga" in the current folder needs a
    // path such as ./vga. "gray" is accepted as a second spelling of the grey entry without being
    // listed as a name.
    for (const NamedPalette& p : kPalettes)
        if (lower_case(value) == p.name || (p.kind == PaletteKind::Grey && lower_case(value) == "gray")) {
            o.palette_kind = p.kind;
            return;
        }
    struct stat st {};
    // An empty value or a path that does not exist is a UsageError, which
    // finish_write_options_or_status() turns into status 2. Other stat failures, such as a folder
    // that may not be searched, go on to the read below, whose errors are reported as failures of
    // the file.
    if (value.empty() || (::stat(value.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)))
        throw UsageError("--palette " + value + ": neither a palette's name (" +
                         join_words(palette_names(), " or ") + ") nor a file");
    try {
        o.palette = read_palette_file(value);
        // Set after the read has succeeded, so a file that cannot be read does not leave the kind
        // saying File.
        o.palette_kind = PaletteKind::File;
    } catch (const Error& e) {
        // Thrown again as a plain Error with the option and the value in front, so that the
        // message shows which argument it belongs to.
        throw Error("--palette " + value + ": " + e.what());
    }
}

// Holds the one string that program_name() reads and set_program_name() replaces. Being local to a
// function, it is built at first use, whatever the order in which other files' statics are
// initialised.
std::string& program_name_slot() {
    static std::string name = "tolvan16";
    return name;
}

}  // namespace

const std::vector<std::string>& palette_names() {
    // Built once, from the table, on the first call. The returned reference stays valid for the
    // rest of the program's normal run.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const NamedPalette& p : kPalettes) n.push_back(p.name);
        return n;
    }();
    return names;
}

const std::string& program_name() { return program_name_slot(); }

void set_program_name(const char* argv0) {
    // A name typed without a slash was found through PATH, so the default name is kept. With a
    // slash, such as ./build/tolvan16, the path as typed is kept. A null argv0 changes nothing.
    if (argv0 && std::strchr(argv0, '/')) program_name_slot() = argv0;
}

std::string shell_word(const std::string& s) {
    // A word made only of the listed characters is returned unquoted. The empty string must not
    // take this way: it falls through and becomes '', which a shell still sees as an argument.
    if (!s.empty() &&
        s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=+,@%-") ==
            std::string::npos)
        return s;
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

const char* const kExitStatuses =
    "Exit status: 0 success, 1 an input or output failed (each failure is named\n"
    "on standard error), 2 a mistake on the command line.";

// `lenient` selects both the wording of --memory-limit and whether the three options after it
// exist at all. The options and the callback refer to `s`, which must therefore outlive the
// parsing of `sub`.
void add_read_options(CLI::App& sub, ReadSettings& s, bool lenient) {
    const std::string held = lenient ? "an input may take when it must be held whole (a progressive JPEG, an "
                                       "interlaced PNG, a copy of a pipe)"
                                     : "the copy of a PCX file that is not a regular file (standard input from "
                                       "a pipe, a FIFO) may take";
    sub.add_option("--memory-limit", s.memory_limit,
                   "the most memory " + held + ": default " + size_text(ReadOptions::kDefaultMemoryLimit) +
                       "; e.g. 4G, 1536M")
        ->type_name("SIZE")
        ->each([&s](const std::string&) { s.memory_limit_given = true; });
    if (lenient)
        sub.add_flag("--lenient", s.lenient,
                     "read a damaged or cut-short JPEG as far as it goes (the rest grey) instead of "
                     "refusing it");
    if (lenient)
        sub.add_flag("--no-orientation", s.no_orientation,
                     "keep the rows as the file stores them, rather than turned upright as its EXIF "
                     "orientation says (a photo's JPEG, a PNG's eXIf)");
    // --frame: which picture of a GIF or a TIFF.
    if (lenient)
        sub.add_option("--frame", s.frame,
                       "the picture to read of a file that holds several: a GIF's frame or a TIFF's page, "
                       "from 1 (the default)")
            ->type_name("N");
}

// Turns the raw texts into values after parsing. It serves commands with or without the lenient
// options: where those were not added, their settings simply keep their initial values.
ReadOptions finish_read_options(const ReadSettings& s) {
    ReadOptions o;
    o.lenient = s.lenient;
    o.orientation = !s.no_orientation;
    if (!s.frame.empty()) {
        // A whole number from 1; what a GIF or TIFF holds is checked as it is read.
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(s.frame.c_str(), &end, 10);
        // The digit test is needed because strtoul accepts "-1" and wraps it to a huge number. The
        // upper bound matters where unsigned long has 64 bits: without it 4294967297 would be cut
        // to frame 1 by the cast.
        if (!std::isdigit(static_cast<unsigned char>(s.frame[0])) || *end || errno || n < 1 || n > UINT32_MAX)
            throw UsageError("--frame " + shell_word(s.frame) + ": expects a whole number from 1");
        o.frame = static_cast<uint32_t>(n);
    }
    // Returns with the default limit when the option is absent. An option given with an empty
    // value goes on to parse_size() instead of being ignored.
    if (s.memory_limit.empty() && !s.memory_limit_given) return o;
    try {
        o.memory_limit = parse_size(s.memory_limit);
    } catch (const Error&) {
        throw UsageError("--memory-limit " + shell_word(s.memory_limit) + ": expects a size such as 4G or 1536M");
    }
    return o;
}

// ---- --dither-strength ----------------------------------------------------

void add_dither_strength_option(CLI::App& sub, WriteSettings& s) {
    // Stored as text, like the other numeric options here, so that finish_dither_strength() can
    // word the error itself and tell an absent option (empty) from one that was given.
    sub.add_option("--dither-strength", s.dither_strength,
                   "how much of its error a pixel passes on under error diffusion, or how far the ordered "
                   "dither mixes, 0 to 100 (default 100, all of it; 50 as pngquant --floyd=0.5; 0 is --dither "
                   "none)")
        ->type_name("N");
}

void finish_dither_strength(const WriteSettings& s, WriteOptions& o) {
    if (s.dither_strength.empty()) return;
    long a = 0, b = 0;
    // parse_pair() would accept "50,50", so the comma is refused separately. The same pair of
    // tests guards the other single-number options below.
    if (!parse_pair(s.dither_strength, 0, 100, a, b) || s.dither_strength.find(',') != std::string::npos)
        throw UsageError("--dither-strength " + shell_word(s.dither_strength) +
                         ": expects a whole number from 0 to 100");
    o.dither_strength = static_cast<int>(a);
}

// ---------------------------------------------------------------------------

void add_write_options(CLI::App& sub, WriteSettings& s) {
    // Both strings are built from the table: `names` becomes "auto|vga|...|mono|" and `about` ends
    // in ", ", so the literal texts joined to them must go on with "FILE" and "or FILE".
    std::string names, about;
    for (const NamedPalette& p : kPalettes) {
        names += std::string(p.name) + "|";
        about += std::string(p.name) + " (" + p.about + "), ";
    }
    sub.add_option(
           "--palette", s.palette,
           "the page's colours: " + about +
               "or FILE of up to 256 colours: a GIMP .gpl, JASC or RIFF .pal, Adobe .act, paint.net .txt or "
               "hex list (one rrggbb a line) palette, a PCX, or a PNG's colours (its "
               "palette, or its distinct colours), the best N of them when it holds more; a name is taken "
               "before a file of that name (./vga is the file)")
        ->type_name(names + "FILE")
        ->each([&s](const std::string&) { s.has_palette = true; });
    sub.add_option("--colors", s.colours,
                   "at most N colours on the page, 2 to 16 (default 16), as pnmquant N or -colors N")
        ->type_name("N");
    // The choices are checked by CLI11 during parsing, so finish_write_options() maps the words
    // without an error branch of its own. A new word must be added in both places.
    sub.add_option("--dither", s.dither,
                   "for every palette but the image's own colours: default (the best measured: fs), fs "
                   "(Floyd-Steinberg error diffusion, serpentine, its error clamped), ordered (8x8 Bayer) "
                   "or none (the nearest colour)")
        ->check(CLI::IsMember({"default", "fs", "ordered", "none"}))
        ->type_name("MODE");
    add_dither_strength_option(sub, s);
    // The fixed list of choices is what lets finish_write_options() pass the text straight to
    // std::stoul.
    sub.add_option("--scan-scale", s.scan_scale,
                   "the first pass, which looks at the colours, reads a JPEG at 1/N of its size: 1 (every "
                   "pixel), 2, 4, 8, or auto (the default: the smallest copy of at least a million pixels)")
        ->check(CLI::IsMember({"auto", "1", "2", "4", "8"}))
        ->type_name("N");
    sub.add_option("--background", s.background,
                   "what transparency is composited over: white (default), black, #rrggbb or r,g,b")
        ->type_name("COLOUR");
    sub.add_option("--dpi", s.dpi, "resolution in the header (default: the file's own, else 75)")
        ->type_name("X[,Y]");
    sub.add_option("--screen", s.screen, "screen size in the header (default 640,480)")->type_name("W,H");
    sub.add_option("--band-rows", s.band_rows,
                   "rows handed to the driver at once, 1 to " + std::to_string(kMostBandRows) +
                       " (default: as many as fit in 64 KB)")
        ->type_name("N");
    sub.add_flag("-f,--force", s.force, "replace an existing output");
    // The user's own palette: a transparent index.
    sub.add_option("--transparent-index", s.transparent_index,
                   "pixels of alpha 0 become index K (below --colors), whose entry is the --background "
                   "colour; the other colours are chosen from the rest, which is composited as always")
        ->type_name("K");
    sub.add_option("--alpha-threshold", s.alpha_threshold,
                   "with --transparent-index: pixels of alpha below T (1 to 255; default 1, alpha 0 alone; "
                   "128 is below half) become index K")
        ->type_name("T");
}

void add_write_palette_option(CLI::App& sub, WriteSettings& s) {
    sub.add_option("--write-palette", s.write_palette,
                   "also write the page's palette to FILE, of the kind its ending names: .gpl (GIMP), .act "
                   "(Adobe), .pal (JASC), .txt (paint.net) or .hex (one rrggbb a line)")
        ->type_name("FILE");
}

// Checks the settings and fills `o` field by field, throwing at the first mistake, so `o` may be
// half filled after an exception. It must run before finish_fit_options(), which takes the values
// set here as the user's.
void finish_write_options(const WriteSettings& s, WriteOptions& o) {
    o.force = s.force;
    if (!s.band_rows.empty()) {
        long rows = 0, same = 0;
        // `same` only receives the second value parse_pair() produces. The comma test ensures that
        // it is a copy of the first.
        if (!parse_pair(s.band_rows, 1, kMostBandRows, rows, same) || s.band_rows.find(',') != std::string::npos)
            throw UsageError("--band-rows " + s.band_rows + ": expects a whole number of rows from 1 to " +
                             std::to_string(kMostBandRows) + " (a band fits in 64 KB)");
        o.page.band_rows = static_cast<unsigned>(rows);
    }
    o.dither = s.dither == "fs"        ? Dither::FloydSteinberg
               : s.dither == "ordered" ? Dither::Ordered
               : s.dither == "none"    ? Dither::None
                                       : Dither::Default;
    finish_dither_strength(s, o);
    // 0 stands for auto. The other accepted words are the plain numbers 1, 2, 4 and 8.
    o.scan_scale = s.scan_scale == "auto" ? 0 : static_cast<uint32_t>(std::stoul(s.scan_scale));
    if (!parse_colour(s.background, o.background))
        throw UsageError("--background " + s.background + ": expects white, black, #rrggbb or r,g,b");
    // Not initialised: each use below follows a successful parse_pair(), which sets both.
    long a, b;
    if (!s.dpi.empty()) {
        // A single value serves both axes: "300" gives 300 by 300. When the option is absent the
        // fields of `o.page` are left as they came.
        if (!parse_pair(s.dpi, 1, 32767, a, b))
            throw UsageError("--dpi " + s.dpi + ": expects X or X,Y from 1 to 32767");
        o.page.dpi_x = static_cast<double>(a);
        o.page.dpi_y = static_cast<double>(b);
    }
    // Unlike --dpi, a lone number is refused, since a width does not imply a height. There is no
    // test for an empty text either, so the setting must hold a valid W,H even when the option was
    // not given.
    if (!parse_pair(s.screen, 1, 32767, a, b) || s.screen.find(',') == std::string::npos)
        throw UsageError("--screen " + s.screen + ": expects W,H from 1 to 32767");
    o.page.screen_w = static_cast<int>(a);
    o.page.screen_h = static_cast<int>(b);
    // Must come before the transparent index, whose upper bound is the number of colours found
    // here.
    if (!parse_pair(s.colours, 2, 16, a, b) || s.colours.find(',') != std::string::npos)
        throw UsageError("--colors " + s.colours + ": expects a whole number from 2 to 16");
    o.colours = static_cast<int>(a);
    if (!s.transparent_index.empty()) {
        // Indices count from 0, so --colors 4 allows 0 to 3.
        if (!parse_pair(s.transparent_index, 0, o.colours - 1, a, b) ||
            s.transparent_index.find(',') != std::string::npos)
            throw UsageError("--transparent-index " + s.transparent_index + ": expects an index from 0 to " +
                             std::to_string(o.colours - 1) + " (below --colors)");
        // One entry is set aside for the transparent pixels, and two colours must remain for the
        // picture. --colors 2 with index 1 passes the range test above and is refused here.
        if (o.colours < 3)
            throw UsageError("--transparent-index takes one of the page's colours: --colors 3 at least");
        o.transparent_index = static_cast<int>(a);
    }
    if (!s.alpha_threshold.empty()) {
        // The threshold has no meaning without an index to assign, so giving it alone is reported
        // as a mistake rather than ignored.
        if (s.transparent_index.empty())
            throw UsageError(
                "--alpha-threshold says which pixels become the transparent index: give "
                "--transparent-index K with it");
        if (!parse_pair(s.alpha_threshold, 1, 255, a, b) || s.alpha_threshold.find(',') != std::string::npos)
            throw UsageError("--alpha-threshold " + s.alpha_threshold +
                             ": expects a whole number from 1 to 255");
        o.alpha_threshold = static_cast<int>(a);
    }
    if (!s.write_palette.empty()) palette_kind_for_name(s.write_palette);  // its kind, checked before writing
    // Returns when no palette was asked for, leaving the kind in `o` alone. An explicitly empty
    // --palette goes on, and palette_for() refuses it.
    if (!s.has_palette && s.palette.empty()) return;
    // Last, because it may read a file: mistakes in the other options are reported before any
    // palette file is opened.
    palette_for(s.palette, o);
}

// ---- the page fitted to its machine: --size, --fit, --pixel-aspect, --target, --origin

namespace {

constexpr long kMostSide = 32768;

// A whole number in [lo, hi] that is all of text.
bool whole(const std::string& text, long lo, long hi, long& v) {
    // The character set keeps out the leading spaces and '+' that strtol would take. "1-2" and "-"
    // pass it, but in both strtol stops at the '-', so the terminator test below refuses them.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && errno != ERANGE && v >= lo && v <= hi;
}

// A positive decimal number that is all of text.
bool positive(const std::string& text, double& v) {
    // Digits and dots only, which keeps out the signs, exponents, hex numbers, "inf" and "nan"
    // that strtod understands. "1.2.3" stops at the second dot and fails the terminator test.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // Zero is refused because the caller divides by both numbers. A string of digits too long for
    // a double becomes infinite and is refused as well.
    return *end == '\0' && v > 0 && std::isfinite(v);
}

}  // namespace

std::string target_list() {
    std::string s;
    for (const Target& t : targets()) s += std::string(t.name) + ": " + t.about + "; " + target_text(t) + "\n";
    return s;
}

// Call it after add_write_options() on the same `sub`: the three lookups give null for an option
// not yet added, and finish_fit_options() then lets a target's values stand over it. The pointers
// belong to `sub`, so `f` must not be used after it is gone.
void add_fit_options(CLI::App& sub, FitSettings& f) {
    f.colours = sub.get_option_no_throw("--colors");
    f.screen = sub.get_option_no_throw("--screen");
    f.dpi = sub.get_option_no_throw("--dpi");
    sub.add_option("--size", f.size,
                   "resample the picture to a page of W x H pixels (in linear light, Lanczos-3; a box filter "
                   "when shrinking by more than 4); Wx or xH keeps the picture's proportions")
        ->type_name("WxH");
    sub.add_option("--fit", f.fit,
                   "with --size W x H: contain (the default: all of the picture, the rest --background), "
                   "cover (the page filled, the middle kept, the sides cropped) or stretch")
        ->check(CLI::IsMember({"contain", "cover", "stretch"}))
        ->type_name("MODE");
    sub.add_option("--pixel-aspect", f.pixel_aspect,
                   "the shape of the page's pixels, width:height (EGA's 640 x 350 on a 4:3 screen: 35:48), so "
                   "that the picture looks right on that screen; without --size the width is kept")
        ->type_name("W:H");
    std::string names;
    for (const Target& t : targets()) names += std::string(t.name) + "|";
    sub.add_option("--target", f.target,
                   "the machine the page is for: its size, pixel shape, palette, and the header's screen size "
                   "and resolution in one (list: print them); any of those options given as well overrides "
                   "its part")
        ->type_name(names + "list")
        ->trigger_on_parse()
        ->each([](const std::string& v) {
            if (lower_case(v) != "list") return;
            std::fputs(target_list().c_str(), stdout);
            std::fflush(stdout);
            // Leaves the parse by way of an exception that CLI11 counts as a successful end, with
            // exit code 0. The code that runs the parse has to catch it.
            throw CLI::Success();
        });
    sub.add_option("--origin", f.origin,
                   "the page's position in the header's window (xMin, yMin), as ppmtopcx -xpos -ypos: "
                   "default 0,0")
        ->type_name("X,Y");
}

// The steps go from the general to the particular: the target fills in its parts, then each option
// given by the user overrides one. --fit must follow both --target and --size, since either may
// supply the page's sides.
void finish_fit_options(const FitSettings& f, const WriteSettings& s, WriteOptions& o) {
    if (!f.target.empty()) {
        const Target* t = find_target(f.target);
        if (!t) throw UsageError("--target " + f.target + ": expects one of " + [] {
            std::vector<std::string> n;
            for (const Target& x : targets()) n.push_back(x.name);
            return join_words(n, " or ");
        }() + " (or list)");
        // A copy of the user's parsed values, taken before apply_target() writes over `o`; the
        // lines below put back the parts that were given explicitly.
        const WriteOptions given = o;
        apply_target(*t, o);
        if (s.has_palette) {  // the palette replaces the target's, its rounding too
            o.palette_kind = given.palette_kind;
            o.palette_bits = given.palette_bits;
        }
        // count() tells an option on the command line from its default: an explicit --colors 16
        // wins over the target, while the default of 16 does not. Comparing values could not tell
        // the two apart.
        if (f.colours && f.colours->count()) o.colours = given.colours;
        if (f.screen && f.screen->count()) {
            o.page.screen_w = given.page.screen_w;
            o.page.screen_h = given.page.screen_h;
        }
        if (f.dpi && f.dpi->count()) {
            o.page.dpi_x = given.page.dpi_x;
            o.page.dpi_y = given.page.dpi_y;
        }
    }
    if (!f.size.empty()) {
        // Searched in a lower-case copy so that 640X350 works too. With "640x" the height is
        // empty, with "x350" the width is, and a bare "640" is read like "640x". In "640x350x2"
        // the second part is "350x2", which whole() refuses.
        const auto x = lower_case(f.size).find('x');
        const std::string w = x == std::string::npos ? f.size : f.size.substr(0, x);
        const std::string h = x == std::string::npos ? "" : f.size.substr(x + 1);
        long a = 0, b = 0;
        if ((w.empty() && h.empty()) || (!w.empty() && !whole(w, 1, kMostSide, a)) ||
            (!h.empty() && !whole(h, 1, kMostSide, b)))
            throw UsageError("--size " + f.size + ": expects WxH, Wx or xH, each side from 1 to " +
                             std::to_string(kMostSide));
        // A side left out is stored as 0. Both sides are written, so "--size 800x" after a target
        // also clears the target's height instead of mixing the two.
        o.fit.width = static_cast<uint32_t>(a);
        o.fit.height = static_cast<uint32_t>(b);
    }
    if (!f.fit.empty()) {
        // With one side at 0 the page has no fixed shape to contain, cover or stretch to.
        if (!o.fit.width || !o.fit.height)
            throw UsageError("--fit " + f.fit + ": fits the picture to a page of both sides: give --size WxH "
                             "(or --target)");
        o.fit.fit = f.fit == "cover" ? Fit::Cover : f.fit == "stretch" ? Fit::Stretch : Fit::Contain;
    }
    if (!f.pixel_aspect.empty()) {
        const auto colon = f.pixel_aspect.find(':');
        double a = 0, b = 0;
        // The missing colon is tested first, so the substr() calls run with a real position. The
        // ratio is limited both ways: 35:48 gives about 1.37 and passes, 16:1 just passes, and
        // 1:17 is refused.
        if (colon == std::string::npos || !positive(f.pixel_aspect.substr(0, colon), a) ||
            !positive(f.pixel_aspect.substr(colon + 1), b) || a / b > 16 || b / a > 16)
            throw UsageError("--pixel-aspect " + f.pixel_aspect +
                             ": expects W:H, a pixel's width and height such as 35:48 or 1:1.37 (at most 16 "
                             "times wider than high, or higher than wide)");
        o.fit.pixel_w = a;
        o.fit.pixel_h = b;
    }
    if (!f.origin.empty()) {
        const auto comma = f.origin.find(',');
        long x = 0, y = 0;
        // Uses whole() rather than parse_pair() because the origin may be negative, and both
        // numbers are required. The range is that of a signed 16-bit number.
        if (comma == std::string::npos || !whole(f.origin.substr(0, comma), -32768, 32767, x) ||
            !whole(f.origin.substr(comma + 1), -32768, 32767, y))
            throw UsageError("--origin " + f.origin + ": expects X,Y, whole numbers from -32768 to 32767");
        o.page.origin_x = static_cast<int>(x);
        o.page.origin_y = static_cast<int>(y);
    }
}

// For callers that want an exit status instead of an exception: 0, 2 for a usage mistake or 1 for
// another failure, as kExitStatuses describes them. The message has already been printed when it
// returns non-zero.
int finish_write_options_or_status(const char* /*command*/, const WriteSettings& s, WriteOptions& o) {
    try {
        finish_write_options(s, o);
        return 0;
    } catch (const UsageError& e) {
        say(e.what());
        return 2;
    } catch (const std::exception& e) {
        say(e.what());
        return 1;
    }
}

}  // namespace tv

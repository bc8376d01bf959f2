// cmd_write.cpp - `tolvan16 write IN OUT.pcx`, `write IN -o OUT` and
// `write IN... -o DIR`.
//
// Which name is the page is decided from the names alone, before anything
// is read: a second name without -o is the page only when it ends in .pcx
// (any case), is "-" or names a device or a pipe, so that `write *.jpg` can
// never take the last picture for the page.  Every input (and the
// --palette file) is protected: no page is written over one of them
// (safe_output.h).
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "engine/image/palette_file.h"
#include "engine/image/readers.h"
#include "engine/output/dcx.h"
#include "engine/output/safe_output.h"
#include "engine/output/temp_file.h"
#include "engine/util/sysio.h"
#include "tool/batch.h"
#include "tool/commands.h"
#include "tool/options.h"

namespace tv {
namespace {

// Turns one picture or many into PCX pages, as separate files or together in one DCX file.
// run_write first settles every name and refuses commands that do not fit together, then scans the
// inputs if they are to share a palette, lets run_batch convert the pages, and last joins the DCX
// file and writes the palette file. One index ties it together: i stands for an input, its page,
// its kept Input and its spool, so the order holds even when several pages are converted at once.
struct WriteCommand {
    std::vector<std::string> files;
    // Empty means that -o was not given; files must then hold exactly one input and one page.
    std::string output;  // -o
    WriteSettings settings;
    ReadSettings read;
    BatchOptions batch;
    bool skip_existing = false;
    FitSettings fit;  // --size, --fit, --pixel-aspect, --target, --origin
    bool shared_palette = false;  // --shared-palette
};

// The palette a page's record holds (blue, green, red entries), its
// first `count` entries.
Palette palette_of_record(const IMAGEDESC& d, int count) {
    Palette p;
    p.count = count;
    // Entry k starts at element 3k with blue, so red is the last of its three: entry 2 is read
    // from elements 8, 7 and 6. The limit of 16 keeps the loop within the palette whatever count
    // says.
    for (int k = 0; k < count && k < 16; ++k)
        p.colours[size_t(k)] = {d.rgbPalette[3 * k + 2], d.rgbPalette[3 * k + 1], d.rgbPalette[3 * k]};
    return p;
}

// Compares the last four characters in lower case, so ending has to be four characters long and in
// lower case itself. "PAGE.PCX" matches ".pcx"; a name shorter than four characters never matches,
// and the size test also keeps substr within the string.
bool ends_in(const std::string& s, const char* ending) {
    if (s.size() < 4) return false;
    std::string end = s.substr(s.size() - 4);
    for (char& ch : end) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return end == ending;
}

bool ends_in_pcx(const std::string& s) { return ends_in(s, ".pcx"); }

// A DCX file of all the pages, by its name's ending.
bool ends_in_dcx(const std::string& s) { return ends_in(s, ".dcx"); }

// A second name on the command line is the page only when it says so.
bool is_page_name(const std::string& s) {
    // The name alone settles these cases, whether or not such a file exists.
    if (s == "-" || ends_in_pcx(s) || ends_in_dcx(s)) return true;
    struct stat st {};
    // stat() follows links, so a link to a device counts as the device. A name that does not
    // exist, a regular file and a folder are all refused here; run_write then asks for -o.
    return ::stat(s.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// DIR/NAME.pcx for the input IN (its name without folder and ending).
std::string output_for(const std::string& dir, const std::string& in) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string base = in == "-" ? "stdin" : in.substr(in.find_last_of('/') + 1);
    const auto dot = base.find_last_of('.');
    // Only the last ending goes: scans/a.tar.gz becomes a.tar.pcx. A dot in first place is no
    // ending, so .hidden becomes .hidden.pcx and the base is never emptied by this step.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    // back() needs a dir that is not empty; run_write calls this only when -o was given.
    return dir + (dir.back() == '/' ? "" : "/") + base + ".pcx";
}

// Makes dir and the folders above it that are missing (as mkdir -p);
// 0, or the errno of the step that failed.
int make_folders(const std::string& dir) {
    // Each turn makes one longer prefix of dir. For "a//b/" the prefixes are "a" and "a//b": runs
    // of slashes are stepped over, and a slash at the end adds no turn. A dir of nothing but
    // slashes makes no turn at all and gives 0.
    for (size_t at = dir.find_first_not_of('/'); at != std::string::npos;) {
        const size_t slash = dir.find('/', at);
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) != 0) {
            // Kept at once, because the stat() below may change errno.
            const int err = errno;
            struct stat st {};
            // A folder that is already there is fine, also when another process made it a moment
            // ago. Anything else of that name is reported as ENOTDIR, which tells the user more
            // than EEXIST would.
            if (err != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return err == EEXIST ? ENOTDIR : err;
        }
        at = slash == std::string::npos ? slash : dir.find_first_not_of('/', slash);
    }
    return 0;
}

// Says the text and gives the usage status, so that run_write can refuse a command in a single
// return.
int usage_mistake(const std::string& text) {
    say(text);
    return 2;
}

int run_write(WriteCommand& c) {
    WriteOptions options;
    if (const int st = finish_write_options_or_status("write", c.settings, options)) return st;
    // The page fitted to its machine.
    try {
        // Runs after the write options are finished, since it works on the options they produced
        // as well as on the settings.
        finish_fit_options(c.fit, c.settings, options);
    } catch (const UsageError& e) {
        return usage_mistake(e.what());
    }
    // Stands outside the try blocks: what it throws for a malformed value leaves run_write and is
    // handled by the caller.
    const ReadOptions read = finish_read_options(c.read);
    std::vector<std::string> ins, outs;
    if (c.output.empty()) {
        if (c.files.size() == 1)
            return usage_mistake(
                "name the page: write IN OUT.pcx, or write IN -o OUT (-o DIR for several inputs)");
        if (c.files.size() > 2)
            return usage_mistake("several inputs are written into a folder: name it with -o DIR");
        if (!is_page_name(c.files[1]))
            return usage_mistake(
                printable(c.files[1]) +
                " is not taken for the page (a page's name ends in .pcx, or is - or a device); "
                "name the output with -o");
        ins = {c.files[0]};
        outs = {c.files[1]};
    } else {
        ins = c.files;
        // Only this branch needs the check, as without -o there is a single input. `write - -` is
        // therefore valid: the second "-" is the page.
        if (std::count(ins.begin(), ins.end(), "-") > 1)
            return usage_mistake("standard input can be read only once");
    }
    // -o NAME.dcx: every page into one DCX file.
    const std::string dcx = ends_in_dcx(c.output.empty() ? outs.front() : c.output)
                                ? (c.output.empty() ? outs.front() : c.output)
                                : std::string();
    // ins.size() pages go into one file here, so the tests for a folder in the other branch do not
    // apply, and -o NAME.dcx is a file even with several inputs.
    if (!dcx.empty()) {
        if (ins.size() > kDcxMaxPages)
            return usage_mistake("a DCX file holds at most " + std::to_string(kDcxMaxPages) + " pages, not " +
                                 std::to_string(ins.size()));
        outs.clear();
        // These are names for the notes, such as "pages.dcx (page 2)", and not paths; the page
        // itself goes to its spool through out_fd. They also keep outs as long as ins.
        for (size_t i = 0; i < ins.size(); ++i) outs.push_back(dcx + " (page " + std::to_string(i + 1) + ")");
    } else if (!c.output.empty()) {
        struct stat st {};
        const bool exists = ::stat(c.output.c_str(), &st) == 0;
        // With one input, `-o out` is a file if out does not exist and a folder if it is one; `-o
        // out/` means a folder in both cases. Several inputs always mean a folder. st is only
        // looked at when stat() succeeded.
        const bool folder = ins.size() > 1 || c.output.back() == '/' || (exists && S_ISDIR(st.st_mode));
        if (!folder) {
            outs = {c.output};
        } else {
            if (c.output == "-")
                return usage_mistake("several inputs cannot all go to standard output: -o names a folder");
            if (exists && !S_ISDIR(st.st_mode))
                return usage_mistake("-o " + printable(c.output) +
                                     " is not a folder: -o FILE takes one input, -o DIR several");
            // Catches inputs that differ only in folder or ending: a/x.png and b/x.jpg would both
            // become DIR/x.pcx, and one page would be lost or refused halfway through. The
            // comparison is of the names as text.
            std::set<std::string> seen;
            for (const std::string& in : ins) {
                outs.push_back(output_for(c.output, in));
                if (!seen.insert(outs.back()).second)
                    return usage_mistake("two inputs would both be written to " + printable(outs.back()));
            }
            // Left until all the names have passed, so that a clash between two inputs does not
            // leave a new, empty folder behind.
            if (!exists) {
                if (const int err = make_folders(c.output)) {
                    say(c.output + ": " + reason("cannot make the folder", err));
                    return 1;
                }
                if (!c.batch.quiet)
                    say("made the folder " + c.output);
            }
        }
    }

    // The inputs and the palette file are never written over.
    for (const std::string& in : ins) protect_input(in);
    if (!c.settings.palette.empty()) protect_input(c.settings.palette);

    // One palette file for what is written: one page, or a set of one palette.
    if (!dcx.empty() && c.skip_existing && SafeOutput::holds_a_file(dcx)) {
        // With a DCX file there is one output for all the inputs, so --skip-existing skips the
        // whole command here, before anything is read, and not page by page as in the batch below.
        if (!c.batch.quiet) say("skipped: " + printable(dcx) + " exists");
        return 0;
    }
    // The test that follows is what lets the palette be taken from the first page at the end: with
    // several inputs it is accepted only when they all share one.
    const std::string& palette_out = c.settings.write_palette;
    if (!palette_out.empty() && ins.size() > 1 && !c.shared_palette)
        return usage_mistake(
            "--write-palette writes one palette: several inputs need --shared-palette, "
            "which gives them all the same one");
    if (!palette_out.empty()) {
        // For a DCX file outs holds labels such as "pages.dcx (page 1)", which would not match, so
        // its real name is compared as well. An empty dcx matches nothing here, because
        // palette_out is not empty.
        for (const std::string& out : outs)
            if (out == palette_out || palette_out == dcx)
                return usage_mistake("--write-palette names the page itself");
    }

    options.measure = c.batch.verbose;
    // One line for the whole command: the progress of a single page and that of the batch both
    // draw on it.
    ProgressLine line(c.batch.quiet);
    // Phases are shown for a lone page only. Pages converted side by side would otherwise all
    // report on the same line.
    if (ins.size() == 1 && !c.shared_palette) options.progress = large_page_progress(line);

    // --shared-palette: every input scanned first, into one palette, one
    // at a time (standard input is kept, as its copy, for its page).
    std::vector<std::unique_ptr<Input>> inputs(ins.size());
    // Declared out here because options.shared will point into it, and the pages read it until
    // run_batch has returned.
    SharedPalette shared;
    if (c.shared_palette) {
        try {
            // Openers rather than open pictures, so that a long list of inputs is not held open
            // all at once.
            std::vector<RowOpener> pictures;
            // Owns the input whose rows are being read. Setting it for the next picture releases
            // the last one, so the inputs do not pile up. It has to outlive the rows made from it,
            // which is why it is not local to the opener.
            std::unique_ptr<Input> scanning;  // the input being scanned
            for (size_t i = 0; i < ins.size(); ++i) {
                // i is captured by value, as the loop is over when choose_shared calls the opener.
                // The rest is captured by reference and lives until the end of the try block or
                // longer.
                pictures.push_back([&, i] {
                    return named(ins[i], [&] {
                        const Input* in;
                        if (ins[i] == "-") {
                            // Standard input cannot be read a second time, so this Input stays in
                            // inputs[i], where the batch finds it. The other entries stay null,
                            // and those files are opened again for their pages.
                            inputs[i] = std::make_unique<Input>(ins[i], read);
                            in = inputs[i].get();
                        } else {
                            scanning = std::make_unique<Input>(ins[i], read);
                            in = scanning.get();
                        }
                        std::unique_ptr<RowSource> rows = in->open();
                        // The size is checked as the picture states it, before page_rows does
                        // anything with the rows.
                        check_page_size(rows->info().width, rows->info().height);
                        // The scan goes through page_rows with the command's options, so the
                        // palette is chosen from rows prepared for the page and not from the raw
                        // picture.
                        return page_rows(std::move(rows), options);
                    });
                });
            }
            shared = choose_shared(pictures, colour_options(options, 64));
        } catch (const std::bad_alloc&) {
            say("not enough memory to choose the shared palette");
            return 1;
        } catch (const std::exception& e) {
            say(printable(e.what()));
            return 1;
        }
        // Only a pointer is copied into each page's options, so every page uses the same palette
        // in the same order.
        options.shared = &shared.palette;
        // This holds whatever --dither asked for: there is no error left to spread.
        if (shared.exact) options.dither = Dither::None;  // every colour is on the palette
        if (c.batch.verbose) say("shared palette: " + shared.how);
    }

    // A DCX file's pages are spooled, one unnamed file each, and put
    // together once all are written.
    std::vector<int> spools;
    // Closes the spools on every way out of run_write from here on. It refers to the vector
    // itself, so if the third open_unnamed_temp throws, the two already opened are closed. It is
    // declared after spools and so destroyed before it.
    struct CloseAll {
        std::vector<int>& fds;
        ~CloseAll() {
            for (int fd : fds) ::close(fd);
        }
    } close_spools{spools};
    if (!dcx.empty()) {
        // The DCX file's name is checked before any page is written.
        if (!c.settings.force && SafeOutput::holds_a_file(dcx)) {
            say(printable(dcx) + ": exists; --force replaces it");
            return 1;
        }
        try {
            // One spool for each input, in the order of the inputs. That order becomes the page
            // order of the DCX file, whichever page is finished first.
            for (size_t i = 0; i < ins.size(); ++i) spools.push_back(open_unnamed_temp(temp_dir()));
        } catch (const std::exception& e) {
            say(printable(dcx) + ": " + e.what());
            return 1;
        }
    }

    // Written only by the job for input 0 and read only after run_batch has returned, so no lock
    // is needed even with several jobs.
    IMAGEDESC first_desc{};
    int first_colours = 0;
    // May run for several pages at once, so what a job changes is its own: r, own, desc, colours
    // and page. Shared things such as options, inputs and spools are only read here.
    const int status = run_batch(ins, c.batch, line, [&](size_t i) {
        ItemResult r;
        // Tested when the page's turn comes and before its input is opened, so a skipped input
        // costs no reading. The DCX file as a whole was tested earlier.
        if (dcx.empty() && c.skip_existing && SafeOutput::holds_a_file(outs[i])) {
            r.skipped = true;
            r.note = "skipped: " + printable(outs[i]) + " exists";
            return r;
        }
        // Holds the Input when this job has to open it itself, and releases it when the job ends.
        // It stays null when the scan for the shared palette kept one, as for standard input.
        std::unique_ptr<Input> own;
        const Input& input =
            inputs[i] ? *inputs[i]
                      : *(own = named(ins[i], [&] { return std::make_unique<Input>(ins[i], read); }));
        IMAGEDESC desc{};
        int colours = 0;
        // A copy for each job, because out_fd differs from page to page; setting it in options
        // would send pages to one another's spools.
        WriteOptions page = options;
        if (!dcx.empty()) page.out_fd = spools[i];
        // convert() returns the description for the note and fills in desc and colours. It gets
        // openers and not rows, so it can choose between the full picture and one reduced by d.
        r.note = "-> " + printable(outs[i]) + ": " +
                 convert([&] { return input.open(); }, ins[i], outs[i], page, &desc,
                         [&](uint32_t d) { return input.open_reduced(d); }, &colours);
        if (i == 0) {
            first_desc = desc;
            first_colours = colours;
        }
        return r;
    });
    // One failed page is enough to stop here: no DCX file with a gap in it is made, and no palette
    // file either. Pages written to files of their own stay.
    if (status != 0) {
        if (!dcx.empty()) say(printable(dcx) + ": not written, since a page failed");
        return status;
    }
    if (!dcx.empty()) {
        try {
            // write_dcx reads the spools, so they have to be open still; close_spools closes them
            // only when run_write returns. An exception before commit() means that the file is not
            // put in place.
            SafeOutput out(dcx, c.settings.force);
            write_dcx(out.fd(), spools);
            out.commit();
        } catch (const std::exception& e) {
            say(printable(dcx) + ": " + e.what());
            return 1;
        }
        if (c.batch.verbose) say("wrote " + printable(dcx) + ": " + std::to_string(ins.size()) + " pages");
    }
    // Comes last, so a palette file appears only after the pages have succeeded. If writing it
    // fails, the status is 1 but the pages remain.
    if (palette_out.empty()) return status;
    try {
        write_palette_file(palette_out, palette_of_record(first_desc, first_colours), c.settings.force,
                           options.transparent_index);
    } catch (const std::exception& e) {
        say(palette_out + ": " + e.what());
        return 1;
    }
    return 0;
}

// -j N: a whole number, 0 for one job per core (a huge one is capped
// like any other that is above the cores' limit).
std::string check_jobs(std::string& value) {
    // Refuses an empty value, signs and fractions: "-1" and "2.5" each hold a character that is
    // not a digit. For the validator a returned text is the error and an empty one means accepted.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return "expects a whole number of pages at once (0: one per core)";
    // At most nine digits are left, and 999999999 fits in a 32-bit int, so a value such as
    // 99999999999 cannot overflow when it is converted. The limit on jobs then brings it down.
    if (value.size() > 9) value = "999999999";
    return {};
}

}  // namespace

void add_write_command(CLI::App& app, int& status) {
    // The options store into these fields, and the callback reads them, after this function has
    // returned. The callback's copy of the pointer keeps them alive; status is taken by reference
    // and has to outlive the parsing.
    auto c = std::make_shared<WriteCommand>();
    CLI::App* sub = app.add_subcommand("write", "Turn images into 16-colour PCX pages");
    sub->add_option("files", c->files, "IN OUT.pcx; with -o, the inputs")->required()->type_name("FILE");
    sub->add_option("-o,--output,--output-dir", c->output,
                    "the page for one input (FILE), or the folder for the pages, each DIR/IN-without-"
                    "ending.pcx: always with several inputs, or when DIR ends in / or is a folder; a "
                    "missing folder is made, with the folders above it")
        ->type_name("FILE|DIR");
    add_write_options(*sub, c->settings);
    add_fit_options(*sub, c->fit);
    add_write_palette_option(*sub, c->settings);
    add_read_options(*sub, c->read, true);
    auto* skip = sub->add_flag("--skip-existing", c->skip_existing,
                               "leave an input whose page exists alone (counted apart in the summary; not a "
                               "failure)");
    // Has to follow add_write_options, or --force would not be found, and the lookup would quietly
    // give null. The two flags contradict each other, so the parser refuses them together.
    if (CLI::Option* force = sub->get_option_no_throw("--force")) skip->excludes(force);
    sub->add_flag("--shared-palette", c->shared_palette,
                  "one palette for all the inputs (the frames of an animation, the pages of a DCX): all "
                  "are scanned first, and every page gets the same palette in the same order");
    // The validator is attached as a transform, not a check, because check_jobs may replace the
    // value before it is converted to a number.
    sub->add_option("-j,--jobs", c->batch.jobs,
                    "pages converted at once: 0 (the default) is one per core; at most " +
                        std::to_string(kJobsPerCore) +
                        " per core (more only wait for one another) and one per input")
        ->type_name("N")
        ->transform(CLI::Validator(check_jobs, "", "jobs"));
    sub->add_flag("-q,--quiet", c->batch.quiet, "no progress, no summary");
    sub->add_flag("-v,--verbose", c->batch.verbose,
                  "a line for each page written: its source, palette and error");
    sub->footer(std::string("Turn an image into a 16-colour PCX page, or several images into pages in DIR.\n"
                            "Reads PNG (every colour type, 1 to 16 bits, interlaced), JPEG, netpbm\n"
                            "PBM/PGM/PPM/PAM (plain and raw) and PCX, recognised by content, not by name;\n"
                            "\"-\" is standard input or output.  Transparency is composited over the\n"
                            "background.\n"
                            "\n"
                            "The page: without -o, the second name is the page only when it ends in .pcx\n"
                            "(any case), is - or is a device or a pipe (else: status 2, name it with -o).\n"
                            "A page is never written over one of the inputs or the --palette file (the\n"
                            "same file by device and inode, through links too), --force or not, nor onto\n"
                            "a block device (a disk, a partition, a loop device, or a link to one).  An\n"
                            "existing page, or a link there, is kept unless --force is given; a character\n"
                            "device such as /dev/null, or a pipe, takes the page as a stream.\n"
                            "\n"
                            "While a page is written it has no name, where its folder's file system can\n"
                            "make such files (ext4, XFS, Btrfs, tmpfs): it is named only when complete,\n"
                            "so nothing is left by any signal (SIGKILL too), a crash or a file-size limit\n"
                            "(ulimit -f: status 1, the page named); only a SIGKILL in the instant that\n"
                            "--force puts it over an existing page can leave its hidden name.  Elsewhere\n"
                            "(FAT, FUSE, most network file systems) it is a hidden .NAME.tmp-XXXXXX\n"
                            "beside the page, removed on every error and on SIGINT, SIGTERM, SIGHUP,\n"
                            "SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM; only SIGKILL or a crash\n"
                            "leaves it.\n"
                            "\n"
                            "Colours: an image of at most N colours (--colors, 16 unless given) keeps\n"
                            "exactly those, losslessly, in the palette in the order they first appear\n"
                            "(rows top to bottom, each left to right); for an image of more, N colours\n"
                            "are chosen for it and the page is dithered (error diffusion unless\n"
                            "--dither says otherwise).  --palette takes a named or a file's palette\n"
                            "instead (the best N of it when it holds more).  -v says which palette and\n"
                            "dither were used, and how far the page is from the image.  The header gets\n"
                            "the file's resolution when it states one (PNG pHYs, JPEG density), else\n"
                            "75 dpi.\n"
                            "\n"
                            "Size and shape: --size, --pixel-aspect and --target resample the picture\n"
                            "before its colours are chosen, in linear light (Lanczos-3, or a box filter\n"
                            "when shrinking by more than 4), a few rows at a time; a JPEG is decoded at\n"
                            "1/2, 1/4 or 1/8 of its size when the page is that much smaller, and both\n"
                            "passes read the resampled picture (--scan-scale does not apply).  --target\n"
                            "sets the page's size, pixel shape, palette, screen size and resolution for\n"
                            "a machine (--target list shows what each sets); --size, --fit,\n"
                            "--pixel-aspect, --palette, --colors, --screen and --dpi given as well\n"
                            "override their part.  The header's resolution of a resampled picture is\n"
                            "its file's scaled with it.\n"

                            "A palette picture (a PNG with PLTE, a PCX) of at most N palette entries keeps\n"
                            "its palette as it is, in its order, and each pixel's index: index k of the\n"
                            "picture is index k of the page.  --transparent-index K gives the pixels of\n"
                            "alpha 0 (below --alpha-threshold T when given) index K, whose entry is the\n"
                            "background colour; the other N-1 entries are for the rest.  --write-palette\n"
                            "FILE also writes the page's palette (.gpl, .act, .pal, .txt or .hex).\n"
                            "\n"
                            "Several pictures: --shared-palette scans them all first and gives every page\n"
                            "one palette in one order (with --dither ordered or none a still area keeps its\n"
                            "indices from frame to frame); -o NAME.dcx writes every page into one DCX file\n"
                            "(at most 1,023), which appears only once all pages are written.\n"
                            "\n"
                            "Inputs are read row by row; what must be held whole (a progressive JPEG,\n"
                            "an interlaced PNG at its own depth, a copy of a pipe) is refused above\n"
                            "--memory-limit.  A JPEG whose data are damaged or cut short is refused with\n"
                            "the row reached, unless --lenient.\n"
                            "\n"
                            "Progress, on a terminal only (never on a pipe, nor with -q): a batch shows a\n"
                            "bar with the file it is at and the time left; one page of more than 4\n"
                            "megapixels shows its phases (reading, choosing colours, writing) with their\n"
                            "percent and time left."
                            "\n\n"
                            "Examples:\n"
                            "  tolvan16 write photo.jpg photo.pcx\n"
                            "  tolvan16 write photo.jpg -o page\n"
                            "  tolvan16 write --palette vga --dither ordered logo.png logo.pcx\n"
                            "  tolvan16 write scans/*.png -o pages/ -j 4 --verbose\n"
                            "  tolvan16 write scans/*.png -o pages/ --skip-existing\n"
                            "  tolvan16 write --target ega photo.jpg photo.pcx\n"
                            "  tolvan16 write --size 320x200 --fit cover photo.jpg thumb.pcx\n"
                            "  tolvan16 write --shared-palette --dither ordered frame*.png -o anim/\n"
                            "  tolvan16 write --transparent-index 0 --background '#ff00ff' sprite.png s.pcx\n"
                            "  tolvan16 write page1.png page2.png page3.png -o pages.dcx\n"
                            "  pngtopnm in.png | tolvan16 write - - > out.pcx\n\n") +
                kExitStatuses);
    sub->callback([c, &status] { status = run_write(*c); });
}

}  // namespace tv

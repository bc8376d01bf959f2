// cmd_demo.cpp - `tolvan16 demo [OUT.pcx]`: the test card through `write`'s
// path (colour reduction included), then the page's header through the
// driver's header dialog.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "tool/commands.h"
#include "tool/options.h"
#include "tool/progress.h"
#include "engine/util/sysio.h"
#include "engine/driver/dialogs.h"
#include "engine/image/image_writer.h"
#include "engine/image/testcard.h"
#include "engine/output/safe_output.h"

namespace tv {
namespace {

// Writes the built-in test card as a PCX page, then shows the header record of that page. The
// command line fills a DemoCommand, and the callback hands it to run_demo once it has been parsed.
// There convert() makes the page and fills in the record, the full-colour card follows when --card
// names a file, and the header shown comes from that same record, not from reading the page back.
struct DemoCommand {
    std::string out = "tolvan16-demo.pcx", card;
    WriteSettings settings;
    bool quiet = false, verbose = false, dialog = false;
};

// The card in full colour, as PNG or PPM by the name's ending.
void write_card(const std::string& path, bool force) {
    // Until commit() at the end the file does not count as written: an exception from the card or
    // the writer leaves this function without reaching it.
    SafeOutput out(path, force);
    const std::unique_ptr<RowSource> card = open_test_card();
    const auto writer =
        make_image_writer(image_format_for(path).value_or(ImageFormat::png), out.fd(), card->info());
    // One buffer serves all the rows, at 4 bytes a pixel: 1284 bytes for the 321 pixels the help
    // text gives as the card's width.
    std::vector<uint8_t> row(kCardWidth * 4);
    for (uint32_t y = 0; y < kCardHeight; ++y) {
        card->next_row(row.data());
        writer->write_row(row.data());
    }
    // Must come before commit(), so that whatever the writer still has to put out is in the file
    // when it is made final.
    writer->finish();
    out.commit();
}

int run_demo(const DemoCommand& c) {
    WriteOptions options;
    if (const int st = finish_write_options_or_status("demo", c.settings, options)) return st;
    try {
        IMAGEDESC desc{};
        // How far the page is from the card is only measured when -v will report it.
        options.measure = c.verbose;
        int colours = 0;
        // The card is passed as a function, so convert() opens it itself. The nullptr stands where
        // `write` passes its opener for reduced pictures.
        const std::string how = convert(open_test_card, "the test card", c.out, options, &desc, nullptr, &colours);
        // Comes before the return for -q, so --card is honoured under -q as well. If it fails, the
        // status is 1 although the page is already written.
        if (!c.card.empty()) named(c.card, [&] { write_card(c.card, options.force); });
        // Nothing more when the page went to standard output, nor under -q.
        if (c.out == "-" || c.quiet) return 0;
        // The verbose description names the card itself ("the built-in
        // test card") after its size.
        if (c.verbose)
            std::printf("wrote %s: %s\n", printable(c.out).c_str(), printable(how).c_str());
        else
            std::printf("wrote %s: the test card, %d colours\n", printable(c.out).c_str(), colours);
        // --dialog away from a terminal is no error: the header is then printed as text.
        if (c.dialog && interactive()) {
            show_in_terminal([&] { run_header_dialog(desc); });
        } else {
            std::printf("\nIts header, as the driver's page-header dialog shows it:\n%s",
                        header_lines(desc).c_str());
        }
        // As the user started this program, so that the line works where
        // they are.
        std::printf(
            "\nLook at it with any PCX reader, or turn it into a PNG:\n"
            "  %s decode %s %s\n",
            shell_word(program_name()).c_str(), shell_word(c.out).c_str(),
            shell_word(c.out.substr(0, c.out.rfind(".pcx")) + ".png").c_str());
        // The PNG name suggested above is the page's name cut at its last ".pcx": build/demo.pcx
        // gives build/demo.png. A name without it is kept whole, so page gives page.png.
        return 0;
    } catch (const std::exception& e) {
        say(e.what());
        return 1;
    }
}

}  // namespace

void add_demo_command(CLI::App& app, int& status) {
    // Shared with the callback below, because the options store into these fields after this
    // function has returned.
    auto c = std::make_shared<DemoCommand>();
    CLI::App* sub = app.add_subcommand("demo", "Write the built-in test card as a page and show its header");
    sub->add_option("out", c->out, "the page to write (default tolvan16-demo.pcx)")->type_name("OUT.pcx");
    sub->add_option("--card", c->card, "also write the full-colour card, as PNG (or PPM, by the name)")
        ->type_name("FILE.png");
    sub->add_flag("--dialog", c->dialog,
                  "show the header as the dialog itself, at a terminal (Enter closes it)");
    sub->add_flag("-q,--quiet", c->quiet, "print nothing but errors (no header, no hints)");
    sub->add_flag("-v,--verbose", c->verbose, "say how the palette was found and how close the page is");
    add_write_options(*sub, c->settings);
    sub->footer(std::string("Draw the built-in test card (321 x 241: the 16 VGA colours as bars, smooth\n"
                            "ramps, an evening scene that only dithering renders well, fine lines and\n"
                            "rings, a hue sweep) in full colour, take it through the same path as\n"
                            "`write` (colours and all) and show the written page's header through the\n"
                            "driver's page-header dialog."
                            "\n\n"
                            "Examples:\n"
                            "  tolvan16 demo\n"
                            "  tolvan16 demo --dither ordered --palette vga card-vga.pcx\n"
                            "  tolvan16 demo build/demo.pcx --card build/card.png --force\n\n") +
                kExitStatuses);
    sub->callback([c, &status] { status = run_demo(*c); });
}

}  // namespace tv

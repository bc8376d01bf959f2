// cmd_about.cpp - `tolvan16 about`: the driver's About box, through FP_ABOUT.
//
// At a terminal the box is drawn there and waits for OK; otherwise (or
// with --text) its texts are printed, and --svg draws it as a picture.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <memory>

#include "tool/commands.h"
#include "tool/options.h"
#include "engine/driver/dialogs.h"
#include "engine/driver/driver_lib.h"
#include "engine/output/safe_output.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

struct AboutCommand {
    std::string svg;
    bool text = false, force = false;
};

// The picture goes through a safe output: it appears whole, and an
// existing file is replaced only with --force.
void write_picture(const std::string& path, bool force, const std::function<void()>& about) {
    SafeOutput out = named(path, [&] { return SafeOutput(path, force); });
    named(path, [&] {
        dialog_picture(out.fd_path(), about);
        out.commit();
    });
}

int run_about(const AboutCommand& c) {
    try {
        const Driver& d = driver();
        // FP_ABOUT answers with the module's last error number, not with
        // the box's outcome: there is nothing in it to check.
        const auto about = [&] { d.fileproc(0, FP_ABOUT, 0, 0, nullptr); };
        if (!c.svg.empty()) {
            write_picture(c.svg, c.force, about);
        } else if (interactive() && !c.text) {
            show_in_terminal(about);
        } else {
            const std::vector<std::string> t =
                dialog_texts({IDC_ABOUT_NAME, IDC_ABOUT_VERSION, IDC_ABOUT_NOTICE}, about);
            std::printf("%s\n%s\n%s\n", t[0].c_str(), t[1].c_str(), t[2].c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvan16: %s\n", printable(e.what()).c_str());
        return 1;
    }
}

}  // namespace

// "TOLVAN I/O DLL Ver 1.0": the name and version the About box shows.
std::string driver_version() {
    const Driver& d = driver();
    const std::vector<std::string> t = dialog_texts({IDC_ABOUT_NAME, IDC_ABOUT_VERSION}, [&] {
        DialogBox(d.hInst, IDD_ABOUT, 0, reinterpret_cast<FARPROC>(d.aboutdlg));
    });
    return t[0] + " " + t[1];
}

void add_about_command(CLI::App& app, int& status) {
    auto c = std::make_shared<AboutCommand>();
    CLI::App* sub = app.add_subcommand("about", "Show the driver's About box");
    sub->add_flag("--text", c->text, "print the box's texts even at a terminal");
    sub->add_option("--svg", c->svg, "draw the box as an SVG picture instead ('-': standard output)")
        ->type_name("OUT.svg");
    sub->add_flag("-f,--force", c->force, "replace the --svg picture if it exists");
    sub->footer(std::string("Show the driver's About box, through FILEPROC's FP_ABOUT command: drawn in\n"
                            "the terminal when it is one (Enter or Escape closes it), else its texts."
                            "\n\n"
                            "Examples:\n  tolvan16 about\n  tolvan16 about --svg about.svg\n\n") +
                kExitStatuses);
    sub->callback([c, &status] { status = run_about(*c); });
}

}  // namespace tv

// tolvan16 - the command-line host of the driver.
//
// It loads the driver's shared object as any host does (the platform's
// LoadLibrary, then its entries by ordinal) and reaches it only through
// FILEPROC, the dialog procedures and the decoder.  This file only wires
// the subcommands (commands.h) to the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "host/cli/commands.h"
#include "host/driver/driver_lib.h"

namespace tool {
std::string driver_version();  // cmd_about.cpp
}

int main(int argc, char** argv) {
    CLI::App app("tolvan16 " TOLVAN16_VERSION " - 16-colour PCX pages through the TOLVAN16 driver");
    app.name("tolvan16");
    app.require_subcommand(0, 1);
    std::string driver_path;
    bool version = false;
    app.add_option("--driver", driver_path,
                   "the driver's shared object (default: " TOLVAN16_SO " beside this program)")
        ->type_name("PATH");
    app.add_flag("--version", version, "print the tool's and the driver's versions");
    app.footer(
        "Run `tolvan16 COMMAND --help` for each command's options and examples.\n\n"
        "Exit status: 0 success, 1 an input or output failed (each failure is named\n"
        "on standard error), 2 a mistake on the command line.");

    int status = 0;
    tool::add_write_command(app, status);
    tool::add_decode_command(app, status);
    tool::add_info_command(app, status);
    tool::add_demo_command(app, status);
    tool::add_about_command(app, status);
    // The driver is chosen before any subcommand runs.
    app.parse_complete_callback([&] { tool::set_driver_path(driver_path); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (version) {
        std::printf("tolvan16 %s\n", TOLVAN16_VERSION);
        try {
            std::printf("driver: %s\n", tool::driver_version().c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvan16: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (app.get_subcommands().empty()) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    return status;
}

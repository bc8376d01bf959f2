// tolvan16 - the command-line host of the driver.
//
// It loads the driver's shared object as any host does (the platform's
// LoadLibrary, then its entries by ordinal) and reaches it only through
// FILEPROC, the dialog procedures and the decoder.  This file wires the
// subcommands (commands.h) to the command line, gives every one -q and -v,
// adds help, completion and the hidden manual (manual.h), and is the one
// place where a failure becomes the exit status:
//
//   0  success
//   1  an input or output failed: one line, "tolvan16: " and the reason
//   2  a mistake on the command line: one line (usage.h)
//
// No exception leaves main(): whatever a command lets through is one line
// and status 1.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tool/commands.h"
#include "tool/manual.h"
#include "tool/options.h"
#include "tool/progress.h"
#include "tool/usage.h"
#include "engine/driver/driver_lib.h"
#include "engine/util/error.h"
#include "vector/dispatch.h"

namespace tv {
std::string driver_version();  // cmd_about.cpp
}

namespace {

#ifdef TOLVAN16_SO_INSTALLED
#define TV_DRIVER_PLACES \
    TOLVAN16_SO " beside this program, else " TOLVAN16_SO_INSTALLED " from its folder (an installed copy)"
#else
#define TV_DRIVER_PLACES TOLVAN16_SO " beside this program"
#endif

using tv::say;  // one line, every byte that is not printable escaped (progress.h)

// -q for a command that prints only words on standard output (decode's
// line about the image, info's fields, about's texts): those words go
// nowhere.  What a command writes to "-" goes straight to descriptor 1,
// not through this stream, and is kept.
void drop_words() {
    std::fflush(stdout);
    if (std::FILE* null = std::fopen("/dev/null", "w")) stdout = null;
}

struct Chatter {
    CLI::App* command;
    bool quiet = false, verbose = false;
};

int run_tool(int argc, char** argv) {
    CLI::App app("tolvan16 " TOLVAN16_VERSION " - 16-colour PCX pages through the TOLVAN16 driver");
    app.name("tolvan16");
    app.formatter(tv::help_formatter());
    app.require_subcommand(0, 1);
    std::string driver_path;
    app.add_option("--driver", driver_path, "the driver's shared object (default: " TV_DRIVER_PLACES ")")
        ->type_name("PATH");
    // As soon as it is read (--driver, before it, already is): no command
    // runs after it.
    app.add_flag_callback(
        "-V,--version",
        [&] {
            std::printf("tolvan16 %s\n", TOLVAN16_VERSION);
            std::fflush(stdout);
            tv::set_driver_path(driver_path);
            std::printf("driver: %s\n", tv::driver_version().c_str());
            throw CLI::Success();
        },
        "print the tool's and the driver's versions");
    app.footer(std::string("Run `tolvan16 help COMMAND` (or `tolvan16 COMMAND --help`) for each command's\n"
                           "options and examples, `man tolvan16` for all of them.\n\n") +
               tv::kExitStatuses);

    int status = 0;
    tv::add_write_command(app, status);
    tv::add_decode_command(app, status);
    tv::add_info_command(app, status);
    tv::add_demo_command(app, status);
    tv::add_about_command(app, status);

    std::vector<std::string> commands;
    for (CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
        sub->group("Commands");
    }
    commands.push_back("help");
    commands.push_back("completion");

    std::string topic;
    CLI::App* help = app.add_subcommand("help", "Show the help of the tool, or of one command");
    help->group("Commands");
    help->add_option("command", topic, "the command whose options and examples to show")
        ->type_name("COMMAND")
        ->check(CLI::IsMember(commands));
    help->footer("Examples:\n  tolvan16 help\n  tolvan16 help write");
    help->callback([&] {
        const std::string text =
            topic.empty() ? app.get_formatter()->make_help(&app, "tolvan16", CLI::AppFormatMode::Normal)
                          : app.get_subcommand(topic)->help("tolvan16");
        std::fputs(text.c_str(), stdout);
    });

    std::string shell;
    CLI::App* completion =
        app.add_subcommand("completion", "Print the shell completion for bash, zsh or fish");
    completion->group("Commands");
    completion->add_option("shell", shell, "the shell")
        ->type_name("SHELL")
        ->required()
        ->check(CLI::IsMember(tv::completion_shells()));
    completion->footer(
        "Prints the script that completes the commands, options and their values for\n"
        "SHELL, made from the same definitions as --help.  `cmake --install` puts each\n"
        "where its shell looks: share/bash-completion/completions/tolvan16,\n"
        "share/zsh/vendor-completions/_tolvan16 and\n"
        "share/fish/vendor_completions.d/tolvan16.fish.\n\n"
        "Examples:\n"
        "  source <(tolvan16 completion bash)\n"
        "  tolvan16 completion fish > ~/.config/fish/completions/tolvan16.fish");
    completion->callback([&] { std::fputs(tv::completion_script(app, shell).c_str(), stdout); });

    // The build writes tolvan16(1) with this; it is no command of the user's.
    CLI::App* manual = app.add_subcommand("manual", "Print the manual page tolvan16(1)");
    manual->group("");
    manual->callback([&] { std::fputs(tv::manual_page(app, TOLVAN16_VERSION).c_str(), stdout); });

    // -q and -v on every command (help and completion print only what was
    // asked for): write and demo have their own; the others print only
    // their result, which -q drops.
    std::vector<std::unique_ptr<Chatter>> chatter;
    for (CLI::App* sub : app.get_subcommands({})) {
        if (sub == help || sub == completion || sub == manual) continue;
        if (sub->get_option_no_throw("--quiet") || sub->get_option_no_throw("--verbose")) continue;
        chatter.push_back(std::make_unique<Chatter>(Chatter{sub}));
        Chatter& c = *chatter.back();
        sub->add_flag("-q,--quiet", c.quiet,
                      "print nothing but errors (what is written to - stays); the status tells the outcome");
        sub->add_flag("-v,--verbose", c.verbose,
                      "as on every command; " + sub->get_name() + " has nothing more to tell");
    }

    // Before any subcommand runs: the driver, and -q.
    app.parse_complete_callback([&] {
        tv::set_driver_path(driver_path);
        for (const auto& c : chatter)
            if (*c->command && c->quiet) drop_words();
    });

    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, or -V
    } catch (const CLI::ParseError& e) {
        say(tv::usage_message(app, e, args));
        return 2;
    } catch (const tv::UsageError& e) {
        say(e.what());
        return 2;
    }
    if (app.get_subcommands().empty()) {
        say("give a command: " + tv::either(commands) + " (tolvan16 help says what each does)");
        return 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    tv::set_program_name(argc > 0 ? argv[0] : nullptr);
    // An instruction set the environment names wrongly is a mistake of the
    // command line's kind: said before anything runs.
    if (const char* refused = vec::StartError()) {
        say(refused);
        return 2;
    }
    try {
        return run_tool(argc, argv);
    } catch (const std::bad_alloc&) {
        say("out of memory");
    } catch (const std::exception& e) {
        say(e.what());
    } catch (...) {
        say("an unexpected failure");
    }
    return 1;
}

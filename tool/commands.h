// commands.h - the tool's subcommands.  Each add_* registers one subcommand,
// with its own options, --help text and examples, on the main CLI11 app;
// when it runs, its callback stores the process's exit status in `status`:
//   0  success
//   1  an input or output failed (each failure named on standard error)
//   2  usage (CLI11 reports these itself)
#pragma once

namespace CLI {
class App;
}

namespace tv {

void add_write_command(CLI::App& app, int& status);   // write IN... OUT | -o DIR
void add_demo_command(CLI::App& app, int& status);    // demo [OUT.pcx]
void add_about_command(CLI::App& app, int& status);   // about
void add_decode_command(CLI::App& app, int& status);  // decode FILE.pcx OUT
void add_info_command(CLI::App& app, int& status);    // info FILE.pcx...

}  // namespace tv

// manual.h - the manual page and the shell completions, made from the
// command line's own definition.
//
// --help, tolvan16(1) and the completions of bash, zsh and fish all come
// from the one CLI11 app that main() builds: each subcommand's summary,
// options (names, value, text, choices) and footer (the prose, the
// examples and the exit statuses under its --help).  The build runs the
// hidden `tolvan16 manual` and `tolvan16 completion SHELL` to write the
// installed files, so they cannot say something --help does not.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
class FormatterBase;
}  // namespace CLI

namespace tv {

// What can follow an option, or stand in a positional's place, for the
// completions.
enum class ValueKind {
    None,  // a flag
    File,  // a file name (FILE, PATH, OUT.png...)
    Dir,   // a folder
    Word,  // one of `choices` only
    Text,  // anything (a number, a colour): nothing to offer
};

struct OptionDoc {
    std::vector<std::string> names;    // "-j", "--jobs"; empty for a positional
    std::string value;                 // "N", "vga|FILE", "FILE.pcx"; empty for a flag
    std::vector<std::string> choices;  // the words it takes ("vga"; "png", "ppm")
    ValueKind kind = ValueKind::None;
    std::string text;
    bool repeats = false;  // a positional taking several values
    bool required = false;
};

struct CommandDoc {
    std::string name;     // "tolvan16" for the tool itself, else the subcommand's
    std::string summary;  // one line
    std::string footer;   // the text under the options in --help
    std::vector<OptionDoc> options, positionals;
    std::string usage() const;  // "tolvan16 decode [OPTIONS] FILE.pcx OUT"
};

OptionDoc describe_option(const CLI::Option& o);

// The tool (first) and its subcommands in the order --help lists them;
// hidden subcommands (group "") are left out.
std::vector<CommandDoc> describe(const CLI::App& app);

// The formatter of --help: values named as the manual and the usage
// lines name them ("FILE...", "--format png|ppm", "--jobs N"), the texts
// wrapped to the width of a terminal.  Set it on the app before its
// subcommands are added (they take their parent's).
std::shared_ptr<CLI::FormatterBase> help_formatter();

// The manual page tolvan16(1) in man(7) markup.
std::string manual_page(const CLI::App& app, const std::string& version);

// The completion script for "bash", "zsh" or "fish"; throws UsageError
// for another shell.
std::string completion_script(const CLI::App& app, const std::string& shell);

// The shells completion_script() knows.
const std::vector<std::string>& completion_shells();

}  // namespace tv

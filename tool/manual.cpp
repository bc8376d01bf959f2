// manual.cpp - tolvan16(1) and the shell completions from the CLI11 app.
#include "tool/manual.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <set>

#include "tool/options.h"
#include "engine/util/error.h"

namespace tv {
namespace {

// ---- reading the definition ---------------------------------------------

// The type names CLI11 gives an option by its C++ type: they say nothing
// to a user, so the option's own name stands in for them.
bool generic_type(const std::string& t) {
    // The empty string counts as generic too, so an option with no type name is treated like one
    // with TEXT or UINT. The set is built on the first call and kept.
    static const std::set<std::string> kGeneric = {"",      "TEXT",   "UINT",    "INT",
                                                   "FLOAT", "NUMBER", "BOOLEAN", "CHAR"};
    return kGeneric.count(t) > 0;
}

// The result has at least one part: "" gives one empty part, and "a," gives "a" and "". Callers
// rely on this when they read parts[0] without a check.
std::vector<std::string> split_on(const std::string& s, char by) {
    std::vector<std::string> out;
    std::string part;
    for (char ch : s) {
        if (ch == by) {
            out.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    out.push_back(part);
    return out;
}

bool has_lower(const std::string& s) {
    // islower takes the value of an unsigned char or EOF, so a byte above 127 needs the cast where
    // char is signed.
    for (char ch : s)
        if (std::islower(static_cast<unsigned char>(ch))) return true;
    return false;
}

}  // namespace

// The one reading of an option that --help, the manual page and all three completion scripts
// share. A change here shows in every one of them.
OptionDoc describe_option(const CLI::Option& o) {
    OptionDoc d;
    for (const std::string& s : o.get_snames()) d.names.push_back("-" + s);
    for (const std::string& l : o.get_lnames()) d.names.push_back("--" + l);
    d.text = o.get_description();
    d.required = o.get_required();
    // The most values the option can take on one command line: 0 is a flag, 1 a single value, more
    // than 1 a list, shown with "..." after it.
    d.repeats = o.get_items_expected_max() > 1;
    const bool positional = !o.nonpositional();
    if (!positional && o.get_items_expected_max() == 0) return d;  // a flag

    // "MODE:{default,fs}": the name, then each check's description.
    const std::string full = o.get_type_name();
    // CLI11 joins the type name and the descriptions of the checks with colons.
    // "MODE:{default,fs}" splits into "MODE" and "{default,fs}", and the second yields the choices
    // default and fs. Descriptions without braces, such as a range, are passed over. Colon and
    // comma are separators here, so a choice must contain neither.
    const std::vector<std::string> parts = split_on(full, ':');
    std::string type = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p.size() > 2 && p.front() == '{' && p.back() == '}')
            for (std::string c : split_on(p.substr(1, p.size() - 2), ',')) d.choices.push_back(c);
    }
    // A positional falls back to its own name. An option gets "" for now, which has no
    // alternatives to sort below and is filled in once the choices are known.
    if (generic_type(type)) type = positional ? o.get_name() : "";
    bool file = false, dir = false;
    // Each alternative is either a literal word or a placeholder. In "vga|FILE", "vga" has lower
    // case and no dot, so it joins the choices, while "FILE" marks a file. "OUT.pcx" has lower
    // case as well, but its dot keeps it a placeholder, and it counts as a file.
    for (const std::string& alt : split_on(type, '|')) {
        if (has_lower(alt) && alt.find('.') == std::string::npos) {
            d.choices.push_back(alt);  // "vga" in "vga|FILE"
            continue;
        }
        if (alt.find("DIR") != std::string::npos) dir = true;
        if (alt.find("FILE") != std::string::npos || alt.find("PATH") != std::string::npos ||
            alt.find("OUT") != std::string::npos || alt.find('.') != std::string::npos)
            file = true;
    }
    // An option with a generic type shows its choices as its value: "TEXT:{on,off}" becomes
    // "on|off". Without choices it becomes "VALUE", so an option that takes a value has a name for
    // it to print.
    if (type.empty()) {
        std::string joined;
        for (const std::string& c : d.choices) joined += (joined.empty() ? "" : "|") + c;
        type = joined.empty() ? "VALUE" : joined;
    }
    // The value keeps the full text, "vga|FILE" included. The kind below puts File before Dir and
    // both before Word, so a File option may still carry choices, and the completions have to look
    // at both.
    d.value = type;
    // A name that may be a file or a folder ("FILE|DIR") completes as a
    // file: the folders come with the files.
    d.kind = file                 ? ValueKind::File
             : dir                ? ValueKind::Dir
             : !d.choices.empty() ? ValueKind::Word
                                  : ValueKind::Text;
    return d;
}

namespace {

// The name is passed in because the tool's entry must be exactly "tolvan16": usage(), the manual
// and the completions compare against that string to tell the tool from a command.
CommandDoc describe_app(const CLI::App& app, const std::string& name) {
    CommandDoc c;
    c.name = name;
    c.summary = app.get_description();
    c.footer = app.get_footer();
    // CLI11 keeps options and positionals in one list, in the order they were added. That order is
    // kept within each half, which matters for positionals, since the usage line and zsh's
    // numbering follow it.
    for (const CLI::Option* o : app.get_options()) {
        if (o->get_group().empty()) continue;  // hidden
        (o->nonpositional() ? c.options : c.positionals).push_back(describe_option(*o));
    }
    return c;
}

// ---- text ---------------------------------------------------------------

std::string trimmed(const std::string& s) {
    // Only spaces and newlines are cut; a tab stays. Once a first character is found, the search
    // from the end must find one too, so the length cannot wrap.
    const auto a = s.find_first_not_of(" \n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \n") - a + 1);
}

// A footer in paragraphs (blank lines between), each in lines.
std::vector<std::vector<std::string>> split_paragraphs(const std::string& text) {
    // The last element is the paragraph still being filled. A blank line opens another only when
    // that one has lines, so several blank lines in a row make one break. The final pop removes an
    // unused last element: no paragraph returned is empty, which lets callers read p[0], and an
    // empty text gives no paragraphs.
    std::vector<std::vector<std::string>> out(1);
    for (const std::string& line : split_on(text, '\n')) {
        if (trimmed(line).empty()) {
            if (!out.back().empty()) out.emplace_back();
        } else {
            out.back().push_back(line);
        }
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// Starting the backward search at position 0 lets it match only there, so this is a test for a
// line that begins with two spaces.
bool is_indented(const std::string& line) { return line.rfind("  ", 0) == 0; }

// "Examples:" and its indented lines.
bool is_block(const std::vector<std::string>& p) {
    // The heading must end in the colon itself, with no space after it, and stand at the margin. A
    // single line ending in a colon is prose, as is a paragraph with any later line at the margin.
    if (p.size() < 2 || p[0].empty() || p[0].back() != ':' || is_indented(p[0])) return false;
    for (std::size_t i = 1; i < p.size(); ++i)
        if (!is_indented(p[i])) return false;
    return true;
}

// ---- man(7) -------------------------------------------------------------

// Text as roff takes it: backslashes and minus signs escaped (so that
// options copied from the page are what the tool reads), and a line that
// would start with a request made plain.
std::string roff_escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    // A leading dot or quote would make roff read the line as a request; \& prints nothing and
    // moves it off the first column. Only the start of s is checked, and roff_lines calls this for
    // each line separately.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// With trim, lines lose all outer spaces, because a leading space makes roff break a filled
// paragraph. Without it only the two spaces that mark a block go, so deeper nesting survives: four
// leading spaces become two.
std::string roff_lines(const std::vector<std::string>& lines, std::size_t from, bool trim) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        std::string l = trim ? trimmed(lines[i]) : lines[i].substr(is_indented(lines[i]) ? 2 : 0);
        out += roff_escape(l) + "\n";
    }
    return out;
}

// .nf keeps the line breaks that filling would join, and .RS indents the whole. A caller passes 1
// to leave out a heading it has already used, or 0 to take the entire paragraph.
std::string roff_block(const std::vector<std::string>& lines, std::size_t from) {
    return ".RS 4\n.nf\n" + roff_lines(lines, from, false) + ".fi\n.RE\n";
}

// .TP takes the next input line as the tag and what follows as the indented text, so the head must
// stay on one line. A positional has no names and shows its value in italics; an option shows its
// names in bold, joined by commas, with the value after them.
std::string roff_option(const OptionDoc& o) {
    std::string head;
    if (o.names.empty()) {
        head = "\\fI" + roff_escape(o.value) + "\\fR" + (o.repeats ? "\\&..." : "");
    } else {
        for (const std::string& n : o.names)
            head += (head.empty() ? "" : ", ") + ("\\fB" + roff_escape(n) + "\\fR");
        if (!o.value.empty()) head += " \\fI" + roff_escape(o.value) + "\\fR";
    }
    return ".TP\n" + head + "\n" + roff_escape(o.text) + "\n";
}

std::string roff_synopsis(const CommandDoc& c) {
    std::string words = c.usage();
    // "tolvan16 write" in bold, the rest as it is.
    const std::string prog = c.name == "tolvan16" ? "tolvan16" : "tolvan16 " + c.name;
    // This cuts by length, so usage() must begin with exactly the same words as prog. For
    // "tolvan16 write" the first 14 characters are set in bold and " [OPTIONS]" with the rest
    // follows in roman.
    return "\\fB" + roff_escape(prog) + "\\fR" + roff_escape(words.substr(prog.size())) + "\n";
}

// "Exit status: 0 success, 1 ..., 2 ...": one entry a number.
std::string roff_statuses(const std::string& text) {
    std::string t = trimmed(text);
    const std::string lead = "Exit status:";
    if (t.rfind(lead, 0) == 0) t = trimmed(t.substr(lead.size()));
    // Newlines become spaces so that an entry wrapped after its comma still shows the ", N " that
    // separates entries.
    for (char& ch : t)
        if (ch == '\n') ch = ' ';
    if (!t.empty() && t.back() == '.') t.pop_back();
    std::vector<std::string> entries(1);
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A new entry at ", N " where N is a number.
        if (t.compare(i, 2, ", ") == 0 && i + 3 < t.size() &&
            std::isdigit(static_cast<unsigned char>(t[i + 2]))) {
            // A number counts only with a space after it. In "0 success, 1 failed" the text splits
            // before the 1, while ", 2nd" stays inside its entry.
            std::size_t j = i + 2;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            if (j < t.size() && t[j] == ' ') {
                entries.emplace_back();
                // One step here and one by the loop pass the comma and the space, so the new entry
                // begins with its digit.
                i += 1;
                continue;
            }
        }
        entries.back() += t[i];
    }
    std::string out;
    for (const std::string& e : entries) {
        // The first space parts the number from its meaning. An entry without a space is dropped,
        // so an empty text gives an empty result, which manual_page takes as having no statuses.
        const auto sp = e.find(' ');
        if (sp == std::string::npos) continue;
        out += ".TP\n.B " + roff_escape(e.substr(0, sp)) + "\n" + roff_escape(e.substr(sp + 1)) + "\n";
    }
    return out;
}

}  // namespace

// Positionals follow in the order they were defined, brackets around the optional ones and dots
// inside the brackets: an optional OUT.pcx of demo gives "tolvan16 demo [OPTIONS] [OUT.pcx]".
std::string CommandDoc::usage() const {
    // The tool alone takes -V and --help without a command.
    std::string u = name == "tolvan16" ? "tolvan16 [OPTIONS] [COMMAND]" : "tolvan16 " + name + " [OPTIONS]";
    for (const OptionDoc& p : positionals) {
        const std::string word = p.value + (p.repeats ? "..." : "");
        u += " " + (p.required ? word : "[" + word + "]");
    }
    return u;
}

// The tool comes first and the visible commands follow in the order they were added. Callers
// depend on this: they read all[0] as the tool and loop over the commands from 1.
std::vector<CommandDoc> describe(const CLI::App& app) {
    std::vector<CommandDoc> all{describe_app(app, "tolvan16")};
    // The empty filter asks CLI11 for every subcommand defined. Without an argument the call would
    // return only those found on the command line.
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;  // hidden
        all.push_back(describe_app(*sub, sub->get_name()));
    }
    return all;
}

// Sections are appended in page order, but examples and exit statuses are gathered on the side
// while the descriptions are made. Each footer must therefore go through text_of before the last
// sections are written.
std::string manual_page(const CLI::App& app, const std::string& version) {
    const std::vector<CommandDoc> all = describe(app);
    const CommandDoc& tool = all[0];
    std::string summary = tool.summary;
    // "tolvan16 1.0 - colour pages" keeps "colour pages": the first " - " and everything before it
    // go, since NAME supplies the name itself. A summary without that dash is used whole.
    if (const auto dash = summary.find(" - "); dash != std::string::npos) summary.erase(0, dash + 3);

    std::string m;
    m += ".\\\" tolvan16(1), made by `tolvan16 manual` from the tool's option definitions:\n";
    m += ".\\\" the same source as --help.  Edit those, not this file.\n";
    // The third field is the date. It is left empty, so the page depends only on the definitions
    // and the version, not on the day it is made.
    m += ".TH TOLVAN16 1 \"\" \"tolvan16 " + roff_escape(version) + "\" \"User Commands\"\n";
    m += ".SH NAME\ntolvan16 \\- " + roff_escape(summary) + "\n";
    m += ".SH SYNOPSIS\n.nf\n";
    for (std::size_t i = 1; i < all.size(); ++i) m += roff_synopsis(all[i]);
    m += roff_synopsis(tool) + ".fi\n";

    // text_of adds to both of these through its captures, so they must outlive its calls and are
    // complete only after the loop over the commands.
    std::string examples, statuses;
    // A footer's prose; its examples go to EXAMPLES, the tool's exit
    // statuses to EXIT STATUS and a command's own after its options.
    struct Text {
        std::string prose, exit;
    };
    const auto text_of = [&](const CommandDoc& c) {
        Text t;
        for (const std::vector<std::string>& p : split_paragraphs(c.footer)) {
            const bool block = is_block(p);
            if (block && trimmed(p[0]) == "Examples:") {
                examples += ".SS \"" + roff_escape(c.name == "tolvan16" ? "tolvan16" : "tolvan16 " + c.name) +
                            "\"\n" + roff_block(p, 1);
                continue;
            }
            // The reference selects which of the two strings receives the paragraph. Comparing its
            // address below tells which was chosen without repeating the test.
            std::string& out = p[0].rfind("Exit status:", 0) == 0 ? t.exit : t.prose;
            if (&out == &t.exit && c.name == "tolvan16") {
                std::string whole;
                for (const std::string& l : p) whole += l + "\n";
                statuses = roff_statuses(whole);
                continue;
            }
            // Three shapes remain: a heading with an indented block, a paragraph that starts
            // indented and is kept line by line, and plain prose that roff may fill. The second is
            // judged by its first line alone.
            out += ".PP\n";
            if (block)
                out += roff_escape(trimmed(p[0])) + "\n" + roff_block(p, 1);
            else if (is_indented(p[0]))
                out += roff_block(p, 0);
            else
                out += roff_lines(p, 0, true);
        }
        return t;
    };

    m += ".SH DESCRIPTION\n" + roff_escape(summary) + ".\n" + text_of(tool).prose;
    m += ".SH OPTIONS\nThese come before the command.\n";
    for (const OptionDoc& o : tool.options) m += roff_option(o);
    m += ".SH COMMANDS\n";
    for (std::size_t i = 1; i < all.size(); ++i) {
        const CommandDoc& c = all[i];
        // Called once for each command and kept, because every call appends the command's examples
        // again; a second call for t.exit would print them twice.
        const Text t = text_of(c);
        m += ".SS \"" + roff_escape(c.usage()) + "\"\n" + roff_escape(c.summary) + ".\n" + t.prose;
        for (const OptionDoc& p : c.positionals) m += roff_option(p);
        for (const OptionDoc& o : c.options) m += roff_option(o);
        m += t.exit;
    }
    // If the tool's footer gave no entries, the shared text stands in, so the section is not left
    // empty.
    m += ".SH EXIT STATUS\n" + (statuses.empty() ? roff_escape(kExitStatuses) + "\n" : statuses);
    m += ".SH ENVIRONMENT\n.TP\n.B TMPDIR\nthe folder for the temporary copies of standard input and output "
         "(default /tmp)\n";
    m += ".SH EXAMPLES\n" + examples;
    m += ".SH SEE ALSO\n.BR pcxtoppm (1),\n.BR ppmtopcx (1),\n.BR pnmquant (1)\n";
    return m;
}

// ---- --help -------------------------------------------------------------

namespace {

// Descriptions start at column 30 and wrap at 79 - 30 = 49 characters.
constexpr std::size_t kHelpWidth = 79, kHelpColumn = 30;

// Words of `text` in lines of at most `width` (a longer word alone).
std::vector<std::string> wrapped_lines(const std::string& text, std::size_t width) {
    // Starts with one empty line, so an empty text still returns a line; help_entry needs it to
    // print a name that has no description.
    std::vector<std::string> lines(1);
    std::string word;
    const auto flush = [&] {
        if (word.empty()) return;
        // The 1 is the space before the word. At width 49, a line of 45 takes a word of 3 (45 + 1
        // + 3 = 49), but a word of 4 starts a new line. A word longer than the width is never cut.
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        word.clear();
    };
    for (char ch : text) {
        if (ch == ' ' || ch == '\n')
            flush();
        else
            word += ch;
    }
    // The last word has no space after it to trigger this, and would be lost.
    flush();
    return lines;
}

// Replaces the parts of CLI11's formatter that name values and lay out entries, so --help takes
// its value names from describe_option as the manual does. The usage line and the grouping stay
// with the base class.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter() {
        label("SUBCOMMAND", "COMMAND");
        label("Positionals", "Arguments");
        column_width(kHelpColumn);
    }

    std::string make_option_name(const CLI::Option* o, bool positional) const override {
        return positional ? describe_option(*o).value : CLI::Formatter::make_option_name(o, positional);
    }

    std::string make_option_opts(const CLI::Option* o) const override {
        const OptionDoc d = describe_option(*o);
        // No names means a positional. make_option_name has already printed its value, so only the
        // dots are added; returning the value here would print it twice.
        if (d.names.empty()) return d.repeats ? "..." : "";
        return d.value.empty() ? "" : " " + d.value;
    }

    std::string make_option(const CLI::Option* o, bool positional) const override {
        return help_entry("  " + make_option_name(o, positional) + make_option_opts(o), make_option_desc(o));
    }

    std::string make_subcommand(const CLI::App* sub) const override {
        return help_entry("  " + sub->get_display_name(), sub->get_description());
    }

  private:
    // "  name" and its text in a column, wrapped.
    static std::string help_entry(std::string left, const std::string& desc) {
        const std::vector<std::string> text = wrapped_lines(desc, kHelpWidth - kHelpColumn);
        std::string out;
        // The test includes equality because a name of exactly 30 characters would touch its
        // description. Such a name gets a line to itself, and left is emptied so that the text
        // below it still starts at the column.
        if (left.size() >= kHelpColumn) {
            out = left + "\n";
            left.clear();
        }
        for (const std::string& line : text) {
            // The first pass pads the name to the column; after the clear, each later pass makes
            // 30 spaces, which aligns the wrapped lines.
            left.resize(kHelpColumn, ' ');
            out += left + line + "\n";
            left.clear();
        }
        return out;
    }
};

}  // namespace

// CLI11 gives a subcommand its parent's formatter at the moment it is added, so the app must
// receive this before the add_* calls, as run_tool does.
std::shared_ptr<CLI::FormatterBase> help_formatter() { return std::make_shared<HelpFormatter>(); }

// ---- completions --------------------------------------------------------

namespace {

std::string joined_by(const std::vector<std::string>& words, const std::string& by) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : by) + w;
    return s;
}

// In single quotes for a shell.
std::string quoted(const std::string& s) {
    // Nothing can be escaped inside a shell's single quotes, so a quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

std::vector<std::string> command_names(const std::vector<CommandDoc>& all) {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < all.size(); ++i) names.push_back(all[i].name);
    return names;
}

// What a positional offers: the union of the command's positionals.
OptionDoc positional_value(const CommandDoc& c) {
    // Starts from None, which is also the answer for a command without positionals. The first
    // positional sets the kind; a later Word or Text leaves it alone, while a File or Dir replaces
    // it. A Word followed by a File thus ends as File, with the words still in choices.
    OptionDoc v;
    v.kind = ValueKind::None;
    for (const OptionDoc& p : c.positionals) {
        for (const std::string& ch : p.choices) v.choices.push_back(ch);
        if (p.kind == ValueKind::File || p.kind == ValueKind::Dir || v.kind == ValueKind::None)
            v.kind = p.kind;
    }
    return v;
}

std::string bash_completion(const std::vector<CommandDoc>& all) {
    std::string s =
        "# bash completion for tolvan16, made by `tolvan16 completion bash` from the\n"
        "# tool's option definitions (the same source as --help).\n"
        "_tolvan16() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    # --name=value arrives as three words: --name, = and value.\n"
        "    if [[ $cur == = ]]; then cur=; prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    elif [[ $prev == = ]]; then prev=${COMP_WORDS[COMP_CWORD-2]}; fi\n"
        "    local cmd= i w\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        w=${COMP_WORDS[i]}\n"
        "        case $w in\n";
    std::vector<std::string> valued;
    for (const OptionDoc& o : all[0].options)
        if (o.kind != ValueKind::None)
            for (const std::string& n : o.names) valued.push_back(n);
    // Without any names the line would begin with a bare parenthesis, which is no valid case
    // pattern, so it is left out.
    if (!valued.empty()) s += "            " + joined_by(valued, "|") + ") ((i++)) ;;\n";
    s += "            =) ((i++)) ;;\n"
         "            -*) ;;\n"
         "            *) cmd=$w; break ;;\n"
         "        esac\n"
         "    done\n"
         "    local opts= words= files= dirs=\n"
         "    case $cmd:$prev in\n";
    // The value after an option.
    for (const CommandDoc& c : all) {
        // The pattern is command, colon, option. The tool's own options have nothing before the
        // colon, which matches while cmd is still empty; a command's -o matches only after that
        // command.
        const std::string key = c.name == "tolvan16" ? "" : c.name;
        for (const OptionDoc& o : c.options) {
            if (o.kind == ValueKind::None) continue;
            std::vector<std::string> cases;
            for (const std::string& n : o.names) cases.push_back(quoted(key + ":" + n));
            s += "        " + joined_by(cases, "|") + ")";
            // Words and files are set independently, so an option of the form "vga|FILE" offers
            // the word and the file names together.
            if (!o.choices.empty()) s += " words=" + quoted(joined_by(o.choices, " ")) + ";";
            if (o.kind == ValueKind::File) s += " files=1;";
            if (o.kind == ValueKind::Dir) s += " dirs=1;";
            s += " ;;\n";
        }
    }
    s += "        *)\n"
         "            case $cmd in\n";
    for (const CommandDoc& c : all) {
        const std::string key = c.name == "tolvan16" ? "''" : quoted(c.name);
        std::vector<std::string> names;
        for (const OptionDoc& o : c.options)
            for (const std::string& n : o.names) names.push_back(n);
        // Every branch sets opts first, so each later assignment can begin with a semicolon.
        s += "                " + key + ") opts=" + quoted(joined_by(names, " "));
        if (c.name == "tolvan16") {
            s += "; words=" + quoted(joined_by(command_names(all), " "));
        } else {
            const OptionDoc v = positional_value(c);
            if (!v.choices.empty()) s += "; words=" + quoted(joined_by(v.choices, " "));
            if (v.kind == ValueKind::File) s += "; files=1";
            if (v.kind == ValueKind::Dir) s += "; dirs=1";
        }
        s += " ;;\n";
    }
    // A current word that starts with a dash gets option names and nothing else. Otherwise the
    // words fill COMPREPLY, and mapfile -O stores file names after them rather than over them. An
    // unknown command offers nothing.
    s +=
        "                *) return 0 ;;\n"
        "            esac\n"
        "            if [[ $cur == -* ]]; then words=$opts; files=; dirs=; fi ;;\n"
        "    esac\n"
        "    COMPREPLY=()\n"
        "    [[ -n $words ]] && mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
        "    if [[ -n $files$dirs ]]; then\n"
        "        compopt -o filenames 2>/dev/null\n"
        "        mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen ${files:+-f} ${dirs:+-d} -- \"$cur\")\n"
        "    fi\n"
        "    return 0\n"
        "}\n"
        "complete -F _tolvan16 tolvan16\n";
    return s;
}

// zsh: brackets and backslashes in a description, colons in a message.
std::string zsh_text(const std::string& s, bool message) {
    std::string out;
    for (char ch : s) {
        // An unescaped bracket would end the description early, and a colon in the message would
        // start the action. Outside a message the colon is ordinary text and stays as it is.
        if (ch == '[' || ch == ']' || ch == '\\' || (message && ch == ':')) out += '\\';
        out += ch;
    }
    return out;
}

// A value that is a word or a file has a function of its own (an action
// of _arguments cannot hold the colons of _alternative's): the words each
// such option takes, in the order they come.
std::string zsh_alternative(const std::vector<std::string>& choices, std::vector<std::string>& helpers) {
    const std::string words = "(" + joined_by(choices, " ") + ")";
    // Options with the same words share one function. Its number is its place in helpers counted
    // from 1, so the list may only grow: removing or sorting entries would leave names already
    // handed out pointing at other words.
    for (std::size_t i = 0; i < helpers.size(); ++i)
        if (helpers[i] == words) return "_tolvan16_or_files_" + std::to_string(i + 1);
    helpers.push_back(words);
    return "_tolvan16_or_files_" + std::to_string(helpers.size());
}

std::string zsh_action(const OptionDoc& o, std::vector<std::string>& helpers) {
    switch (o.kind) {
        case ValueKind::File:
            return o.choices.empty() ? "_files" : zsh_alternative(o.choices, helpers);
        case ValueKind::Dir:
            return "_files -/";
        case ValueKind::Word:
            return "(" + joined_by(o.choices, " ") + ")";
        default:
            // To _arguments an action of one space means that a value is required but there is
            // nothing to offer.
            return " ";
    }
}

std::string zsh_arguments(const CommandDoc& c, const std::string& indent, std::vector<std::string>& helpers) {
    std::string s;
    for (const OptionDoc& o : c.options) {
        std::vector<std::string> forms;
        for (const std::string& n : o.names) {
            std::string f = n;
            // For _arguments, "=" lets the value follow an equals sign or come as the next word,
            // and "+" lets it follow the letter directly or come as the next word.
            if (o.kind != ValueKind::None) f += n.rfind("--", 0) == 0 ? "=" : "+";
            forms.push_back(f);
        }
        std::string word;
        const std::string desc = "[" + zsh_text(o.text, false) + "]";
        const std::string arg =
            o.kind == ValueKind::None ? "" : ":" + zsh_text(o.value, true) + ":" + zsh_action(o, helpers);
        if (forms.size() == 1) {
            word = quoted(forms[0] + desc + arg);
        } else {
            // The list in parentheses stops zsh from offering one name once another has been
            // given, and holds the plain names without "=" or "+". The braces stay outside the
            // quotes so that the shell expands them into one specification for each name.
            word = quoted("(" + joined_by(o.names, " ") + ")") + "{" + joined_by(forms, ",") + "}" +
                   quoted(desc + arg);
        }
        s += indent + word + " \\\n";
    }
    int n = 0;
    for (const OptionDoc& p : c.positionals) {
        // Only positionals that do not repeat use up a number. Required FILE.pcx and OUT give
        // '1:FILE.pcx:_files' and '2:OUT:_files'; an optional one has a double colon, and a
        // repeating one has "*" for its number.
        const std::string pos = p.repeats ? "*" : std::to_string(++n);
        const std::string opt = p.required || p.repeats ? ":" : "::";
        s += indent + quoted(pos + opt + zsh_text(p.value, true) + ":" + zsh_action(p, helpers)) + " \\\n";
    }
    return s;
}

std::string zsh_completion(const std::vector<CommandDoc>& all) {
    // Filled while the body is built. The functions it lists are written into head afterwards,
    // which is why the two strings are made apart and joined at the end.
    std::vector<std::string> helpers;
    std::string s =
        "_tolvan16() {\n"
        "    local curcontext=$curcontext state line ret=1\n"
        "    typeset -A opt_args\n"
        "    _arguments -C \\\n" +
        zsh_arguments(all[0], "        ", helpers) +
        "        '1:command:->command' \\\n"
        "        '*::argument:->argument' && ret=0\n"
        "    case $state in\n"
        "        command)\n"
        "            local -a commands\n"
        "            commands=(\n";
    for (std::size_t i = 1; i < all.size(); ++i)
        s += "                " + quoted(all[i].name + ":" + all[i].summary) + "\n";
    s += "            )\n"
         "            _describe -t commands 'tolvan16 command' commands && ret=0 ;;\n"
         "        argument)\n"
         "            curcontext=${curcontext%:*:*}:tolvan16-$words[1]:\n"
         "            case $words[1] in\n";
    for (std::size_t i = 1; i < all.size(); ++i) {
        s += "                " + quoted(all[i].name) + ")\n                    _arguments \\\n" +
             zsh_arguments(all[i], "                        ", helpers) +
             "                        && ret=0 ;;\n";
    }
    s += "            esac ;;\n"
         "    esac\n"
         "    return ret\n"
         "}\n";
    std::string head =
        "#compdef tolvan16\n"
        "# zsh completion for tolvan16, made by `tolvan16 completion zsh` from the\n"
        "# tool's option definitions (the same source as --help).\n";
    // The numbering must match the names that zsh_alternative returned, i + 1 for entry i.
    for (std::size_t i = 0; i < helpers.size(); ++i)
        head += "_tolvan16_or_files_" + std::to_string(i + 1) + "() {\n    _alternative " +
                quoted("words:word:" + helpers[i]) + " 'files:file:_files'\n}\n";
    // zsh autoloads the file as the function itself, so the first completion runs the whole file.
    // The last line passes that call on to the function just defined.
    return head + s + "_tolvan16 \"$@\"\n";
}

std::string fish_option(const OptionDoc& o, const std::string& condition) {
    std::string s = "complete -c tolvan16 -n " + quoted(condition);
    // fish wants names without dashes: --quiet becomes -l quiet and -q becomes -s q.
    for (const std::string& n : o.names)
        s += n.rfind("--", 0) == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
    // -r says that a value must follow. -F allows file names and -f forbids them, so each kind
    // that takes a value states one or the other.
    switch (o.kind) {
        case ValueKind::None:
            break;
        case ValueKind::File:
            s += " -r -F";
            if (!o.choices.empty()) s += " -a " + quoted(joined_by(o.choices, " "));
            break;
        case ValueKind::Dir:
            s += " -r -f -a '(__fish_complete_directories)'";
            break;
        case ValueKind::Word:
            s += " -r -f -a " + quoted(joined_by(o.choices, " "));
            break;
        case ValueKind::Text:
            s += " -r -f";
            break;
    }
    return s + " -d " + quoted(o.text) + "\n";
}

std::string fish_completion(const std::vector<CommandDoc>& all) {
    std::string s =
        "# fish completion for tolvan16, made by `tolvan16 completion fish` from the\n"
        "# tool's option definitions (the same source as --help).\n"
        "complete -c tolvan16 -f\n";
    // True until a command has been typed, so the tool's options and the command names are offered
    // only before one.
    const std::string none = "__fish_use_subcommand";
    for (const OptionDoc& o : all[0].options) s += fish_option(o, none);
    for (std::size_t i = 1; i < all.size(); ++i)
        s += "complete -c tolvan16 -n " + none + " -a " + quoted(all[i].name) + " -d " +
             quoted(all[i].summary) + "\n";
    for (std::size_t i = 1; i < all.size(); ++i) {
        const CommandDoc& c = all[i];
        const std::string when = "__fish_seen_subcommand_from " + c.name;
        for (const OptionDoc& o : c.options) s += fish_option(o, when);
        const OptionDoc v = positional_value(c);
        std::vector<std::string> words = v.choices;
        // help takes the name of a command, so it is offered the list of visible commands in place
        // of its positional's own choices.
        if (c.name == "help") words = command_names(all);
        if (!words.empty())
            s += "complete -c tolvan16 -n " + quoted(when) + " -a " + quoted(joined_by(words, " ")) + "\n";
        // The script's first line turns file names off for the whole tool; this turns them on
        // again for a command that takes files.
        if (v.kind == ValueKind::File) s += "complete -c tolvan16 -n " + quoted(when) + " -F\n";
        if (v.kind == ValueKind::Dir)
            s += "complete -c tolvan16 -n " + quoted(when) + " -a '(__fish_complete_directories)'\n";
    }
    return s;
}

}  // namespace

// The order here is the order in which run_tool's check lists the shells. A new name also needs
// its branch in completion_script, or it passes that check and ends in the throw.
const std::vector<std::string>& completion_shells() {
    static const std::vector<std::string> shells = {"bash", "zsh", "fish"};
    return shells;
}

std::string completion_script(const CLI::App& app, const std::string& shell) {
    const std::vector<CommandDoc> all = describe(app);
    if (shell == "bash") return bash_completion(all);
    if (shell == "zsh") return zsh_completion(all);
    if (shell == "fish") return fish_completion(all);
    // run_tool checks the name against completion_shells before it calls this, so the throw serves
    // other callers; main's handling of UsageError prints the text and returns 2.
    throw UsageError("completion " + shell + ": expects bash, zsh or fish");
}

}  // namespace tv

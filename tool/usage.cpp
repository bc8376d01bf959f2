// usage.cpp - CLI11's mistakes in the user's words.
#include "tool/usage.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tool/manual.h"
#include "engine/util/sysio.h"

namespace tv {
namespace {

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// "--bogus=3" and "-x" as the user typed them, from a word that is an
// option (not "-", not a negative number).
bool is_option_word(const std::string& w) {
    if (w.size() < 2 || w[0] != '-') return false;
    return !(std::isdigit(static_cast<unsigned char>(w[1])) || w[1] == '.');
}

std::string option_part(const std::string& w) { return w.substr(0, w.find('=')); }

// The subcommand the mistake is in: the one CLI11 was parsing, else the
// first word that names one.
const CLI::App* find_command(const CLI::App& app, const std::vector<std::string>& args) {
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    if (!parsed.empty()) return parsed.back();
    for (const std::string& a : args) {
        if (is_option_word(a)) continue;
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->check_name(a)) return sub;
        return nullptr;
    }
    return nullptr;
}

// The edit distance of a and b (insertions, deletions, substitutions and
// swaps of two neighbours, each 1).
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string did_you_mean(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    std::size_t best_d = 0;
    for (const std::string& n : names) {
        const std::size_t d = edit_distance(lower_case(word), lower_case(n));
        if (best.empty() || d < best_d) best = n, best_d = d;
    }
    // Close enough to be a slip: at most 2 edits, and fewer than half the word.
    if (best.empty() || best_d == 0 || best_d > 2 || 2 * best_d >= word.size()) return {};
    return best;
}

namespace {

// The option CLI11 names `name` ("--jobs", or a positional's "FILE.pcx").
const CLI::Option* find_option(const CLI::App& in, const std::string& name) {
    for (const CLI::Option* o : in.get_options()) {
        if (o->get_name() == name || o->get_name(true) == name) return o;
        for (const std::string& s : o->get_snames())
            if ("-" + s == name) return o;
        for (const std::string& l : o->get_lnames())
            if ("--" + l == name) return o;
    }
    return nullptr;
}

// The option as the user wrote it: "-j" when they typed -j 0 or -j0.
std::string typed_name(const CLI::Option& o, const std::vector<std::string>& args) {
    std::string found;
    for (const std::string& a : args) {
        if (!is_option_word(a)) continue;
        for (const std::string& l : o.get_lnames())
            if (option_part(a) == "--" + l) found = "--" + l;
        for (const std::string& s : o.get_snames())
            if (!starts_with(a, "--") && starts_with(a, "-" + s)) found = "-" + s;
    }
    if (!found.empty()) return found;
    return o.get_name();
}

// The value the user gave the option last: "0" from -j 0, -j0 or --jobs=0.
std::string typed_value(const CLI::Option& o, const std::vector<std::string>& args) {
    std::string value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!is_option_word(a)) continue;
        for (const std::string& l : o.get_lnames()) {
            if (a == "--" + l && i + 1 < args.size()) value = args[i + 1];
            if (starts_with(a, "--" + l + "=")) value = a.substr(l.size() + 3);
        }
        for (const std::string& s : o.get_snames()) {
            if (starts_with(a, "--") || !starts_with(a, "-" + s)) continue;
            value = a.size() > s.size() + 1 ? a.substr(s.size() + 1) : i + 1 < args.size() ? args[i + 1] : "";
        }
    }
    return value;
}

// How --help shows a positional: "FILE", "OUT".
std::string shown_name(const CommandDoc& doc, const CLI::Option& o) {
    for (const OptionDoc& p : doc.positionals)
        if (p.names.empty() && p.text == o.get_description()) return p.value;
    return o.get_name();
}

CommandDoc doc_of(const CLI::App& app, const CLI::App* cmd) {
    for (const CommandDoc& d : describe(app))
        if (d.name == (cmd ? cmd->get_name() : "tolvan16")) return d;
    return {};
}

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A check's complaint about `value` as what the option expects.
std::string expects_text(const std::string& msg, const std::string& type, std::string& value) {
    // Range: "Value V not in range A to B".
    if (starts_with(msg, "Value ")) {
        const auto at = msg.find(" not in range ");
        const auto to = msg.find(" to ", at == std::string::npos ? 0 : at + 14);
        if (at != std::string::npos && to != std::string::npos) {
            value = msg.substr(6, at - 6);
            const double lo = std::strtod(msg.c_str() + at + 14, nullptr);
            const double hi = std::strtod(msg.c_str() + to + 4, nullptr);
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            // A bound printed as 0.000000 that refused 0 is just above it
            // (CLI::PositiveNumber, which its name in the type says too).
            const bool above = type.find(":POSITIVE") != std::string::npos ||
                               (!value.empty() && *end == '\0' && v >= lo && v <= hi);
            const std::string from = above ? "above " + number_text(lo) : "of at least " + number_text(lo);
            if (hi >= 1e15) return "expects a number " + from;
            if (above) return "expects a number above " + number_text(lo) + ", up to " + number_text(hi);
            return "expects a number from " + number_text(lo) + " to " + number_text(hi);
        }
    }
    // A choice: "V not in {a,b,c}".
    const auto in = msg.find(" not in {");
    if (in != std::string::npos && msg.back() == '}') {
        value = msg.substr(0, in);
        std::vector<std::string> words;
        std::string w;
        for (char ch : msg.substr(in + 9, msg.size() - in - 10)) {
            if (ch == ',') {
                words.push_back(w);
                w.clear();
            } else {
                w += ch;
            }
        }
        words.push_back(w);
        return "expects " + either(words);
    }
    // A type: "Failed parsing V as a T".
    if (starts_with(msg, "Failed parsing ")) {
        const auto as = msg.find(" as a");
        if (as != std::string::npos) value = msg.substr(15, as - 15);
        return "expects a number";
    }
    std::string m = msg;
    if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
    return m;
}

std::string help_hint(const CLI::App* cmd) {
    return cmd ? "tolvan16 help " + cmd->get_name() : std::string("tolvan16 help");
}

}  // namespace

std::string either(const std::vector<std::string>& words) {
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return s;
}

std::string usage_message(const CLI::App& app, const CLI::ParseError& e,
                          const std::vector<std::string>& args) {
    const CLI::App* cmd = find_command(app, args);
    const CLI::App& where = cmd ? *cmd : app;
    const CommandDoc doc = doc_of(app, cmd);
    const std::string prefix = cmd ? cmd->get_name() + ": " : "";
    std::string what = e.what();
    if (const auto nl = what.find('\n'); nl != std::string::npos) what.erase(nl);

    // Words CLI11 could not place: an unknown option first, whatever else
    // it found wrong, since the rest may follow from it.
    const std::vector<std::string> left = app.remaining(true);
    for (const std::string& w : left) {
        if (!is_option_word(w)) continue;
        const std::string name = option_part(w);
        if (cmd && find_option(app, name))
            return name + " goes before the command: tolvan16 " + name + " ... " + cmd->get_name() + " ...";
        std::vector<std::string> names;
        for (const CLI::Option* o : where.get_options()) {
            for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
            for (const std::string& s : o->get_snames()) names.push_back("-" + s);
        }
        const std::string guess = did_you_mean(name, names);
        return (cmd ? cmd->get_name() + " has no" : std::string("no")) + " option " + name +
               (guess.empty() ? "" : "; did you mean " + guess + "?") + " (" + help_hint(cmd) + " lists them)";
    }
    if (!left.empty()) {
        if (!cmd) {
            std::vector<std::string> names;
            for (const CommandDoc& d : describe(app))
                if (d.name != "tolvan16") names.push_back(d.name);
            const std::string guess = did_you_mean(left[0], names);
            if (!guess.empty()) return "no command " + left[0] + "; did you mean " + guess + "?";
            return "no command " + left[0] + "; the commands are " + either(names);
        }
        return prefix + "one argument too many: " + left[0] + " (usage: " + doc.usage() + ")";
    }

    // "NAME is required", "NAME: ...", "A excludes B", "A requires B".
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        const std::string name = what.substr(0, what.find(" is required"));
        if (const CLI::Option* o = find_option(where, name)) {
            const std::string shown = o->nonpositional() ? typed_name(*o, args) : shown_name(doc, *o);
            return prefix + "missing " + shown + " (usage: " + doc.usage() + ")";
        }
        return prefix + what;
    }
    if (const auto* x = dynamic_cast<const CLI::ExcludesError*>(&e)) {
        const auto at = what.find(" excludes ");
        if (at != std::string::npos)
            return prefix + what.substr(0, at) + " and " + what.substr(at + 10) + " cannot be given together";
        return prefix + x->what();
    }
    if (dynamic_cast<const CLI::RequiresError*>(&e)) {
        const auto at = what.find(" requires ");
        if (at != std::string::npos)
            return prefix + what.substr(0, at) + " needs " + what.substr(at + 10) + " too";
        return prefix + what;
    }
    const auto colon = what.find(": ");
    const CLI::Option* o = colon == std::string::npos ? nullptr : find_option(where, what.substr(0, colon));
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && o) {
        if (what.find(" missing") != std::string::npos || what.find("At least") != std::string::npos)
            return typed_name(*o, args) + " needs a value: " + describe_option(*o).value;
        return typed_name(*o, args) + " takes " +
               (o->get_items_expected_max() <= 1 ? std::string("one value") : std::string("fewer values"));
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e) && o) {
        std::string value;
        std::string expects = expects_text(what.substr(colon + 2), o->get_type_name(), value);
        if (value.empty() && o->nonpositional()) value = typed_value(*o, args);
        // A positional's value is shown after its command: "help frobnicate".
        const std::string shown = o->nonpositional() ? typed_name(*o, args)
                                  : cmd              ? cmd->get_name()
                                                     : "tolvan16";
        return shown + (value.empty() ? "" : " " + value) + ": " + expects;
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e)) {
        // "The value V is not an allowed value for NAME", "NAME: too many
        // inputs for a flag", "Could not convert: NAME = V".
        const auto for_at = what.find(" is not an allowed value for ");
        if (starts_with(what, "The value ") && for_at != std::string::npos) {
            const std::string value = what.substr(10, for_at - 10);
            const CLI::Option* opt = find_option(where, what.substr(for_at + 29));
            return (opt ? typed_name(*opt, args) : what.substr(for_at + 29)) + " " + value +
                   ": not a value it takes (" + help_hint(cmd) + ")";
        }
        if (o) return typed_name(*o, args) + " takes no value";
    }
    return prefix + what;
}

}  // namespace tv

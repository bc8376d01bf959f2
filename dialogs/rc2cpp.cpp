// rc2cpp - turns a resource script into the C++ tables a module registers
// with plat::SetModuleResources.
//
//   rc2cpp [-I dir]... -n symbol -o out.cpp script.rc
//
// The output defines `extern const plat::MODULERESOURCES symbol` (declare
// it where it is used).  Errors go to stderr as "file:line: message", and
// then nothing is written.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialogs/rcscript.h"

namespace {

// A C++ string literal; octal escapes, so that no digit after one can join it.
std::string Literal(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u >= 0x20 && u < 0x7F && ch != '?') {
            out += ch;
        } else {
            char esc[8];
            // The padding to three digits is what ends the escape: a newline followed by the digit
            // 1 becomes \0121, read as \012 and then 1. The largest byte gives \377, which fits
            // esc with its closing zero.
            std::snprintf(esc, sizeof esc, "\\%03o", u);
            out += esc;
        }
    }
    return out + "\"";
}

std::string Hex(DWORD v) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08Xu", static_cast<unsigned>(v));
    return sz;
}

// Builds the whole output in memory, so main opens a file only after parsing has succeeded. The
// item arrays come first because the rows of kDialogs refer to them by name: dialog 2000 with
// controls gets kItems2000.
std::string Emit(const rc::Script& script, const std::string& source, const std::string& symbol) {
    std::string out;
    out += "// Generated from " + source + " by rc2cpp; change the resource script, not this file.\n";
    out += "#include \"platform/win16.h\"\n\nnamespace {\n\n";
    for (const plat::DlgTemplate& d : script.dialogs) {
        // C++ has no empty arrays, so a dialog without controls gets none here and its row below
        // carries nullptr and a count of 0.
        if (d.items.empty()) continue;
        out += "const plat::DLGITEMRES kItems" + std::to_string(d.wId) + "[] = {\n";
        for (const plat::DlgItem& item : d.items)
            out += "    {" + std::to_string(item.wId) + ", " + Literal(item.className) + ", " +
                   Hex(item.dwStyle) + ", " + std::to_string(item.x) + ", " + std::to_string(item.y) + ", " +
                   std::to_string(item.cx) + ", " + std::to_string(item.cy) + ", " + Literal(item.text) +
                   "},\n";
        out += "};\n\n";
    }
    if (!script.dialogs.empty()) {
        out += "const plat::DLGRES kDialogs[] = {\n";
        for (const plat::DlgTemplate& d : script.dialogs) {
            const std::string items = d.items.empty() ? "nullptr" : "kItems" + std::to_string(d.wId);
            out += "    {" + std::to_string(d.wId) + ", " + Hex(d.dwStyle) + ", " + std::to_string(d.x) +
                   ", " + std::to_string(d.y) + ", " + std::to_string(d.cx) + ", " + std::to_string(d.cy) +
                   ", " + Literal(d.caption) + ", " + std::to_string(d.wPointSize) + ", " + Literal(d.face) +
                   ", " + items + ", " + std::to_string(d.items.size()) + "},\n";
        }
        out += "};\n\n";
    }
    if (!script.strings.empty()) {
        out += "const plat::STRINGRES kStrings[] = {\n";
        for (const auto& [id, text] : script.strings)
            out += "    {" + std::to_string(id) + ", " + Literal(text) + "},\n";
        out += "};\n\n";
    }
    out += "}  // namespace\n\n";
    // A const object at namespace scope is private to its source file by default; this earlier
    // extern declaration gives the definition external linkage, so other sources can refer to it.
    out += "extern const plat::MODULERESOURCES " + symbol + ";\n";
    // Each table pointer is followed by its count; a kind the script lacks was not emitted above,
    // so its pair is nullptr and 0.
    out += "const plat::MODULERESOURCES " + symbol + " = {" +
           (script.dialogs.empty() ? std::string("nullptr") : "kDialogs") + ", " +
           std::to_string(script.dialogs.size()) + ", " +
           (script.strings.empty() ? std::string("nullptr") : "kStrings") + ", " +
           std::to_string(script.strings.size()) + "};\n";
    return out;
}

int Usage() {
    std::fputs("usage: rc2cpp [-I dir]... -n symbol -o out.cpp script.rc\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> includes;
    std::string output, symbol, input;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option standing last has no value, fails this test and ends in Usage. Repeated -I
        // directories add up in the order given, while a later -o or -n replaces the earlier one.
        if ((a == "-I" || a == "-o" || a == "-n") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "-I") includes.push_back(v);
            if (a == "-o") output = v;
            if (a == "-n") symbol = v;
        } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
            includes.push_back(a.substr(2));
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            // Only the first plain argument is the script; a second one finds input filled and
            // goes to Usage.
            input = a;
        } else {
            return Usage();
        }
    }
    if (input.empty() || output.empty() || symbol.empty()) return Usage();

    rc::Script script;
    std::string error;
    if (!rc::ParseFile(input, includes, &script, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Only the file name goes into the generated heading, so the output does not vary with the
    // directory of the script. Without a slash find_last_of gives npos, and npos + 1 wraps to 0,
    // which keeps the whole name.
    const std::string text = Emit(script, input.substr(input.find_last_of('/') + 1), symbol);
    // The text goes to a neighbour of the output first, so a failed write leaves the previous
    // output as it was.
    const std::string temp = output + ".tmp";
    {
        // Binary mode keeps the line ends as plain \n on every system. The enclosing block closes
        // the stream before the rename, since Windows may refuse to move an open file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings out errors, such as a full disk, that buffering would otherwise
        // hold back until the destructor, where they would go unnoticed.
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write\n", temp.c_str());
            return 1;
        }
    }
    // std::filesystem::rename replaces the old file on every system (the C
    // library's rename does not on Windows, where the converter runs in the
    // Windows build).
    std::error_code ec;
    std::filesystem::rename(temp, output, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot write (%s)\n", output.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}

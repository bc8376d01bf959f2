// rcscript.cpp - the resource script reader: preprocessor lines, tokens,
// then the DIALOG and STRINGTABLE statements.
#include "dialogs/rcscript.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace rc {
namespace {

// Reads a resource script into a Script of dialogs and strings in two passes. ParseFile loads the
// text and hands it to ParseText, where a Reader first runs Read: it strips comments, obeys the
// preprocessor lines, follows includes and gathers the tokens and #defines. ParseStatements then
// walks the token list by pos_ and builds the dialogs and strings, working out number expressions
// from the #defines as it meets them, so Read must finish first. An error found at either stage is
// thrown as a Failure, which ParseText turns into a false result and a message.
struct Failure {
    std::string where;
    std::string message;
};

// Each token carries its file and line, because one list mixes the tokens of the script and its
// includes and an error must name the right source line.
struct Token {
    enum Kind { Name, Number, String, Punct, End } kind = End;
    std::string text;  // a name, a decoded string, a punctuator
    // Set for Number tokens only, from 0 to 0xFFFFFFFF; a minus sign is a Punct token of its own,
    // which Primary applies.
    long long value = 0;
    std::string file;
    int line = 0;
};

struct Builtin {
    const char* name;
    DWORD value;
};

// Lookup searches this table only after the #defines, so a script's own #define of one of these
// names wins. The names match by exact case, unlike statement keywords.
constexpr Builtin kBuiltins[] = {
    {"WS_POPUP", plat::WS_POPUP},
    {"WS_CHILD", plat::WS_CHILD},
    {"WS_VISIBLE", plat::WS_VISIBLE},
    {"WS_DISABLED", plat::WS_DISABLED},
    {"WS_CAPTION", plat::WS_CAPTION},
    {"WS_BORDER", plat::WS_BORDER},
    {"WS_DLGFRAME", plat::WS_DLGFRAME},
    {"WS_SYSMENU", plat::WS_SYSMENU},
    {"WS_GROUP", plat::WS_GROUP},
    {"WS_TABSTOP", plat::WS_TABSTOP},
    {"DS_ABSALIGN", plat::DS_ABSALIGN},
    {"DS_SYSMODAL", plat::DS_SYSMODAL},
    {"DS_LOCALEDIT", plat::DS_LOCALEDIT},
    {"DS_SETFONT", plat::DS_SETFONT},
    {"DS_MODALFRAME", plat::DS_MODALFRAME},
    {"DS_NOIDLEMSG", plat::DS_NOIDLEMSG},
    {"SS_LEFT", plat::SS_LEFT},
    {"SS_CENTER", plat::SS_CENTER},
    {"SS_RIGHT", plat::SS_RIGHT},
    {"SS_NOPREFIX", plat::SS_NOPREFIX},
    {"BS_PUSHBUTTON", plat::BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", plat::BS_DEFPUSHBUTTON},
    {"IDOK", IDOK},
    {"IDCANCEL", IDCANCEL},
};

// Load and memory options, which mean nothing here.
const std::set<std::string> kOptions = {"MOVEABLE", "FIXED",      "PURE",       "IMPURE",
                                        "PRELOAD",  "LOADONCALL", "DISCARDABLE"};

struct ControlKind {
    const char* keyword;
    const char* className;
    DWORD style;  // besides WS_CHILD | WS_VISIBLE
};

constexpr ControlKind kControls[] = {
    {"LTEXT", "STATIC", plat::SS_LEFT | plat::WS_GROUP},
    {"CTEXT", "STATIC", plat::SS_CENTER | plat::WS_GROUP},
    {"RTEXT", "STATIC", plat::SS_RIGHT | plat::WS_GROUP},
    {"PUSHBUTTON", "BUTTON", plat::BS_PUSHBUTTON | plat::WS_TABSTOP},
    {"DEFPUSHBUTTON", "BUTTON", plat::BS_DEFPUSHBUTTON | plat::WS_TABSTOP},
};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string DirOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadWhole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

// Comments become spaces (newlines stay, so line numbers hold); strings
// are left alone.
std::string StripComments(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '"') {
            // A string must end by the same rules as in Tokenize, or a // inside one would be
            // taken for a comment. A doubled quote or a backslash pair does not close it, and an
            // unclosed string stops at its line's end, where Tokenize can report it.
            const std::size_t start = i++;
            while (i < s.size() && s[i] != '\n') {
                if (s[i] == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                i += s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '\n' ? 2 : 1;
            }
            out.append(s, start, i - start);
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            i += 2;
            while (i < s.size() && s.compare(i, 2, "*/") != 0) out += s[i++] == '\n' ? '\n' : ' ';
            i = std::min(s.size(), i + 2);
            out += ' ';
        } else {
            out += s[i++];
        }
    }
    return out;
}

class Reader {
  public:
    explicit Reader(std::vector<std::string> includeDirs) : includeDirs_(std::move(includeDirs)) {}

    // Walks one file line by line and calls itself through Include for nested files, whose tokens
    // land in tokens_ at the point of the #include. With headerOnly, ordinary lines are dropped
    // and just the directives count, so the C declarations of a header never reach Tokenize.
    void Read(const std::string& text, const std::string& name, bool headerOnly) {
        // The script itself is level 1, so a chain of 17 files fails; this is also what stops a
        // file that includes itself.
        if (++depth_ > 16) Fail(name, 0, "includes nest too deeply");
        std::istringstream lines(StripComments(text));
        std::string line;
        int lineNo = 0;
        // outer is whether the enclosing lines were active, taken whether this branch is chosen,
        // and seenElse lets #else appear once. The stack is local to this call, so each file must
        // close its own conditions.
        struct Cond {
            bool outer, taken, seenElse;
        };
        std::vector<Cond> conds;
        auto active = [&] { return conds.empty() || (conds.back().outer && conds.back().taken); };
        while (std::getline(lines, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t p = line.find_first_not_of(" \t");
            if (p == std::string::npos) continue;
            if (line[p] != '#') {
                if (active() && !headerOnly) Tokenize(line, name, lineNo, &tokens_);
                continue;
            }
            std::size_t q = line.find_first_not_of(" \t", p + 1);
            std::size_t e = q == std::string::npos ? q : line.find_first_of(" \t", q);
            const std::string directive = q == std::string::npos ? "" : line.substr(q, e - q);
            const std::string rest = e == std::string::npos ? "" : line.substr(e);
            // The condition directives are handled before the test for active lines, because
            // nested ones must be counted in skipped text too.
            if (directive == "ifdef" || directive == "ifndef") {
                const std::string macro = Word(rest, name, lineNo);
                const bool defined = defines_.count(macro) != 0;
                // active() is asked before the push, so it gives the enclosing state. Inside a
                // skipped branch outer is false, and neither this branch nor its #else can become
                // active.
                conds.push_back({active(), directive == "ifdef" ? defined : !defined, false});
            } else if (directive == "else") {
                if (conds.empty() || conds.back().seenElse) Fail(name, lineNo, "#else without #ifdef");
                conds.back().taken = !conds.back().taken;
                conds.back().seenElse = true;
            } else if (directive == "endif") {
                if (conds.empty()) Fail(name, lineNo, "#endif without #ifdef");
                conds.pop_back();
            } else if (!active()) {
                continue;
            } else if (directive == "include") {
                Include(rest, name, lineNo);
            } else if (directive == "define") {
                Define(rest, name, lineNo);
            } else if (directive == "undef") {
                defines_.erase(Word(rest, name, lineNo));
            } else if (directive == "pragma") {
                continue;
            } else {
                Fail(name, lineNo, "#" + directive + " is not supported");
            }
        }
        if (!conds.empty()) Fail(name, lineNo, "#ifdef without #endif");
        --depth_;
    }

    // Runs after Read has gathered the whole script. A closing End token is added, which Next
    // never steps past, so Peek needs no bounds check; it borrows the last token's place so that a
    // message about a missing END has a line to name.
    void ParseStatements(Script* out) {
        pos_ = 0;
        Token end;
        end.kind = Token::End;
        end.file = tokens_.empty() ? std::string() : tokens_.back().file;
        end.line = tokens_.empty() ? 0 : tokens_.back().line;
        tokens_.push_back(end);
        // Dialogs and strings are numbered apart, so dialog 100 and string 100 may both exist,
        // while all string tables share one set.
        std::set<WORD> dialogIds, stringIds;
        while (Peek().kind != Token::End) {
            if (IsName(Peek(), "STRINGTABLE")) {
                Next();
                StringTable(out, &stringIds);
                continue;
            }
            const Token at = Peek();
            const WORD id = ResourceId();
            const Token type = Next();
            if (type.kind != Token::Name) Fail(type, "a resource type must follow the resource's ID");
            if (Upper(type.text) != "DIALOG")
                Fail(type, "resources of type " + type.text + " are not supported");
            if (!dialogIds.insert(id).second) Fail(at, "dialog " + std::to_string(id) + " is defined twice");
            out->dialogs.push_back(Dialog(id));
        }
    }

  private:
    [[noreturn]] static void Fail(const std::string& file, int line, const std::string& message) {
        throw Failure{file + ":" + std::to_string(line), message};
    }
    [[noreturn]] static void Fail(const Token& t, const std::string& message) {
        Fail(t.file, t.line, message);
    }

    static std::string Word(const std::string& rest, const std::string& name, int line) {
        std::istringstream in(rest);
        std::string w;
        if (!(in >> w)) Fail(name, line, "a name must follow the directive");
        return w;
    }

    void Include(const std::string& rest, const std::string& name, int line) {
        const std::size_t p = rest.find_first_not_of(" \t");
        if (p == std::string::npos) Fail(name, line, "#include needs a file");
        if (rest[p] == '<') return;  // a system header: its constants are built in
        const std::size_t close = rest.find('"', p + 1);
        if (rest[p] != '"' || close == std::string::npos)
            Fail(name, line, "#include needs \"file\" or <file>");
        const std::string file = rest.substr(p + 1, close - p - 1);
        // The directory of the including file is tried first, then the given directories in order;
        // the first file that can be read is used and the rest are ignored.
        std::vector<std::string> tries = {DirOf(name) + file};
        for (const std::string& dir : includeDirs_) tries.push_back(dir + "/" + file);
        for (const std::string& path : tries) {
            std::string text;
            if (!ReadWhole(path, &text)) continue;
            const std::string ext = Upper(path.size() > 2 ? path.substr(path.size() - 2) : path);
            Read(text, path, ext == ".H" || ext == ".C");
            return;
        }
        Fail(name, line, "cannot find " + file);
    }

    void Define(const std::string& rest, const std::string& name, int line) {
        std::size_t p = rest.find_first_not_of(" \t");
        if (p == std::string::npos) Fail(name, line, "#define needs a name");
        std::size_t e = p;
        while (e < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[e])) || rest[e] == '_')) ++e;
        if (e == p) Fail(name, line, "#define needs a name");
        // Only a bracket right after the name means arguments: '#define F(x)' fails, while
        // '#define F (1)' defines F as 1.
        if (e < rest.size() && rest[e] == '(') Fail(name, line, "macros with arguments are not supported");
        // The value is kept as tokens and not worked out here, so it may use names that are
        // #defined later. An empty value is kept too: it serves #ifdef, and fails only when used
        // as a number.
        std::vector<Token> value;
        Tokenize(rest.substr(e), name, line, &value);
        defines_[rest.substr(p, e - p)] = value;
    }

    // Splits one line into tokens and appends them to out, which is tokens_ for a statement line
    // or a macro's value for a #define. It sees a single line at a time, so a string cannot run on
    // to the next.
    static void Tokenize(const std::string& s, const std::string& file, int line, std::vector<Token>* out) {
        std::size_t i = 0;
        while (i < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            Token t;
            t.file = file;
            t.line = line;
            if (std::isspace(c)) {
                ++i;
                continue;
            }
            if (c == '"') {
                t.kind = Token::String;
                ++i;
                // Decodes the string: a doubled quote gives one quote and the listed escapes give
                // their characters, so "a""b" becomes a"b. Other escapes are refused instead of
                // being passed through.
                for (;;) {
                    if (i >= s.size()) Fail(file, line, "a string does not end on its line");
                    const char ch = s[i++];
                    if (ch == '"') {
                        if (i < s.size() && s[i] == '"') {
                            t.text += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (ch != '\\') {
                        t.text += ch;
                        continue;
                    }
                    if (i >= s.size()) Fail(file, line, "a string does not end on its line");
                    switch (s[i++]) {
                        case 'n':
                            t.text += '\n';
                            break;
                        case 't':
                            t.text += '\t';
                            break;
                        case 'r':
                            t.text += '\r';
                            break;
                        case 'a':
                            t.text += '\a';
                            break;
                        case '\\':
                            t.text += '\\';
                            break;
                        case '"':
                            t.text += '"';
                            break;
                        default:
                            Fail(file, line, std::string("unknown escape \\") + s[i - 1]);
                    }
                }
            } else if (std::isdigit(c)) {
                t.kind = Token::Number;
                // For 0x10UL, base becomes 16, the digits are 10, the value is 16 and the suffix
                // is skipped, while text keeps the whole spelling.
                std::size_t e = i;
                int base = 10;
                if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
                    base = 16;
                    e += 2;
                }
                const std::size_t digits = e;
                while (e < s.size() && std::isxdigit(static_cast<unsigned char>(s[e])) &&
                       (base == 16 || std::isdigit(static_cast<unsigned char>(s[e]))))
                    ++e;
                if (e == digits) Fail(file, line, "a number has no digits");
                t.value = std::stoll(s.substr(digits, e - digits), nullptr, base);
                if (t.value > 0xFFFFFFFFLL) Fail(file, line, "a number is too large");
                while (e < s.size() && (s[e] == 'L' || s[e] == 'l' || s[e] == 'U' || s[e] == 'u')) ++e;
                if (e < s.size() && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_'))
                    Fail(file, line, "a number runs into a name");
                t.text = s.substr(i, e - i);
                i = e;
            } else if (std::isalpha(c) || c == '_') {
                t.kind = Token::Name;
                std::size_t e = i;
                while (e < s.size() && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_')) ++e;
                t.text = s.substr(i, e - i);
                i = e;
            } else if (std::string(",|(){}+-~").find(static_cast<char>(c)) != std::string::npos) {
                t.kind = Token::Punct;
                t.text = std::string(1, static_cast<char>(c));
                ++i;
            } else {
                Fail(file, line, std::string("unexpected character '") + static_cast<char>(c) + "'");
            }
            out->push_back(t);
        }
    }

    // ---- Statements -----------------------------------------------------

    const Token& Peek() const { return tokens_[pos_]; }
    Token Next() {
        const Token t = tokens_[pos_];
        if (t.kind != Token::End) ++pos_;
        return t;
    }
    static bool IsName(const Token& t, const char* upper) {
        return t.kind == Token::Name && Upper(t.text) == upper;
    }
    static bool IsPunct(const Token& t, const char* p) { return t.kind == Token::Punct && t.text == p; }

    void Expect(const char* punct) {
        const Token t = Next();
        if (!IsPunct(t, punct)) Fail(t, std::string("expected '") + punct + "'");
    }
    std::string ExpectString() {
        const Token t = Next();
        if (t.kind != Token::String) Fail(t, "expected a string");
        return t.text;
    }
    bool AtBegin() const { return IsName(Peek(), "BEGIN") || IsPunct(Peek(), "{"); }
    bool AtEnd() const { return IsName(Peek(), "END") || IsPunct(Peek(), "}"); }
    void ExpectBegin() {
        if (!AtBegin()) Fail(Peek(), "expected BEGIN");
        Next();
    }

    // Numbers: primary, unary - ~, binary + - and |.  Names are looked up
    // in the #defines, then in the built-in constants.
    long long Primary(std::vector<Token>& ts, std::size_t& i, int depth) {
        if (i >= ts.size()) Fail(ts.empty() ? Peek() : ts.back(), "expected a number");
        const Token t = ts[i++];
        if (IsPunct(t, "-")) return -Primary(ts, i, depth);
        // The mask keeps the result within 32 bits: ~1 is 0xFFFFFFFE, not the negative number that
        // long long would give.
        if (IsPunct(t, "~")) return ~Primary(ts, i, depth) & 0xFFFFFFFFLL;
        if (IsPunct(t, "(")) {
            const long long v = Or(ts, i, depth);
            if (i >= ts.size() || !IsPunct(ts[i], ")")) Fail(t, "expected ')'");
            ++i;
            return v;
        }
        if (t.kind == Token::Number) return t.value;
        if (t.kind == Token::Name) return Lookup(t, depth);
        Fail(t, "expected a number");
    }
    // Works from left to right, so 10 - 3 + 2 is 9. It stops at the first token that is no + or -,
    // such as a comma, and leaves i there for the caller.
    long long Sum(std::vector<Token>& ts, std::size_t& i, int depth) {
        long long v = Primary(ts, i, depth);
        while (i < ts.size() && (IsPunct(ts[i], "+") || IsPunct(ts[i], "-"))) {
            const bool plus = ts[i++].text == "+";
            const long long w = Primary(ts, i, depth);
            v = plus ? v + w : v - w;
        }
        return v;
    }
    // The loosest level, so 1 | 2 + 4 is 1 | 6, that is 7. The list and the index are passed in
    // because the same methods work on tokens_ and on a macro's value.
    long long Or(std::vector<Token>& ts, std::size_t& i, int depth) {
        long long v = Sum(ts, i, depth);
        while (i < ts.size() && IsPunct(ts[i], "|")) {
            ++i;
            v |= Sum(ts, i, depth);
        }
        return v;
    }
    long long Lookup(const Token& t, int depth) {
        const auto it = defines_.find(t.text);
        if (it != defines_.end()) {
            // depth grows by one for each #define entered, not for brackets, so a name whose value
            // leads back to itself ends here instead of recursing for ever.
            if (depth > 32) Fail(t, t.text + " is defined in terms of itself");
            std::vector<Token> ts = it->second;
            if (ts.empty()) Fail(t, t.text + " is defined as nothing");
            std::size_t i = 0;
            // The value is worked out on its own, as if in brackets: with W defined as 2 + 3, 10 -
            // W is 5.
            const long long v = Or(ts, i, depth + 1);
            if (i != ts.size()) Fail(t, "the definition of " + t.text + " is not a number");
            return v;
        }
        for (const Builtin& b : kBuiltins)
            if (t.text == b.name) return b.value;
        Fail(t, "unknown name " + t.text);
    }

    // An expression in the statement stream: as far as the tokens make one.
    long long Number() {
        std::size_t i = pos_;
        const long long v = Or(tokens_, i, 0);
        pos_ = i;
        return v;
    }
    int16_t Coordinate() {
        const Token at = Peek();
        const long long v = Number();
        // Negative positions are allowed, so -5 passes, and 40000 fails instead of wrapping in the
        // cast.
        if (v < -32768 || v > 32767) Fail(at, "a position or size must fit in 16 bits");
        return static_cast<int16_t>(v);
    }
    // A resource's ID: a number, or a name #defined as one.
    WORD ResourceId() {
        const Token at = Peek();
        if (at.kind == Token::Name && !defines_.count(at.text)) {
            bool builtin = false;
            for (const Builtin& b : kBuiltins) builtin = builtin || at.text == b.name;
            if (!builtin) Fail(at, "named resources are not supported (" + at.text + " is not #defined)");
        }
        return Id();
    }
    WORD Id() {
        const Token at = Peek();
        const long long v = Number();
        // Both signed and unsigned spellings of 16 bits are taken: -1 is stored as 65535, so the
        // two count as the same ID in the duplicate checks.
        if (v < -32768 || v > 0xFFFF) Fail(at, "an ID must fit in 16 bits");
        return static_cast<WORD>(v);
    }
    // A style: |-joined parts added to base; "NOT part" takes bits away.
    DWORD Style(DWORD base) {
        // Each part is read with Sum and not Number, because Number would take in the | and the
        // parts after it: in 'NOT WS_GROUP | WS_DISABLED' WS_DISABLED would be cleared as well,
        // and a second NOT would be looked up as a name.
        DWORD v = base;
        for (;;) {
            if (IsName(Peek(), "NOT")) {
                Next();
                std::size_t i = pos_;
                v &= ~static_cast<DWORD>(Sum(tokens_, i, 0));
                pos_ = i;
            } else {
                std::size_t i = pos_;
                v |= static_cast<DWORD>(Sum(tokens_, i, 0));
                pos_ = i;
            }
            if (!IsPunct(Peek(), "|")) return v;
            Next();
        }
    }

    // Reads what follows the DIALOG keyword: load options, four numbers, optional statements in
    // any order, then the controls between BEGIN and END. A repeated statement replaces the
    // earlier one.
    plat::DlgTemplate Dialog(WORD id) {
        plat::DlgTemplate d;
        d.wId = id;
        while (Peek().kind == Token::Name && kOptions.count(Upper(Peek().text))) Next();
        d.x = Coordinate();
        Expect(",");
        d.y = Coordinate();
        Expect(",");
        d.cx = Coordinate();
        Expect(",");
        d.cy = Coordinate();
        // Only noted in the loop and applied after it, because STYLE assigns the whole style and
        // would wipe out bits set by a CAPTION or FONT before it.
        bool styled = false, captioned = false, font = false;
        while (!AtBegin()) {
            const Token t = Next();
            const std::string kw = t.kind == Token::Name ? Upper(t.text) : "";
            if (kw == "STYLE") {
                d.dwStyle = Style(0);
                styled = true;
            } else if (kw == "CAPTION") {
                d.caption = ExpectString();
                captioned = true;
            } else if (kw == "FONT") {
                const Token at = Peek();
                const long long size = Number();
                if (size <= 0 || size > 0xFFFF) Fail(at, "a font size must be 1 to 65,535 points");
                d.wPointSize = static_cast<WORD>(size);
                Expect(",");
                d.face = ExpectString();
                font = true;
            } else if (t.kind == Token::End) {
                Fail(t, "the dialog has no BEGIN");
            } else {
                Fail(t, "the dialog statement " + t.text + " is not supported");
            }
        }
        // A default for dialogs without a STYLE statement; an explicit STYLE 0 does not get it.
        if (!styled) d.dwStyle = plat::WS_POPUP | plat::WS_BORDER | plat::WS_SYSMENU;
        if (captioned) d.dwStyle |= plat::WS_CAPTION;
        if (font) d.dwStyle |= plat::DS_SETFONT;
        ExpectBegin();
        while (!AtEnd()) d.items.push_back(Control());
        Next();
        return d;
    }

    // Reads one statement such as LTEXT "Name", 100, 5, 10, 40, 8: text, ID, x, y, width and
    // height, all required, then an optional style.
    plat::DlgItem Control() {
        const Token t = Next();
        const ControlKind* kind = nullptr;
        for (const ControlKind& k : kControls)
            if (IsName(t, k.keyword)) kind = &k;
        if (t.kind == Token::End) Fail(t, "the dialog has no END");
        if (!kind) Fail(t, "controls of kind " + t.text + " are not supported");
        plat::DlgItem item;
        item.className = kind->className;
        item.text = ExpectString();
        Expect(",");
        item.wId = Id();
        Expect(",");
        item.x = Coordinate();
        Expect(",");
        item.y = Coordinate();
        Expect(",");
        item.cx = Coordinate();
        Expect(",");
        item.cy = Coordinate();
        item.dwStyle = plat::WS_CHILD | plat::WS_VISIBLE | kind->style;
        if (IsPunct(Peek(), ",")) {
            Next();
            // Starts from the kind's own bits, so a script adds to them and needs NOT to drop one:
            // 'NOT WS_TABSTOP' on a PUSHBUTTON clears the tab stop the keyword implies.
            item.dwStyle = Style(item.dwStyle);
        }
        return item;
    }

    // ids belongs to the caller and outlives this call, so a string number repeated in a second
    // table is caught too. Strings are kept in script order.
    void StringTable(Script* out, std::set<WORD>* ids) {
        while (Peek().kind == Token::Name && kOptions.count(Upper(Peek().text))) Next();
        ExpectBegin();
        while (!AtEnd()) {
            const Token at = Peek();
            if (at.kind == Token::End) Fail(at, "the string table has no END");
            const WORD id = Id();
            if (IsPunct(Peek(), ",")) Next();
            std::string text = ExpectString();
            if (!ids->insert(id).second) Fail(at, "string " + std::to_string(id) + " is defined twice");
            out->strings.emplace_back(id, std::move(text));
        }
        Next();
    }

    std::vector<std::string> includeDirs_;
    // Values as unevaluated tokens by name, shared by all the files read, so a header's #defines
    // serve the script that includes it.
    std::map<std::string, std::vector<Token>> defines_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

bool ParseText(const std::string& text, const std::string& name, const std::vector<std::string>& includeDirs,
               Script* out, std::string* error) {
    try {
        Reader reader(includeDirs);
        reader.Read(text, name, false);
        // Filled apart from *out, which is therefore unchanged when a statement fails half way.
        Script script;
        reader.ParseStatements(&script);
        *out = std::move(script);
        return true;
    } catch (const Failure& f) {
        if (error) *error = f.where + ": " + f.message;
        return false;
    }
}

bool ParseFile(const std::string& path, const std::vector<std::string>& includeDirs, Script* out,
               std::string* error) {
    std::string text;
    if (!ReadWhole(path, &text)) {
        if (error) *error = path + ": cannot read the file";
        return false;
    }
    // The path doubles as the name, so messages show it and quoted includes are looked for beside
    // the script first.
    return ParseText(text, path, includeDirs, out, error);
}

}  // namespace rc

// win_resources - the dialogs and strings of TOLVAN16.DLL, as the resource
// compiler wrote them from dialogs/tolvan16.rc and as the system reads them
// (FindResource, LoadResource), against the tables the POSIX converter
// made from the same script: the two readings must agree in every field.
#include "tests/windows/winhost.h"
// (after the system's header)
#include <algorithm>

#include "tests/windows/resources_dump.h"

namespace {

using namespace winhost;

// Each UTF-16 unit becomes one char, and a unit from 0x80 up becomes '?', so the length stays n:
// 0x0041 gives "A" and 0x00E9 gives "?".
std::string Narrow(const WCHAR* w, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += w[i] < 0x80 ? static_cast<char>(w[i]) : '?';
    return s;
}

// Reads WORDs from a resource.
struct Reader {
    const BYTE* p;
    const BYTE* end;
    // Goes false at the first read past the end and stays so. Word then returns 0 without moving
    // p, so callers can finish a field and test ok afterwards.
    bool ok = true;
    WORD Word() {
        if (end - p < 2) {
            ok = false;
            return 0;
        }
        WORD w;
        std::memcpy(&w, p, 2);
        p += 2;
        return w;
    }
    DWORD Dword() {
        // The low word is read in a statement of its own, because the operands of | have no fixed
        // order. The words 0x0001, 0xFFFF give 0xFFFF0001.
        const WORD lo = Word();
        return lo | static_cast<DWORD>(Word()) << 16;
    }
    std::string Text() {  // a zero-terminated UTF-16 string
        std::vector<WCHAR> w;
        // A zero word ends the text and is consumed. A failed read also returns 0, so a text cut
        // short ends here too.
        while (ok)
            if (const WORD c = Word())
                w.push_back(c);
            else
                break;
        return Narrow(w.data(), w.size());
    }
    std::string TextOrOrdinal() {  // sz_Or_Ord
        // A first word of 0xFFFF says that an ordinal follows instead of a text: FFFF 0080 gives
        // "#128". A lone zero word falls through to Text and gives an empty string.
        if (end - p >= 2 && p[0] == 0xFF && p[1] == 0xFF) {
            Word();
            return "#" + std::to_string(Word());
        }
        return Text();
    }
    // Padding is counted from the start of the template, not from the address: offset 18 moves on
    // to 20, and offset 20 stays.
    void AlignDword(const BYTE* base) {
        while ((p - base) % 4) ++p;
    }
};

// Turns the ordinals of the system's own control classes into their names: "#128" is 0x80, so
// kAtoms[0], BUTTON; "#130" is STATIC. Other ordinals and class names pass unchanged.
std::string ClassName(const std::string& cls) {
    static const char* const kAtoms[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    if (cls.size() > 1 && cls[0] == '#') {
        const int atom = std::stoi(cls.substr(1));
        if (atom >= 0x80 && atom <= 0x85) return kAtoms[atom - 0x80];
    }
    return cls;
}

std::string DumpDialog(HMODULE h, WORD id) {
    const HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));  // RT_DIALOG
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(h, r)));
    Reader in{base, base + SizeofResource(h, r)};
    const DWORD style = in.Dword();
    // This value marks an extended template, whose fields are laid out differently, so nothing
    // after it is read.
    if (style == 0xFFFF0001u) return "dialog " + std::to_string(id) + " is an extended template\n";
    in.Dword();  // extended style
    const WORD cItems = in.Word();
    // Each declarator is complete before the next begins, so x is read before y. The casts keep
    // negative positions: 0xFFFF reads as -1.
    const auto x = static_cast<int16_t>(in.Word()), y = static_cast<int16_t>(in.Word());
    const auto cx = static_cast<int16_t>(in.Word()), cy = static_cast<int16_t>(in.Word());
    in.TextOrOrdinal();  // menu
    in.TextOrOrdinal();  // class
    const std::string caption = in.Text();
    WORD points = 0;
    std::string face;
    // Size and face are in the template only under DS_SETFONT. Reading them without it would eat
    // into the first item; the line then shows font 0 "".
    if (style & DS_SETFONT) {
        points = in.Word();
        face = in.Text();
    }
    char line[512];
    std::snprintf(line, sizeof line, "dialog %u style %08lX at %d %d %d %d caption \"%s\" font %u \"%s\"\n", id,
                  style, x, y, cx, cy, caption.c_str(), points, face.c_str());
    std::string out = line;
    // The test of ok ends the loop when cItems promises more items than the resource holds.
    for (WORD i = 0; i < cItems && in.ok; ++i) {
        in.AlignDword(base);
        const DWORD itemStyle = in.Dword();
        in.Dword();
        const auto ix = static_cast<int16_t>(in.Word()), iy = static_cast<int16_t>(in.Word());
        const auto icx = static_cast<int16_t>(in.Word()), icy = static_cast<int16_t>(in.Word());
        const WORD itemId = in.Word();
        const std::string cls = ClassName(in.TextOrOrdinal());
        const std::string text = in.TextOrOrdinal();
        const WORD extra = in.Word();
        // Creation data is stepped over and left out of the comparison.
        in.p += extra;
        std::snprintf(line, sizeof line, "  item %u %s style %08lX at %d %d %d %d text \"%s\"\n", itemId,
                      cls.c_str(), itemStyle, ix, iy, icx, icy, text.c_str());
        out += line;
    }
    if (!in.ok) out += "  (template ends early)\n";
    return out;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR lParam) {
    // Only numbered resources are collected; one named by a string is passed over. Returning TRUE
    // keeps the enumeration going.
    if (IS_INTRESOURCE(name))
        reinterpret_cast<std::vector<WORD>*>(lParam)->push_back(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
    return TRUE;
}

std::vector<WORD> Names(HMODULE h, WORD type) {
    std::vector<WORD> ids;
    EnumResourceNamesA(h, MAKEINTRESOURCEA(type), &CollectName, reinterpret_cast<LONG_PTR>(&ids));
    // The dump is compared as text, so its order must not depend on the order of enumeration.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Every string of every string block (16 counted strings a block).
std::string DumpStrings(HMODULE h) {
    std::string out;
    for (const WORD block : Names(h, 6)) {  // RT_STRING
        const HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(block), MAKEINTRESOURCEA(6));
        const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(h, r)));
        Reader in{base, base + SizeofResource(h, r)};
        for (int i = 0; i < 16 && in.ok; ++i) {
            // Strings here carry a length and no terminator; a length of 0 is an unused slot,
            // which prints nothing but still counts in i.
            const WORD n = in.Word();
            std::vector<WCHAR> w;
            for (WORD k = 0; k < n; ++k) w.push_back(in.Word());
            // Block numbers start at 1, so block 126, slot 3 is string 125 * 16 + 3 = 2003.
            if (n) out += "string " + std::to_string((block - 1) * 16 + i) + " \"" + Narrow(w.data(), n) + "\"\n";
        }
    }
    return out;
}

}  // namespace

int main() {
    BinaryOutput();
    // Loaded as data, the DLL's code is not started; only its resources are read.
    const HMODULE h = LoadLibraryExA("TOLVAN16.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!Check(h != nullptr, "TOLVAN16.DLL cannot be read")) return Finish();
    std::string compiled;
    for (const WORD id : Names(h, 5)) compiled += DumpDialog(h, id);
    compiled += DumpStrings(h);
    const std::string converted = DumpConvertedResources();
    if (!Check(compiled == converted, "the resource compiler and the converter read tolvan16.rc differently"))
        std::printf("resource compiler:\n%s\nconverter:\n%s", compiled.c_str(), converted.c_str());
    // Two readings that both lacked the dialogs would compare equal, so they are asked for by
    // number. The space after the number keeps 2000 from matching 20001.
    Check(compiled.find("dialog 2000 ") != std::string::npos && compiled.find("dialog 2001 ") != std::string::npos,
          "TOLVAN16.DLL carries dialogs 2000 and 2001");
    return Finish();
}

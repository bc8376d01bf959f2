// palette_file_fuzz.cpp - --palette FILE on arbitrary bytes: a GIMP,
// JASC, RIFF, paint.net, hex list or Adobe palette, a PCX or a PNG, known
// by its contents (palette_file.h), and --write-palette's kinds.
//
// Input: one byte of options, then the file.  Option bit 0: the file comes
// through a pipe (so it is copied first) rather than as a regular file.
//
// Invariants: every failure is a tv::Error of one line with no control
// byte in it; a palette read holds 1 to 256 colours; a GIMP palette's
// colours are exactly the lines a model kept apart from the reader counts
// as colours (every line but the first, blank ones, '#' comments, "Name:"
// and "Columns:"), each of them three numbers 0 to 255 in the line's order,
// and the same file read twice gives the same palette.  A JASC palette's
// colours are its count's lines after the third, a hex list's (or a
// paint.net palette's) every line that is not blank or a ';' comment,
// each as a model reads them.  Every palette read, written in each kind
// --write-palette writes and read again, gives the same colours in the
// same order.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/input.h"
#include "engine/image/palette_file.h"
#include "fuzz/fuzz_util.h"
#include "fuzz/reader_fuzz.h"

namespace {

// The colours of a GIMP palette as the model reads it; false for a line
// that is neither skipped nor three numbers of 0 to 255.
bool ModelGimp(std::string_view text, std::vector<tv::Rgb>& out) {
    std::istringstream in{std::string(text)};
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i == line.size() || line[i] == '#' || line.compare(i, 5, "Name:") == 0 ||
            line.compare(i, 8, "Columns:") == 0)
            continue;
        std::istringstream fields(line);
        long v[3];
        if (!(fields >> v[0] >> v[1] >> v[2])) return false;
        for (long c : v)
            if (c < 0 || c > 255) return false;
        out.push_back({uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])});
    }
    return true;
}

// The colours of a hex list or paint.net palette as the model reads
// them; false for a line of neither kind.
bool ModelHex(std::string_view text, std::vector<tv::Rgb>& out) {
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos || line[a] == ';') continue;
        std::string t = line.substr(a, line.find_last_not_of(" \t") - a + 1);
        if (t[0] == '#') t.erase(0, 1);
        if ((t.size() != 6 && t.size() != 8) ||
            t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        const unsigned long v = std::stoul(t, nullptr, 16);
        out.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    return true;
}

// The colours of a JASC palette as the model reads them.
bool ModelJasc(std::string_view text, std::vector<tv::Rgb>& out) {
    std::istringstream in{std::string(text)};
    std::string line;
    long count = 0;
    for (int n = 0; n < 3 && std::getline(in, line); ++n)
        if (n == 2 && !(std::istringstream(line) >> count)) return false;
    while (static_cast<long>(out.size()) < count && std::getline(in, line)) {
        std::istringstream fields(line);
        long v[3];
        if (!(fields >> v[0] >> v[1] >> v[2])) return false;
        out.push_back({uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])});
    }
    return static_cast<long>(out.size()) == count;
}

// p written as a file of kind k and read back.
tv::Palette RoundTrip(const tv::Palette& p, tv::PaletteFileKind k) {
    const std::string bytes = tv::palette_file_bytes(p, k);
    std::FILE* f = fuzz::OpenAsFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    FUZZ_CHECK(f != nullptr);
    const tv::Input in(f, "round trip", tv::ReadOptions{}, [](std::string_view) {});
    std::fclose(f);
    return tv::read_palette_input(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const bool piped = data[0] & 1;
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    std::FILE* f = piped ? fuzz::OpenAsPipe(file, n) : fuzz::OpenAsFile(file, n);
    FUZZ_CHECK(f != nullptr);
    try {
        const tv::Input in(f, "fuzz", tv::ReadOptions{}, [](std::string_view) {});
        std::fclose(f);
        f = nullptr;
        const tv::Palette p = tv::read_palette_input(in);
        FUZZ_CHECK(p.count >= 1 && p.count <= tv::kMaxFileColours);
        const tv::Palette again = tv::read_palette_input(in);
        FUZZ_CHECK(again.count == p.count);
        FUZZ_CHECK(std::equal(p.colours.begin(), p.colours.begin() + p.count, again.colours.begin()));
        if (in.kind() == tv::FileKind::gimp_palette) {
            std::vector<tv::Rgb> model;
            FUZZ_CHECK(ModelGimp(std::string_view(reinterpret_cast<const char*>(file), n), model));
            FUZZ_CHECK(model.size() == static_cast<size_t>(p.count));
            FUZZ_CHECK(std::equal(model.begin(), model.end(), p.colours.begin()));
        }
        const std::string_view text(reinterpret_cast<const char*>(file), n);
        std::vector<tv::Rgb> model;
        if (text.substr(0, 8) == "JASC-PAL") {
            FUZZ_CHECK(ModelJasc(text, model));
            FUZZ_CHECK(model.size() == static_cast<size_t>(p.count));
            FUZZ_CHECK(std::equal(model.begin(), model.end(), p.colours.begin()));
        } else if (in.kind() == tv::FileKind::unknown && text.substr(0, 4) != "RIFF" &&
                   ModelHex(text, model) && !model.empty()) {
            FUZZ_CHECK(model.size() == static_cast<size_t>(p.count));
            FUZZ_CHECK(std::equal(model.begin(), model.end(), p.colours.begin()));
        }
        for (tv::PaletteFileKind k :
             {tv::PaletteFileKind::Gimp, tv::PaletteFileKind::Act, tv::PaletteFileKind::Jasc,
              tv::PaletteFileKind::PaintNet, tv::PaletteFileKind::Hex}) {
            const tv::Palette back = RoundTrip(p, k);
            FUZZ_CHECK(back.count == p.count);
            FUZZ_CHECK(std::equal(p.colours.begin(), p.colours.begin() + p.count, back.colours.begin()));
        }
    } catch (const tv::Error& e) {
        fuzz::CheckReason(e.what());
    }
    if (f) std::fclose(f);
    return 0;
}

// palette_file_fuzz.cpp - --palette FILE on arbitrary bytes: a GIMP
// palette, a PCX or a PNG, known by its first bytes (palette_file.h).
//
// Input: one byte of options, then the file.  Option bit 0: the file comes
// through a pipe (so it is copied first) rather than as a regular file.
//
// Invariants: every failure is a tv::Error of one line with no control
// byte in it; a palette read holds 1 to 256 colours; a GIMP palette's
// colours are exactly the lines a model kept apart from the reader counts
// as colours (every line but the first, blank ones, '#' comments, "Name:"
// and "Columns:"), each of them three numbers 0 to 255 in the line's order,
// and the same file read twice gives the same palette.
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
    } catch (const tv::Error& e) {
        fuzz::CheckReason(e.what());
    }
    if (f) std::fclose(f);
    return 0;
}

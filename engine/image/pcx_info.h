// pcx_info.h - what `info` finds out about a PCX file: its header, whether
// the header passes its checks, and whether the file holds every coded row
// the header claims (found by decoding them all, as `decode` would).
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/pcx_file.h"
#include "tolvan16.h"

namespace tv::pcx {

struct Inspection {
    uint64_t size = 0;             // bytes from the header's first byte to the end
    std::optional<Header> header;  // when the file has a PCX header at all
    std::optional<Layout> layout;  // when the header passed its checks
    std::vector<Rgb> palette;      // what the indices stand for, as decode takes it
    std::string palette_source;
    uint32_t rows = 0;         // rows decoded whole
    uint64_t coded_bytes = 0;  // bytes of the file those rows took
    std::string problem;       // empty when the file reads whole
};

// Never throws Error: a file that cannot be read has its reason in problem.
// The options' memory limit is the most of a pipe that is copied.
Inspection inspect(std::FILE* f, const ReadOptions& options = {});

// Every header field, the palette and the check, for `info --json`.  Every
// string in it goes through json_text, so that a file name that is not
// UTF-8 is written exactly and the JSON stays valid.
nlohmann::ordered_json to_json(const std::string& file, const Inspection& inspection);

// A text from outside (a file name, a reason that may hold one) as a JSON
// string holds it: each backslash doubled and each byte that is not part
// of well-formed UTF-8 written as \xHH (backslash, x, two lower-case hex
// digits); the rest as it is.  The bytes come back by undoing those two
// escapes, and a name that is UTF-8 without a backslash stays as it is.
std::string json_text(std::string_view text);

// The header as the page-header dialog (2001) takes it: the window,
// resolutions, screen size, the header's 16 colours (blue, green, red), and
// the image's bits per pixel and planes as a host that writes such a page
// states them: the 8-bit kinds as they are (8 x 3 is true colour), the
// others as one plane of all their bits (1 bit x 4 planes is 4 bits, 16
// colours).
IMAGEDESC header_record(const Header& h);

}  // namespace tv::pcx

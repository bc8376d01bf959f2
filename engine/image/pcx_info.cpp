// pcx_info.cpp - the inspection behind `info`.
#include "engine/image/pcx_info.h"

#include "engine/util/sysio.h"

namespace tv::pcx {
namespace {

// Inspects a PCX file by decoding it whole, and reports the outcome as JSON or as a page-header
// record. inspect fills its result step by step, so when something fails, the parts already set
// show how far the file was good and problem says why it stopped. to_json relies on this: it
// writes the fields whose stage was reached and leaves out the rest. Text is escaped before it
// enters the JSON, while header_record needs nothing but a parsed header.
nlohmann::ordered_json colours_json(const Rgb* c, std::size_t n) {
    auto a = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < n; ++k) a.push_back({c[k].r, c[k].g, c[k].b});
    return a;
}

// Two digits a byte, high half first, so leading zeros are kept: the bytes 0A FF give 0aff.
std::string hex(const uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t k = 0; k < n; ++k) {
        s += kDigits[p[k] >> 4];
        s += kDigits[p[k] & 15];
    }
    return s;
}

}  // namespace

std::string json_text(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence(text, i);
        // A length of 0 marks a byte that starts no well-formed sequence. Just that one byte is
        // escaped and the scan resumes at the next, so good text after a bad byte survives: a lone
        // FF between two letters becomes \xff.
        if (n == 0) {
            const auto b = static_cast<unsigned char>(text[i++]);
            out += "\\x";
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        } else if (text[i] == '\\') {
            // Doubled so that a backslash in the text cannot be mistaken for the start of a byte
            // escape.
            out += "\\\\";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

Inspection inspect(std::FILE* f, const ReadOptions& options) {
    Inspection r;
    try {
        Input in = open_input(f, options);
        r.size = in.size();
        // Stored before the Reader is built, since its constructor throws on a header that fails
        // the checks, and the report should still show that header.
        r.header = read_header(in);
        // Takes over the Input, so the size and header have to be read from it beforehand. The
        // layout is stored only once this succeeds, which for 256-colour files includes finding
        // the palette at the end.
        Reader reader(std::move(in));
        r.layout = reader.layout();
        r.palette = reader.palette();
        r.palette_source = reader.palette_source();
        try {
            while (reader.rows_read() < r.layout->height) reader.skip_row();
        } catch (const Error&) {
            // The counts have to be saved here because the reader is destroyed as the exception
            // leaves this block; the rethrow lets the outer handler record the reason.
            r.rows = reader.rows_read();
            r.coded_bytes = reader.coded_bytes_read();
            throw;
        }
        r.rows = reader.rows_read();
        r.coded_bytes = reader.coded_bytes_read();
    } catch (const Error& e) {
        r.problem = e.what();
    }
    return r;
}

nlohmann::ordered_json to_json(const std::string& file, const Inspection& in) {
    nlohmann::ordered_json j;
    j["file"] = json_text(file);
    // Without a header there is nothing to describe, so the object holds just the file name and
    // the error, with no check entry.
    if (!in.header) {
        j["error"] = json_text(in.problem);
        return j;
    }
    const Header& h = *in.header;
    j["size"] = in.size;
    j["header"] = {{"manufacturer", h.manufacturer},
                   {"version", h.version},
                   {"encoding", h.encoding},
                   {"bits_per_pixel", h.bits},
                   {"x_min", h.x_min},
                   {"y_min", h.y_min},
                   {"x_max", h.x_max},
                   {"y_max", h.y_max},
                   {"h_dpi", h.h_dpi},
                   {"v_dpi", h.v_dpi},
                   {"palette", colours_json(h.palette.data(), h.palette.size())},
                   {"reserved", h.reserved},
                   {"planes", h.planes},
                   {"bytes_per_line", h.bytes_per_line},
                   {"palette_info", h.palette_info},
                   {"h_screen", h.h_screen},
                   {"v_screen", h.v_screen},
                   {"filler", hex(h.filler.data(), h.filler.size())}};
    nlohmann::ordered_json check;
    if (in.layout) {
        const Layout& l = *in.layout;
        j["width"] = l.width;
        j["height"] = l.height;
        j["kind"] = json_text(l.kind);
        j["colours"] = l.colours;
        // Empty for the RGB(A) kinds, which then have neither palette key.
        if (!in.palette.empty()) {
            j["palette"] = colours_json(in.palette.data(), in.palette.size());
            j["palette_source"] = json_text(in.palette_source);
        }
        check["row_bytes"] = l.row_bytes;
        check["least_coded_bytes"] = l.least_coded;
        check["data_bytes"] = l.data_bytes;
        check["rows"] = in.rows;
        check["coded_bytes"] = in.coded_bytes;
        // Given only for a file that reads whole, where it counts the bytes left between the last
        // row and the end of the row data. It cannot wrap, as the reader takes no more than
        // data_bytes.
        if (in.problem.empty()) check["unused_bytes"] = l.data_bytes - in.coded_bytes;
    }
    check["ok"] = in.problem.empty();
    if (!in.problem.empty()) check["reason"] = json_text(in.problem);
    j["check"] = check;
    return j;
}

IMAGEDESC header_record(const Header& h) {
    IMAGEDESC d{};
    d.xMin = static_cast<int16_t>(h.x_min);
    d.yMin = static_cast<int16_t>(h.y_min);
    d.xMax = static_cast<int16_t>(h.x_max);
    d.yMax = static_cast<int16_t>(h.y_max);
    if (h.bits == 8) {
        d.nBitsPixel = 8;
        d.nPlanes = h.planes;
    } else {
        // All planes are folded into one: 1 bit x 4 planes becomes 4 bits and 1 plane, and 2 bits
        // x 1 plane stays 2 and 1.
        d.nBitsPixel = static_cast<int16_t>(h.bits * h.planes);
        d.nPlanes = 1;
    }
    d.wRowBytes = h.bytes_per_line;
    d.nHRes = static_cast<int16_t>(h.h_dpi);
    d.nVRes = static_cast<int16_t>(h.v_dpi);
    d.nHScreen = static_cast<int16_t>(h.h_screen);
    d.nVScreen = static_cast<int16_t>(h.v_screen);
    d.nEnable = 1;
    for (std::size_t k = 0; k < 16; ++k) {
        // The record keeps blue first, so red and blue change places: an entry of red 255, green
        // 128, blue 0 is stored as 0, 128, 255.
        d.rgbPalette[3 * k] = h.palette[k].b;
        d.rgbPalette[3 * k + 1] = h.palette[k].g;
        d.rgbPalette[3 * k + 2] = h.palette[k].r;
    }
    return d;
}

}  // namespace tv::pcx

// The tool's netpbm, PNG and JPEG readers at their edges: headers as
// netpbm reads them, texts from inside a file escaped, interlaced PNGs at
// their own depth and every kind the same as its non-interlaced twin,
// damaged JPEG data refused with the row reached (or read when lenient),
// and headers that claim more than their files can hold, or more memory
// than the limit, refused at once.  netpbm's tools make the PNGs and judge
// the netpbm headers; libjpeg makes the JPEGs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "engine/image/input.h"

namespace {

using Bytes = std::string;

struct Image {
    uint32_t width = 0, height = 0;
    std::string kind;
    std::vector<uint8_t> rgba;
};

class ReaderTest : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/tolvan16-readers-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write_file(const std::string& name, const Bytes& b) const {
        std::ofstream(Path(name), std::ios::binary) << b;
        return Path(name);
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs a shell command in the test's folder; true when it succeeds.
    bool Shell(const std::string& cmd) const {
        return std::system(("cd '" + dir_ + "' && " + cmd + " 2>/dev/null").c_str()) == 0;
    }

    static Image ReadAll(const std::string& path, const tv::ReadOptions& options = {}) {
        const tv::Input in(path, options);
        auto src = in.open();
        Image img{src->info().width, src->info().height, src->info().kind, {}};
        img.rgba.resize(size_t{img.width} * img.height * 4);
        for (uint32_t y = 0; y < img.height; ++y) src->next_row(&img.rgba[size_t{y} * img.width * 4]);
        return img;
    }
    // The reason the file is refused for, or "" when it reads whole.
    static std::string Failure(const std::string& path, const tv::ReadOptions& options = {}) {
        try {
            ReadAll(path, options);
            return "";
        } catch (const tv::Error& e) {
            return e.what();
        }
    }

    std::string dir_;
};

// ---- netpbm ------------------------------------------------------------------

// netpbm's samples for a file (pamtopnm -plain), or "" when it refuses it.
std::string NetpbmSamples(const std::string& path) {
    std::FILE* p = ::popen(("pamtopnm -plain '" + path + "' 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return "";
    // After "P1 w h" or "P2/P3 w h maxval": the samples, one space apart.
    std::vector<std::string> words;
    std::string w;
    for (char c : out + " ") {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    const bool bits = words.at(0) == "P1";  // its digits run together
    std::string samples;
    for (size_t i = bits ? 3 : 4; i < words.size(); ++i) {
        if (!bits)
            samples += words[i] + " ";
        else
            for (char d : words[i]) samples += std::string(1, d) + " ";
    }
    return samples;
}

// Ours for the same file, as netpbm writes them (grey once, RGB thrice).
std::string OurSamples(const Image& img, bool rgb, bool bits) {
    std::string s;
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
        if (bits) {
            s += img.rgba[i] ? "0 " : "1 ";
            continue;
        }
        for (int c = 0; c < (rgb ? 3 : 1); ++c) s += std::to_string(img.rgba[i + c]) + " ";
    }
    return s;
}

TEST_F(ReaderTest, ARawHeaderEndsAsNetpbmEndsIt) {
    // After the last number: one whitespace byte, or a comment right after
    // it that runs to the end of its line ('\n' or '\r').  netpbm's
    // pamtopnm reads each file; ours must give its samples.
    struct Case {
        const char* name;
        Bytes file;
        bool rgb = false, bits = false;
    };
    // Each file holds exactly its samples (netpbm reads what follows as
    // another image).
    const std::vector<Case> cases = {
        {"newline", "P5\n2 2\n255\nABCD"},
        {"comment after maxval", "P5\n2 2\n255# by a scanner\nABCD"},
        {"comment ending in CR", "P5\n2 2\n255#c\rABCD"},
        {"space, then a comment that is data", "P5\n2 2\n255 #c\nA"},
        {"comment after a PBM's height", "P4\n8 2#c\nAB", false, true},
        {"comment after a PPM's maxval", "P6\n2 1 255#\nABCDEF", true},
        {"comments inside the header", "P6\n#a\n2#b\n1 # c\n255\nABCDEF", true},
    };
    for (const Case& c : cases) {
        const std::string path = write_file("case.pnm", c.file);
        const std::string theirs = NetpbmSamples(path);
        ASSERT_FALSE(theirs.empty()) << c.name << ": netpbm refuses the file";
        const std::string why = Failure(path);
        ASSERT_EQ(why, "") << c.name;
        EXPECT_EQ(OurSamples(ReadAll(path), c.rgb, c.bits), theirs) << c.name;
    }
    EXPECT_NE(Failure(write_file("bad.pgm", "P5\n2 2\n255xABCD")).find("malformed netpbm header"),
              std::string::npos);
}

TEST_F(ReaderTest, ANetpbmHeaderThatClaimsMoreThanItsFileHoldsIsRefusedAtOnce) {
    struct Case {
        const char* name;
        Bytes file;
        const char* claim;  // "" when the file holds what it claims
    };
    const std::vector<Case> cases = {
        {"raw PPM of 3.6 billion pixels", "P6\n60000 60000\n255\n" + Bytes(100, 'x'), "claims 60000 x 60000"},
        {"PAM of 4 billion rows",
         "P7\nWIDTH 1\nHEIGHT 4294967295\nDEPTH 4\nMAXVAL 65535\nENDHDR\n" + Bytes(64, 1),
         "claims 1 x 4294967295"},
        {"widths whose product overflows", "P5\n4294967295 4294967295\n65535\n" + Bytes(8, 0),
         "more than 2^64"},
        {"raw PGM one byte short", "P5\n3 2\n255\n" + Bytes(5, 'x'),
         "at least 6 bytes, but the file holds 5"},
        {"raw PGM exactly", "P5\n3 2\n255\n" + Bytes(6, 'x'), ""},
        {"16-bit PGM one byte short", "P5\n2 1\n65535\n" + Bytes(3, 'x'), "at least 4 bytes"},
        {"PBM one row short", "P4\n9 3\n" + Bytes(5, 'x'), "at least 6 bytes"},
        {"plain PGM of too many numbers", "P2\n4 4\n255\n1 2 3", "at least 31 bytes"},
        {"plain PBM digits without spaces", "P1\n4 2\n01100110", ""},
    };
    for (const Case& c : cases) {
        const std::string why = Failure(write_file("case.pnm", c.file));
        if (*c.claim)
            EXPECT_NE(why.find(c.claim), std::string::npos) << c.name << ": have \"" << why << "\"";
        else
            EXPECT_EQ(why, "") << c.name;
    }
}

TEST_F(ReaderTest, TextsFromInsideAPamAreShownWithTheirControlBytesEscaped) {
    const Bytes body = "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n";
    const Image img = ReadAll(write_file("t.pam", "P7\n" + body + "TUPLTYPE \x1b[31mRED\x07\nENDHDR\nAB"));
    EXPECT_EQ(img.kind, "PAM \\x1b[31mRED\\x07");
    const std::string why = Failure(write_file("u.pam", "P7\n" + body + "FOO\x1b]0;title\x07\nENDHDR\nAB"));
    EXPECT_EQ(why, "the PAM header has an unknown line FOO\\x1b]0;title\\x07");
    EXPECT_EQ(ReadAll(write_file("v.pam", "P7\n" + body + "TUPLTYPE GRAYSCALE\nENDHDR\nAB")).kind,
              "PAM GRAYSCALE");
}

// ---- PNG -----------------------------------------------------------------------

TEST_F(ReaderTest, AnInterlacedPngReadsAsItsNonInterlacedTwin) {
    // Every colour type and depth netpbm writes, with and without tRNS:
    // the interlaced file (held at its own depth, turned into RGBA here)
    // against the same image without interlacing (turned by libspng).
    ASSERT_TRUE(Shell("command -v pnmtopng >/dev/null")) << "install the Debian package netpbm";
    struct Case {
        const char* name;
        std::string make;  // a shell command writing img.pnm
        std::string flags;
    };
    const std::string ramp = "pgmramp -diag 37 23";
    const std::vector<Case> cases = {
        {"1-bit grey", "pbmmake -gray 37 23 > img.pnm", ""},
        {"2-bit grey", ramp + " | pamdepth 3 > img.pnm", ""},
        {"4-bit grey with a transparent level", ramp + " | pamdepth 15 > img.pnm", "-transparent =gray7"},
        {"8-bit grey", ramp + " > img.pnm", ""},
        {"16-bit grey", ramp + " | pamdepth 65535 > img.pnm", ""},
        {"palette of 4 with a transparent entry", "ppmpat -g2 37 23 > img.pnm", "-transparent rgb:ff/ff/ff"},
        {"palette of many", "ppmpat -gingham3 37 23 > img.pnm", ""},
        {"8-bit RGB", "ppmrainbow -width 37 -height 23 red green blue > img.pnm", "-force"},
        {"8-bit RGB with a transparent colour", "ppmrainbow -width 37 -height 23 red blue > img.pnm",
         "-force -transparent rgb:ff/00/00"},
        {"16-bit RGB", "ppmrainbow -width 37 -height 23 red green blue | pamdepth 65535 > img.pnm", "-force"},
        {"grey and alpha", ramp + " > img.pnm && pgmramp -lr 37 23 > alpha.pgm", "-alpha alpha.pgm"},
        {"RGB and alpha",
         "ppmrainbow -width 37 -height 23 red blue > img.pnm && pgmramp -lr 37 23 > alpha.pgm",
         "-force -alpha alpha.pgm"},
        // Images so small that their last passes hold nothing: libspng ends
        // the image at the call after the last row.
        {"1 x 1 palette", "ppmmake red 1 1 > img.pnm", ""},
        {"2 x 1 grey", "pbmmake -gray 2 1 > img.pnm", ""},
        {"3 x 2 RGB", "ppmrainbow -width 3 -height 2 red blue > img.pnm", "-force"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Shell(c.make)) << c.name << ": " << c.make;
        ASSERT_TRUE(Shell("pnmtopng " + c.flags + " img.pnm > plain.png && pnmtopng -interlace " + c.flags +
                          " img.pnm > interlaced.png"))
            << c.name;
        const Image plain = ReadAll(Path("plain.png")), interlaced = ReadAll(Path("interlaced.png"));
        EXPECT_NE(interlaced.kind.find("interlaced"), std::string::npos) << c.name << ": " << interlaced.kind;
        ASSERT_EQ(interlaced.width, plain.width) << c.name;
        ASSERT_EQ(interlaced.height, plain.height) << c.name;
        int wrong = 0;
        for (size_t i = 0; i < plain.rgba.size(); ++i) wrong += plain.rgba[i] != interlaced.rgba[i];
        EXPECT_EQ(wrong, 0) << c.name << " (" << interlaced.kind << "): bytes that differ";
    }
}

TEST_F(ReaderTest, AnInterlacedPngIsHeldAtItsOwnDepthWithinTheLimit) {
    // 2,048 x 2,048 at one bit a pixel: 512 KiB held, where four bytes a
    // pixel would take 16 MiB.
    ASSERT_TRUE(Shell("pbmmake -gray 2048 2048 | pnmtopng -interlace > big.png"));
    tv::ReadOptions one;
    one.memory_limit = 1 << 20;
    const Image img = ReadAll(Path("big.png"), one);
    EXPECT_EQ(img.rgba[0] + img.rgba[4], 255) << "pbmmake -gray alternates black and white";
    EXPECT_EQ(img.rgba[size_t{2048} * 4 * 2047 + 4 * 2047 + 3], 255);
    tv::ReadOptions quarter;
    quarter.memory_limit = 256 << 10;
    const std::string why = Failure(Path("big.png"), quarter);
    EXPECT_NE(why.find("takes 512 KiB, above the memory limit of 256 KiB"), std::string::npos) << why;
    EXPECT_NE(why.find("2048 x 2048"), std::string::npos) << why;
    // Not interlaced, nothing is held whole: the same limit reads it.
    ASSERT_TRUE(Shell("pbmmake -gray 2048 2048 | pnmtopng > flat.png"));
    EXPECT_EQ(Failure(Path("flat.png"), quarter), "");
}

// ---- JPEG ----------------------------------------------------------------------

struct JpegSpec {
    int width = 128, height = 96, components = 3;
    bool progressive = false, arithmetic = false, flat = false;
};

// A JPEG of noise (so that its coded data are long), or of one grey.
Bytes MakeJpeg(const JpegSpec& s) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(s.width);
    c.image_height = static_cast<JDIMENSION>(s.height);
    c.input_components = s.components;
    c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.arith_code = s.arithmetic ? TRUE : FALSE;
    if (s.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(s.width) * s.components);
    uint32_t seed = 12345;
    while (c.next_scanline < c.image_height) {
        for (JSAMPLE& v : row) {
            seed = seed * 1103515245u + 12345u;
            v = s.flat ? 128 : static_cast<JSAMPLE>(seed >> 24);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes b(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return b;
}

// The file with its frame header's size set to w x h.
Bytes Claiming(Bytes j, unsigned w, unsigned h) {
    for (size_t i = 2; i + 9 < j.size();) {
        const auto m = static_cast<unsigned char>(j[i + 1]);
        const size_t len = static_cast<unsigned char>(j[i + 2]) << 8 | static_cast<unsigned char>(j[i + 3]);
        if (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA) {
            j[i + 5] = static_cast<char>(h >> 8), j[i + 6] = static_cast<char>(h);
            j[i + 7] = static_cast<char>(w >> 8), j[i + 8] = static_cast<char>(w);
            return j;
        }
        i += 2 + len;
    }
    ADD_FAILURE() << "no frame header";
    return j;
}

// Where the coded data of the first scan start.
size_t ScanStart(const Bytes& j) {
    const size_t sos = j.find("\xFF\xDA");
    return sos + 2 + (static_cast<unsigned char>(j[sos + 2]) << 8 | static_cast<unsigned char>(j[sos + 3]));
}

TEST_F(ReaderTest, DamagedJpegDataAreRefusedWithTheRowReachedUnlessLenient) {
    const Bytes good = MakeJpeg({});
    const Bytes progressive = MakeJpeg({128, 96, 3, true});
    Bytes scrambled = good;
    uint32_t seed = 99;
    for (size_t i = ScanStart(good) + 2000; i < ScanStart(good) + 2040; ++i) {
        seed = seed * 1103515245u + 12345u;
        scrambled[i] = static_cast<char>(seed >> 24 == 0xFF ? 0x12 : seed >> 24);
    }
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> words;  // each in the message
    };
    const std::vector<Case> cases = {
        {"cut in half, its end marker put back",
         good.substr(0, good.size() / 2) + "\xFF\xD9",
         {"not a readable JPEG: the data are damaged, found at row ", " of 96",
          "premature end of data segment"}},
        {"cut in half", good.substr(0, good.size() / 2), {"found at row ", "Premature end of JPEG file"}},
        {"scrambled in the middle", scrambled, {"not a readable JPEG: the data are damaged"}},
        {"progressive, cut in half with its end marker",
         progressive.substr(0, progressive.size() / 2) + "\xFF\xD9",
         {"the data are damaged in scan ", "premature end of data segment"}},
    };
    for (const Case& c : cases) {
        const std::string path = write_file("damaged.jpg", c.file);
        const std::string why = Failure(path);
        for (const std::string& w : c.words)
            EXPECT_NE(why.find(w), std::string::npos)
                << c.name << ": have \"" << why << "\", want \"" << w << "\"";
        // The row is where libjpeg found the damage: inside the picture.
        const auto at = why.find("found at row ");
        if (at != std::string::npos) {
            const int row = std::atoi(why.c_str() + at + 13);
            EXPECT_GT(row, 1) << c.name;
            EXPECT_LT(row, 96) << c.name;
        }
        tv::ReadOptions lenient;
        lenient.lenient = true;
        EXPECT_EQ(Failure(path, lenient), "") << c.name << ": lenient still refuses it";
    }
    EXPECT_EQ(Failure(write_file("good.jpg", good)), "");
    EXPECT_EQ(Failure(write_file("progressive.jpg", progressive)), "");
}

TEST_F(ReaderTest, AJpegThatClaimsMorePixelsThanItsDataCanHoldIsRefused) {
    // Huffman coding spends a bit at least on each 8 x 8 block: 16,000 x
    // 16,000 pixels need 500,000 bytes for their grey blocks alone.
    for (const JpegSpec& s : {JpegSpec{64, 64, 1}, JpegSpec{64, 64, 3}, JpegSpec{64, 64, 3, true}}) {
        const std::string why = Failure(write_file("huge.jpg", Claiming(MakeJpeg(s), 16000, 16000)));
        EXPECT_NE(why.find("the header claims 16000 x 16000 pixels, more than a Huffman-coded JPEG of "),
                  std::string::npos)
            << why;
    }
    // Real files stay well inside the bound: a flat grey picture, the
    // least Huffman coding makes of one.
    for (bool progressive : {false, true})
        EXPECT_EQ(Failure(write_file("flat.jpg", MakeJpeg({1024, 1024, 1, progressive, false, true}))), "");
    // Arithmetic coding has no floor: a flat picture is a few bytes, and
    // is read.
    const Bytes flat = MakeJpeg({1024, 1024, 3, false, true, true});
    EXPECT_LT(flat.size(), 1024u);
    const Image img = ReadAll(write_file("arith.jpg", flat));
    EXPECT_NE(img.kind.find("arithmetic"), std::string::npos);
    EXPECT_NEAR(img.rgba[4 * (1024 * 1024 - 1)], 128, 2);
}

TEST_F(ReaderTest, AJpegHeldWholeIsBoundByTheMemoryLimit) {
    // 512 x 512 in 4:2:0: 6,144 blocks of 64 two-byte coefficients, 768 KiB.
    const std::string progressive = write_file("p.jpg", MakeJpeg({512, 512, 3, true}));
    tv::ReadOptions half;
    half.memory_limit = 512 << 10;
    const std::string why = Failure(progressive, half);
    EXPECT_NE(why.find("a progressive JPEG is held whole while it is read, and this one of 512 x 512 pixels "
                       "takes 768 KiB, above the memory limit of 512 KiB"),
              std::string::npos)
        << why;
    tv::ReadOptions one;
    one.memory_limit = 1 << 20;
    EXPECT_EQ(Failure(progressive, one), "");
    // A sequential file streams: the small limit reads it.
    EXPECT_EQ(Failure(write_file("s.jpg", MakeJpeg({512, 512, 3})), half), "");
}

}  // namespace

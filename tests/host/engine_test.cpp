// The engine's shared parts as every face meets them: the one error type
// and the driver's error table, the page record and the band loop, EXIF
// orientation and resolution (against Pillow's exif_transpose and its dpi),
// libspng's own reasons for damaged PNGs, palette files of up to 256
// colours, and the tool's --no-orientation.  Pillow (python3-pil) makes the
// JPEG and PNG fixtures and gives the reference pixels; the tool's pages
// are read back by Pillow.
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/colour/colours.h"
#include "engine/convert.h"
#include "engine/driver/driver_errors.h"
#include "engine/driver/page.h"
#include "engine/image/exif.h"
#include "engine/image/input.h"
#include "engine/image/orientation.h"
#include "engine/image/palette_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// A file that cannot be opened gives an empty string and no error. SetUp relies on this to notice
// a missing meta.json. Binary mode keeps the bytes exact for the pixel comparisons.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A command's standard output and exit status (standard error joined in
// when asked).
struct Outcome {
    // Stays -1 when the command could not be started or was ended by a signal, so it can't be
    // mistaken for an exit status.
    int status = -1;
    std::string out;
};
// Runs the command through the shell and reads its output to the end. The redirection is appended
// to the string, so in a chain of commands it would apply to the last one only.
Outcome Shell(const std::string& cmd, bool with_stderr = false) {
    Outcome r;
    std::FILE* p = ::popen((cmd + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The pipe is drained before this call, so a child with more output than the pipe holds can't
    // block while it is being waited for. pclose returns a wait status, whose exit code has a
    // meaning only after a normal exit.
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Keeps spaces and shell characters in a path literal. The string must hold no single quote of its
// own, which would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Pillow makes the fixtures: an 8 x 6 picture whose every pixel differs,
// saved as a JPEG (quality 100, no chroma subsampling) with each EXIF
// orientation, and as a PNG with an eXIf chunk; each file's pixels as
// Pillow decodes it and turns it with ImageOps.exif_transpose, raw RGB;
// JPEGs whose EXIF data say 300 dpi with and without a JFIF density, and
// the dpi Pillow takes from them; damaged PNGs; palette files.
constexpr const char* kFixtures = R"PY(
import json, os, struct, sys, zlib
from PIL import Image, ImageOps, TiffImagePlugin
d = sys.argv[1]
meta = {}
im = Image.new('RGB', (8, 6))
for y in range(6):
    for x in range(8):
        im.putpixel((x, y), (x * 32, y * 48, 255 - x * 12 - y * 20))
def reference(path, name):
    ref = ImageOps.exif_transpose(Image.open(path)).convert('RGB')
    open(os.path.join(d, name + '.rgb'), 'wb').write(ref.tobytes())
    meta[name] = list(ref.size)
for o in range(1, 9):
    ex = Image.Exif()
    ex[0x0112] = o
    p = os.path.join(d, 'orient%d.jpg' % o)
    im.save(p, quality=100, subsampling=0, exif=ex.tobytes())
    reference(p, 'orient%d' % o)
ex = Image.Exif()
ex[0x0112] = 6
im.save(os.path.join(d, 'exif6.png'), exif=ex.tobytes())
reference(os.path.join(d, 'exif6.png'), 'exif6png')
ex = Image.Exif()
ex[0x011A] = TiffImagePlugin.IFDRational(300, 1)
ex[0x011B] = TiffImagePlugin.IFDRational(300, 1)
ex[0x0128] = 2
im.save(os.path.join(d, 'exif300.jpg'), exif=ex.tobytes())
im.save(os.path.join(d, 'jfif72-exif300.jpg'), dpi=(72, 72), exif=ex.tobytes())
for n in ('exif300', 'jfif72-exif300'):
    meta[n + '-dpi'] = [float(v) for v in Image.open(os.path.join(d, n + '.jpg')).info['dpi']]

# Damaged PNGs, from good ones chunk by chunk.
def chunks(b):
    out, i = [], 8
    while i < len(b):
        n = struct.unpack('>I', b[i:i + 4])[0]
        out.append([b[i + 4:i + 8], b[i + 8:i + 8 + n]])
        i += 12 + n
    return out
def build(cs, bad_crc=None):
    b = b'\x89PNG\r\n\x1a\n'
    for t, data in cs:
        crc = zlib.crc32(t + data) & 0xffffffff
        if t == bad_crc: crc ^= 1
        b += struct.pack('>I', len(data)) + t + data + struct.pack('>I', crc)
    return b
pal = im.convert('P', palette=Image.ADAPTIVE, colors=16)
pal.save(os.path.join(d, 'good-palette.png'))
cs = chunks(open(os.path.join(d, 'good-palette.png'), 'rb').read())
open(os.path.join(d, 'bad-crc.png'), 'wb').write(build(cs, bad_crc=b'PLTE'))
open(os.path.join(d, 'no-plte.png'), 'wb').write(build([c for c in cs if c[0] != b'PLTE']))
at = [c[0] for c in cs].index(b'IDAT')
open(os.path.join(d, 'unknown-critical.png'), 'wb').write(build(cs[:at] + [[b'ZZZZ', b'x']] + cs[at:]))
open(os.path.join(d, 'no-idat.png'), 'wb').write(build([c for c in cs if c[0] != b'IDAT']))

# Palettes: 40 colours; the same after 1.5 MiB of comments; 257 colours;
# one above the 16 MiB limit; a PNG of 200 PLTE entries; an 8-bit PCX.
cols = [((i * 6) % 256, (255 - i * 5) % 256, (i * 37) % 256) for i in range(257)]
def gpl(n, pad=0):
    return ('GIMP Palette\nName: test\nColumns: 8\n' + ('# ' + 'x' * 98 + '\n') * pad +
            ''.join('%3d %3d %3d\tc%d\n' % (c + (i,)) for i, c in enumerate(cols[:n])))
open(os.path.join(d, 'p40.gpl'), 'w').write(gpl(40))
open(os.path.join(d, 'p40-late.gpl'), 'w').write(gpl(40, pad=15000))
open(os.path.join(d, 'p257.gpl'), 'w').write(gpl(257))
open(os.path.join(d, 'p-huge.gpl'), 'w').write(gpl(3, pad=170000))
meta['p40'] = cols[:40]
p200 = Image.new('P', (20, 10))
p200.putpalette([v for c in cols[:200] for v in c])
p200.putdata(list(range(200)))
p200.save(os.path.join(d, 'p200.png'))
plte = [c for c in chunks(open(os.path.join(d, 'p200.png'), 'rb').read()) if c[0] == b'PLTE'][0][1]
meta['p200'] = [list(plte[i:i + 3]) for i in range(0, len(plte), 3)]
p256 = Image.new('P', (16, 16))
p256.putpalette([v for c in cols[:256] for v in c])
p256.putdata(list(range(256)))
p256.save(os.path.join(d, 'p256.pcx'))
meta['p256'] = [list(c) for c in cols[:256]]
# A picture for the palette files: a ramp of 60 colours.
ramp = Image.new('RGB', (60, 4))
ramp.putdata([cols[x % 40] for y in range(4) for x in range(60)])
ramp.save(os.path.join(d, 'ramp.png'))
json.dump(meta, open(os.path.join(d, 'meta.json'), 'w'))
)PY";

// What Pillow says of a page the tool wrote: its size and palette.
constexpr const char* kPageReader = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.size[0], im.size[1], im.info.get('dpi', (0, 0))[0])
p = im.getpalette()[:48] if im.mode == 'P' else []
print(' '.join(str(v) for v in p))
)PY";

// The fixtures are made once for the suite and shared through the static members, since starting
// Python for each case would be slow. Cases also write their pages into the same directory, so an
// output name must not be that of a fixture another case reads.
class EngineTest : public testing::Test {
  protected:
    // A failed ASSERT here only leaves this function. It leaves meta_ empty, and SetUp turns that
    // into a failure of each case.
    static void SetUpTestSuite() {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/tolvan16-engine-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // on disk before Python is started on it.
        std::ofstream(dir_ + "/fixtures.py") << kFixtures;
        std::ofstream(dir_ + "/page.py") << kPageReader;
        // Standard error is joined in so that a Python traceback shows in the failure message.
        const Outcome r = Shell(std::string(TV_PYTHON) + " " + Quote(dir_ + "/fixtures.py") + " " + Quote(dir_), true);
        ASSERT_EQ(r.status, 0) << r.out;
        meta_ = ReadFile(dir_ + "/meta.json");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    // Fixtures that could not be made fail every case (rather than skip it).
    void SetUp() override { ASSERT_FALSE(meta_.empty()) << "no fixtures"; }

    static std::string Path(const std::string& name) { return dir_ + "/" + name; }

    // Two numbers after "name": [ in the fixtures' JSON.
    static std::pair<double, double> Pair(const std::string& name) {
        // The pattern depends on the spacing json.dump uses by default and takes whole numbers and
        // decimals: "orient6": [6, 8] as well as "exif300-dpi": [300.0, 300.0]. Without a match
        // the groups are empty and std::stod throws, which ends the case after the failure noted
        // below.
        const std::regex re("\"" + name + "\": \\[([0-9.]+), ([0-9.]+)\\]");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(meta_, m, re)) << name;
        return {std::stod(m[1]), std::stod(m[2])};
    }
    // A list of [r, g, b] in the fixtures' JSON.
    static std::vector<tv::Rgb> Colours(const std::string& name) {
        // Cuts the text from the name to the first "]]", which closes the outer list, so triples
        // of the next entry are not picked up.
        const auto at = meta_.find("\"" + name + "\": [[");
        EXPECT_NE(at, std::string::npos) << name;
        const auto end = meta_.find("]]", at);
        const std::string list = meta_.substr(at, end - at);
        std::vector<tv::Rgb> out;
        // The pattern has no closing bracket because the cut above drops the last triple's. With
        // one, a list of 40 colours would come back as 39.
        const std::regex re("\\[([0-9]+), ([0-9]+), ([0-9]+)");
        for (std::sregex_iterator i(list.begin(), list.end(), re), e; i != e; ++i)
            out.push_back({uint8_t(std::stoi((*i)[1])), uint8_t(std::stoi((*i)[2])), uint8_t(std::stoi((*i)[3]))});
        return out;
    }

    // Three bytes a pixel with no padding between rows, the layout of Pillow's tobytes(), so rgb
    // can be compared with a .rgb file directly.
    struct Image {
        uint32_t width = 0, height = 0;
        tv::ImageInfo info;
        Bytes rgb;
    };
    // Reads the source from the first row to the last and drops the fourth byte of each pixel. The
    // info is copied because the source is destroyed once the call is over.
    static Image ReadRgb(std::unique_ptr<tv::RowSource> src) {
        Image im{src->info().width, src->info().height, src->info(), {}};
        std::vector<uint8_t> row(size_t{im.width} * 4);
        for (uint32_t y = 0; y < im.height; ++y) {
            src->next_row(row.data());
            for (uint32_t x = 0; x < im.width; ++x) im.rgb.append(reinterpret_cast<char*>(&row[4 * x]), 3);
        }
        return im;
    }
    // The temporary Input lives until the whole expression ends, so it is still there while
    // ReadRgb takes rows from the source it opened.
    static Image ReadPath(const std::string& path, const tv::ReadOptions& o = {}) {
        return ReadRgb(tv::Input(path, o).open());
    }
    // Gives the message of the tv::Error, or an empty string when the file reads. All rows are
    // read, not just the header, so an error that shows only in the pixel data is caught too.
    static std::string Failure(const std::string& path, const tv::ReadOptions& o = {}) {
        try {
            ReadPath(path, o);
        } catch (const tv::Error& e) {
            return e.what();
        }
        return "";
    }
    // The arguments go to the shell as they are, so callers quote each path. Standard error is
    // joined in because the cases look for the tool's messages.
    static Outcome Tool(const std::string& args) {
        return Shell(std::string(TV_TOOL) + " --driver " + Quote(TV_DRIVER) + " " + args, true);
    }
    // Pillow's size, dpi and header palette of a page.
    struct Page {
        int width = 0, height = 0, dpi = 0;
        std::vector<tv::Rgb> palette;
    };
    // Parses the two lines of page.py: width, height and dpi, then up to 48 palette numbers, which
    // make 16 colours. A page that isn't in palette mode leaves the palette empty.
    static Page ReadPage(const std::string& path) {
        const Outcome r = Shell(std::string(TV_PYTHON) + " " + Quote(dir_ + "/page.py") + " " + Quote(path), true);
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
        // After a failure the page keeps a width of 0, which the callers' checks then report.
        EXPECT_EQ(r.status, 0) << r.out;
        std::istringstream in(r.out);
        Page p;
        in >> p.width >> p.height >> p.dpi;
        int r_, g, b;
        while (in >> r_ >> g >> b) p.palette.push_back({uint8_t(r_), uint8_t(g), uint8_t(b)});
        return p;
    }

    static std::string dir_, meta_;
};
std::string EngineTest::dir_, EngineTest::meta_;

// ---- Orientation -----------------------------------------------------------

TEST_F(EngineTest, EachExifOrientationGivesExifTransposesPixels) {
    // Orientations 1 to 4 keep the picture 8 x 6, while 5 to 8 swap its sides and give 6 x 8. The
    // expected size comes from Pillow's reference, not from a table here.
    for (int o = 1; o <= 8; ++o) {
        const std::string name = "orient" + std::to_string(o);
        const Image im = ReadPath(Path(name + ".jpg"));
        const auto [w, h] = Pair(name);
        EXPECT_EQ(im.width, w) << name;
        EXPECT_EQ(im.height, h) << name;
        // Once the rows are turned the info must say 1, or a later user of it would turn the
        // picture a second time.
        EXPECT_EQ(im.info.orientation, 1) << name;
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print 144 raw bytes.
        EXPECT_TRUE(im.rgb == ReadFile(Path(name + ".rgb"))) << name << ": not the pixels of exif_transpose";
        // Kept as stored: the rows of orientation 1, 8 x 6.
        tv::ReadOptions keep;
        keep.orientation = false;
        const Image stored = ReadPath(Path(name + ".jpg"), keep);
        EXPECT_EQ(stored.info.orientation, o) << name;
        EXPECT_EQ(stored.width, 8u);
        // The eight JPEGs are saved from one picture and differ only in the tag, so each one's
        // stored pixels are those of orient1, which exif_transpose leaves alone.
        EXPECT_TRUE(stored.rgb == ReadFile(Path("orient1.rgb"))) << name << " kept as stored";
    }
}

TEST_F(EngineTest, APngsExifChunkIsAppliedToo) {
    const Image im = ReadPath(Path("exif6.png"));
    EXPECT_EQ(im.width, 6u);
    EXPECT_EQ(im.height, 8u);
    EXPECT_TRUE(im.rgb == ReadFile(Path("exif6png.rgb")));
}

TEST_F(EngineTest, TheReducedCopyIsTurnedAsTheWholeIs) {
    // 5 to 8 are the orientations that swap the sides, and 1 is the plain case to compare with. A
    // reduced copy left unturned would be 4 x 3 where half of the turned 6 x 8 picture is 3 x 4.
    for (int o : {1, 5, 6, 7, 8}) {
        const tv::Input in(Path("orient" + std::to_string(o) + ".jpg"));
        std::unique_ptr<tv::RowSource> small = in.open_reduced(2);
        ASSERT_NE(small, nullptr);
        const std::unique_ptr<tv::RowSource> whole = in.open();
        // An odd side rounds up: 7 would give 4. The fixtures' sides of 8 and 6 halve evenly, to 4
        // and 3.
        EXPECT_EQ(small->info().width, (whole->info().width + 1) / 2) << o;
        EXPECT_EQ(small->info().height, (whole->info().height + 1) / 2) << o;
    }
}

TEST_F(EngineTest, TurningHoldsThePictureWithinTheMemoryLimitAndMirroringStreams) {
    tv::ReadOptions tight;
    tight.memory_limit = 8 * 6 * 3 - 1;  // one byte short of the picture at 3 bytes a pixel
    // Orientation 3 or 4 needs the last stored row first, and 5 to 8 make rows out of columns, so
    // none of them can be given out as the rows arrive.
    for (int o = 3; o <= 8; ++o) {
        const std::string why = Failure(Path("orient" + std::to_string(o) + ".jpg"), tight);
        EXPECT_NE(why.find("EXIF orientation " + std::to_string(o)), std::string::npos) << why;
        EXPECT_NE(why.find("above the memory limit of 143 bytes"), std::string::npos) << why;
    }
    // Orientation 2 only mirrors each row from left to right. One row at a time is enough, and the
    // limit of 143 bytes doesn't matter.
    EXPECT_EQ(Failure(Path("orient2.jpg"), tight), "");
    // Exactly the 144 bytes of the picture: the limit itself is still allowed.
    tight.memory_limit = 8 * 6 * 3;
    EXPECT_EQ(Failure(Path("orient6.jpg"), tight), "");
}

TEST_F(EngineTest, AJpegsResolutionIsItsJfifDensityElseItsExifResolution) {
    for (const char* name : {"exif300", "jfif72-exif300"}) {
        const tv::ImageInfo info = tv::Input(Path(std::string(name) + ".jpg")).open()->info();
        const auto [x, y] = Pair(std::string(name) + "-dpi");
        EXPECT_DOUBLE_EQ(info.dpi_x, x) << name << ", as Pillow reads it";
        EXPECT_DOUBLE_EQ(info.dpi_y, y) << name;
    }
    // Checks the reference too. If Pillow ignored the EXIF resolution, agreeing with it above
    // would prove nothing about reading it.
    EXPECT_DOUBLE_EQ(Pair("exif300-dpi").first, 300);
}

TEST(Exif, DirectoriesThatDoNotFitGiveNothing) {
    // IFD0 with one entry, Orientation 6, little- and big-endian; then the
    // same cut short at every length, and offsets past the end.
    const Bytes le("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    // The length is given because the data hold zero bytes, at which a plain literal would end. A
    // SHORT sits at the front of its four-byte value field, so the 6 is byte 19 here and byte 18
    // in the little-endian form.
    const Bytes be("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    for (const Bytes& b : {le, be}) {
        EXPECT_EQ(tv::parse_exif(reinterpret_cast<const uint8_t*>(b.data()), b.size()).orientation, 6);
        // The header takes 8 bytes, the entry count 2 and the entry 12, so the entry is complete
        // at 22 bytes. Each shorter length cuts something needed and must give the default, 1.
        for (size_t n = 0; n < 22; ++n)
            EXPECT_EQ(tv::parse_exif(reinterpret_cast<const uint8_t*>(b.data()), n).orientation, 1) << n;
    }
    Bytes far = le;
    // The low byte of the directory's offset: 8 becomes 127, in data of 26 bytes.
    far[4] = '\x7f';  // IFD0 past the end
    EXPECT_EQ(tv::parse_exif(reinterpret_cast<const uint8_t*>(far.data()), far.size()).orientation, 1);
    Bytes nine = le;
    // The low byte of the orientation's value. The tag defines 1 to 8 only, so 9 falls back to 1.
    nine[18] = 9;  // no such orientation
    EXPECT_EQ(tv::parse_exif(reinterpret_cast<const uint8_t*>(nine.data()), nine.size()).orientation, 1);
    // A resolution whose RATIONAL lies past the end, or divides by zero.
    const Bytes res("II*\0\x08\0\0\0\x02\0\x1a\x01\x05\0\x01\0\0\0\xf0\0\0\0\x1b\x01\x05\0\x01\0\0\0\x26\0\0\0"
                    "\0\0\0\0\x2c\x01\0\0\0\0\0\0",
                    46);
    // The horizontal resolution points to offset 240 in data of 46 bytes. The vertical one points
    // to offset 38, inside the data, but reads 300 / 0. Both must come out as 0, which page_record
    // treats as no resolution given.
    const tv::ExifFacts f = tv::parse_exif(reinterpret_cast<const uint8_t*>(res.data()), res.size());
    EXPECT_EQ(f.dpi_x, 0);
    EXPECT_EQ(f.dpi_y, 0);
}

// Only the size is checked on the page, because it is enough to tell 6 x 8 turned from 8 x 6 kept.
// The pixels themselves are compared in the cases that read the file directly.
TEST_F(EngineTest, TheToolTurnsAPhotoUprightUnlessToldToKeepItsRows) {
    const std::string out = Path("turned.pcx"), kept = Path("kept.pcx");
    Outcome r = Tool("write -q -f " + Quote(Path("orient6.jpg")) + " " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    Page p = ReadPage(out);
    EXPECT_EQ(p.width, 6);
    EXPECT_EQ(p.height, 8);
    r = Tool("write -q -f --no-orientation " + Quote(Path("orient6.jpg")) + " " + Quote(kept));
    ASSERT_EQ(r.status, 0) << r.out;
    p = ReadPage(kept);
    EXPECT_EQ(p.width, 8);
    EXPECT_EQ(p.height, 6);
    r = Tool("write -q -f " + Quote(Path("exif300.jpg")) + " " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    // Follows the number the whole way: from the EXIF data through the image's info into the
    // page's header, and back through Pillow.
    EXPECT_EQ(ReadPage(out).dpi, 300) << "the EXIF resolution in the page's header";
}

// ---- Damaged PNGs ----------------------------------------------------------

TEST_F(EngineTest, ADamagedPngGivesLibspngsOwnReason) {
    struct Case {
        const char* file;
        int code;
    };
    // One flipped bit in the PLTE checksum, an indexed picture with no palette, and a chunk named
    // ZZZZ, whose capital first letter marks it as critical, so a decoder may not skip it.
    for (const Case& c : {Case{"bad-crc.png", SPNG_ECHUNK_CRC}, Case{"no-plte.png", SPNG_ENOPLTE},
                          Case{"unknown-critical.png", SPNG_ECHUNK_UNKNOWN_CRITICAL}}) {
        const std::string why = Failure(Path(c.file));
        // The whole message is compared, so extra words around libspng's reason fail the case as
        // well.
        EXPECT_EQ(why, std::string("not a readable PNG: ") + spng_strerror(c.code)) << c.file;
        // Through the tool: one line, the file's name and the same reason.
        const Outcome r = Tool("write -q -f " + Quote(Path(c.file)) + " " + Quote(Path("out.pcx")));
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.out.find(Path(c.file) + ": " + why), std::string::npos) << r.out;
    }
    const std::string why = Failure(Path("no-idat.png"));
    EXPECT_EQ(why.rfind("not a readable PNG: ", 0), 0u) << why;
    // libspng answers "bad state" to calls made after an earlier error. Seeing that text would
    // mean the first, real reason had been lost.
    EXPECT_EQ(why.find(spng_strerror(SPNG_EBADSTATE)), std::string::npos) << why;
    // The undamaged file the others were built from must read, which shows that the failures above
    // come from the damage.
    EXPECT_EQ(Failure(Path("good-palette.png")), "");
}

TEST_F(EngineTest, ADamagedPngAsAPaletteFileGivesTheSameReason) {
    // If nothing is thrown, why stays empty and the prefix check below fails, so a damaged file
    // that is accepted doesn't pass unnoticed.
    for (const char* file : {"bad-crc.png", "unknown-critical.png"}) {
        std::string why;
        try {
            tv::read_palette_file(Path(file));
        } catch (const tv::Error& e) {
            why = e.what();
        }
        EXPECT_EQ(why.rfind("not a readable PNG: ", 0), 0u) << file << ": " << why;
        EXPECT_EQ(why.find(spng_strerror(SPNG_EBADSTATE)), std::string::npos) << why;
    }
}

// ---- Palette files ---------------------------------------------------------

TEST_F(EngineTest, PaletteFilesHoldUpTo256ColoursReadWhole) {
    struct Case {
        const char* file;
        const char* colours;  // in the fixtures' JSON
        size_t count;
    };
    // p40-late.gpl holds the same 40 colours after 15000 comment lines of 101 bytes, 1515000 bytes
    // in all. A reader that stopped after the first MiB would find none of them.
    for (const Case& c : {Case{"p40.gpl", "p40", 40}, Case{"p40-late.gpl", "p40", 40},
                          Case{"p200.png", "p200", 200}, Case{"p256.pcx", "p256", 256}}) {
        const tv::Palette p = tv::read_palette_file(Path(c.file));
        ASSERT_EQ(p.count, static_cast<int>(c.count)) << c.file;
        const std::vector<tv::Rgb> want = Colours(c.colours);
        // Keeps the comparison below within the list, since it reads count entries from want
        // without a check of its own.
        ASSERT_GE(want.size(), c.count);
        // Entry for entry, so the file's order must be kept as well as its colours.
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + c.count, p.colours.begin())) << c.file;
    }
    EXPECT_GT(fs::file_size(Path("p40-late.gpl")), uint64_t{1} << 20) << "the colours start past a MiB";
}

TEST_F(EngineTest, APaletteFileBeyondItsLimitsIsRefusedWithItsReason) {
    struct Case {
        const char* file;
        const char* reason;
    };
    // The first file is one colour over the limit. The second holds just 3 colours, but its 170000
    // comment lines make 17170000 bytes against the 16777216 of 16 MiB, so only its size can be
    // the reason.
    for (const Case& c : {Case{"p257.gpl", "holds 257 colours; at most 256 are read"},
                          Case{"p-huge.gpl", "; at most 16 MiB are read"}}) {
        std::string why;
        try {
            tv::read_palette_file(Path(c.file));
        } catch (const tv::Error& e) {
            why = e.what();
        }
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
    }
    // Makes sure the fixture is still over the limit if the constant is raised.
    EXPECT_GT(fs::file_size(Path("p-huge.gpl")), tv::kMaxGimpPaletteBytes);
}

TEST_F(EngineTest, ThePageTakesTheBestNOfALargePaletteFile) {
    // 60 pixels a row of the palette's first 40 colours: a page of 16 takes
    // 16 of the file's colours, chosen for the picture.
    const std::vector<tv::Rgb> file = Colours("p40");
    // The picture shows 40 colours, more than either n, so there is a use for every entry of the
    // page's palette.
    for (int n : {16, 8}) {
        const std::string out = Path("best.pcx");
        const Outcome r = Tool("write -q -f --colors " + std::to_string(n) + " --palette " + Quote(Path("p40.gpl")) +
                           " " + Quote(Path("ramp.png")) + " " + Quote(out));
        ASSERT_EQ(r.status, 0) << r.out;
        const Page p = ReadPage(out);
        // The header has room for 16 colours whatever n is. With 8, only the first 8 are checked
        // below.
        ASSERT_EQ(p.palette.size(), 16u);
        for (int k = 0; k < n; ++k)
            EXPECT_NE(std::find(file.begin(), file.end(), p.palette[size_t(k)]), file.end())
                << "entry " << k << " is none of the file's colours";
        // The file's 40 colours all differ, so a repeated entry would be a wasted place in the
        // palette.
        std::set<std::tuple<int, int, int>> distinct;
        for (int k = 0; k < n; ++k)
            distinct.insert({p.palette[size_t(k)].r, p.palette[size_t(k)].g, p.palette[size_t(k)].b});
        EXPECT_EQ(distinct.size(), size_t(n));
    }
}

// ---- Errors and the page ---------------------------------------------------

TEST(EngineErrors, TheDriversNumberTravelsInTheOneErrorType) {
    try {
        tv::named("out.pcx", [] { throw tv::DriverError(ERR_DISKFULL); });
        FAIL();
    } catch (const tv::Error& e) {
        // An ASSERT, because the next line reads the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(e.driver_number().has_value());
        EXPECT_EQ(*e.driver_number(), ERR_DISKFULL);
        EXPECT_EQ(std::string(e.what()), "out.pcx: " + tv::driver_error_text(ERR_DISKFULL));
    }
    EXPECT_FALSE(tv::Error("plain").driver_number().has_value());
    EXPECT_FALSE(tv::UsageError("usage").driver_number().has_value());
    EXPECT_EQ(tv::driver_error_text(12345), "the driver failed with error 12345");
    // Runs over the whole range of numbers, so an error added inside it without a text of its own
    // would show the fallback wording and fail here.
    for (long n = ERR_NOMEMORY; n <= ERR_NOTSUPPORTED; ++n)
        EXPECT_EQ(tv::driver_error_text(n).find("failed with error"), std::string::npos) << n;
}

TEST(EngineErrors, EachDriverErrorTextIsSpelledInOneSourceFileOnly) {
    // The table's texts, from its source; then every source file of the
    // engine and the faces that spells one of them.
    const fs::path root = TV_SOURCE_DIR;
    const std::string table = ReadFile((root / "engine/driver/driver_errors.cpp").string());
    std::vector<std::string> texts;
    // The second group keeps the quotation marks. The search below therefore finds only a complete
    // string literal, not the same words in a comment or inside a longer message.
    const std::regex entry("\\{(ERR_[A-Z]+|0), (\"[^\"]+\")\\}");
    for (std::sregex_iterator i(table.begin(), table.end(), entry), e; i != e; ++i) texts.push_back((*i)[2]);
    // An exact count, because a change in the table's layout could leave the pattern with no
    // matches, and the loops below would then pass without checking anything. A new entry in the
    // table has to be counted here too.
    ASSERT_EQ(texts.size(), 8u) << "the table's entries";
    for (const char* dir : {"engine", "tool", "python", "web", "platform", "include", "dialogs", "pagewriter"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& f : fs::recursive_directory_iterator(root / dir)) {
            const std::string ext = f.path().extension().string();
            if (!f.is_regular_file() || f.path().string().find("node_modules") != std::string::npos) continue;
            if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".py" && ext != ".js" && ext != ".html") continue;
            const std::string rel = fs::relative(f.path(), root).string();
            if (rel == "engine/driver/driver_errors.cpp") continue;
            const std::string text = ReadFile(f.path().string());
            for (const std::string& t : texts) EXPECT_EQ(text.find(t), std::string::npos) << rel << " spells " << t;
        }
    }
}

// Index rows from a fixed palette, a row of each index in turn.
class Bands final : public tv::IndexSource {
  public:
    // throw_at counts calls of next_rows from 0, so 1 makes the second band fail. The default of
    // -1 is never reached.
    Bands(int count, uint32_t width, int throw_at = -1) : width_(width), throw_at_(throw_at) {
        palette_.count = count;
        for (int k = 0; k < count; ++k) palette_.colours[size_t(k)] = {uint8_t(10 * k), uint8_t(20 * k), uint8_t(30 * k)};
    }
    std::string description() const override { return "test"; }
    // Every pixel gets index 1, whatever the row, which is enough because the tests look at the
    // calls made to the driver and not at the picture.
    void next_rows(uint8_t* out, uint32_t rows) override {
        if (calls_++ == throw_at_) throw tv::Error("the source failed");
        std::fill(out, out + size_t{rows} * width_, uint8_t(1));
    }

  private:
    uint32_t width_;
    int throw_at_, calls_ = 0;
};

// FakeFileproc is passed as a plain function, so its record and its orders are kept in globals.
// Each case must set all four before it writes a page.
std::vector<WORD> g_calls;
WORD g_fail_command = 0;
int g_fail_at = 0;  // the n-th call of that command fails
LONG g_fail_with = 0;

// The call is recorded before it is counted, so the count includes the present one and a g_fail_at
// of 2 fails the second call. With 0 nothing fails, as the count is then at least 1.
int32_t FakeFileproc(HWND16, WORD command, WORD, WORD, void*) {
    g_calls.push_back(command);
    if (command == g_fail_command && std::count(g_calls.begin(), g_calls.end(), command) == g_fail_at)
        return g_fail_with;
    return 0;
}

TEST(EnginePage, TheBandLoopEndsThePageOnEveryWayOut) {
    struct Case {
        const char* name;
        WORD fail_command;
        int fail_at;
        LONG fail_with;
        int throw_at;
        std::vector<WORD> calls;
        // Above 0 is the driver's number expected in the error, and -1 stands for the source's own
        // error, which carries none.
        LONG number;  // 0: no DriverError
    };
    const WORD B = FP_BEGINWRITE, W = FP_WRITEBLOCK, E = FP_ENDWRITE;
    // Six rows in bands of two make three writes. FP_ENDWRITE comes last in every list, even after
    // a refused open. When the source throws in its second band there is only one write, since the
    // rows are fetched before the driver is called.
    const std::vector<Case> cases = {
        {"whole", 0, 0, 0, -1, {B, W, W, W, E}, 0},
        {"the open refused", B, 1, ERR_BADDESC, -1, {B, E}, ERR_BADDESC},
        {"the second band fails", W, 2, ERR_DISKFULL, -1, {B, W, W, E}, ERR_DISKFULL},
        {"the close fails", E, 1, ERR_WRITE, -1, {B, W, W, W, E}, ERR_WRITE},
        {"the source throws in the second band", 0, 0, 0, 1, {B, W, E}, -1},
    };
    std::FILE* null = std::fopen("/dev/null", "wb");
    ASSERT_NE(null, nullptr);
    for (const Case& c : cases) {
        g_calls.clear();
        g_fail_command = c.fail_command;
        g_fail_at = c.fail_at;
        g_fail_with = c.fail_with;
        Bands src(4, 16, c.throw_at);
        // 16 x 6 pixels, which with the 2 rows a band passed to write_bands gives the three bands
        // the lists above count on.
        IMAGEDESC d = tv::page_record(16, 6, src.palette(), 0, 0, tv::PageOptions{});
        std::string what;
        std::optional<long> number;
        try {
            tv::write_bands(src, d, 2, ::fileno(null), FakeFileproc);
        } catch (const tv::Error& e) {
            what = e.what();
            number = e.driver_number();
        }
        // Compares the order of the calls as well as their number, so a page ended twice or too
        // early fails.
        EXPECT_EQ(g_calls, c.calls) << c.name;
        if (c.number > 0) {
            EXPECT_EQ(number.value_or(0), c.number) << c.name;
            // The bare text with no file name in front, because write_bands is called here without
            // named().
            EXPECT_EQ(what, tv::driver_error_text(c.number)) << c.name;
        } else if (c.number < 0) {
            EXPECT_EQ(what, "the source failed") << c.name;
        } else {
            EXPECT_EQ(what, "") << c.name;
        }
    }
    std::fclose(null);
}

TEST(EnginePage, TheRecordIsFilledInOnePlace) {
    tv::Palette pal;
    pal.count = 3;
    pal.colours[0] = {1, 2, 3};
    pal.colours[1] = {4, 5, 6};
    pal.colours[2] = {7, 8, 9};
    pal.colours[3] = {99, 99, 99};  // past the count: black in the record
    tv::PageOptions o;
    o.screen_w = 800;
    o.screen_h = 600;
    IMAGEDESC d = tv::page_record(100, 50, pal, 300, 0, o);
    EXPECT_EQ(d.xMin, 0);
    // The corners are inclusive, so a width of 100 ends at 99 and a height of 50 at 49.
    EXPECT_EQ(d.xMax, 99);
    EXPECT_EQ(d.yMax, 49);
    // One byte a pixel, the form in which next_rows delivers the indices, although nBitsPixel is
    // 4. Packed rows would take 50.
    EXPECT_EQ(d.wRowBytes, 100);
    EXPECT_EQ(d.nBitsPixel, 4);
    EXPECT_EQ(d.nPlanes, 1);
    // A resolution is taken from the option first, then from the file, and is 75 when both are 0.
    // Each direction is decided by itself, so 300 across and 75 down can stand in one record.
    EXPECT_EQ(d.nHRes, 300) << "the file's";
    EXPECT_EQ(d.nVRes, 75) << "none given: 75";
    EXPECT_EQ(d.nHScreen, 800);
    EXPECT_EQ(d.nVScreen, 600);
    EXPECT_EQ(d.nEnable, 1);
    // The record stores blue, green, red, so {1, 2, 3} becomes 3, 2, 1. The last three zeros are
    // entry 3, whose 99s must not get through.
    const uint8_t bgr[] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(bgr), std::end(bgr), d.rgbPalette));
    o.dpi_x = 150;
    EXPECT_EQ(tv::page_record(100, 50, pal, 300, 0, o).nHRes, 150) << "the option's over the file's";
    // One past the limit in each direction, then a width of 0. A size that can't be a page must be
    // refused while the record is filled, before a driver sees it.
    EXPECT_THROW(tv::page_record(tv::max_page_width() + 1, 1, pal, 0, 0, o), tv::Error);
    EXPECT_THROW(tv::page_record(1, tv::kMaxPageHeight + 1, pal, 0, 0, o), tv::Error);
    EXPECT_THROW(tv::page_record(0, 1, pal, 0, 0, o), tv::Error);
}

}  // namespace

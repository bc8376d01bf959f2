// The colour tables of indexed GIF, BMP, TIFF and PNG files as
// indexed_palette() gives them: the file's entries in the file's order, as
// Pillow reads them back, and each pixel the entry of its index.  Pillow
// makes the files (from one picture whose palette is in no sorted order)
// and states their tables and indices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image/input.h"
#include "engine/image/readers.h"

namespace {

// Writes pal.gif, pal.bmp, pal.tif, pal.png and, per file, a line "NAME
// r g b r g b ... | i i i ..." of the table and the pixels' indices as
// Pillow reads the file back.
constexpr const char* kMaker = R"(
import sys
from PIL import Image
colours = [(250, 10, 10), (10, 10, 250), (0, 0, 0), (255, 255, 255), (30, 200, 40), (200, 200, 0), (90, 0, 90)]
im = Image.new("P", (11, 7))
im.putpalette([c for rgb in colours for c in rgb])
im.putdata([(x * 3 + y * 5) % len(colours) for y in range(7) for x in range(11)])
with open("tables.txt", "w") as out:
    for name, save in [("pal.gif", {"optimize": False}), ("pal.bmp", {}), ("pal.tif", {}), ("pal.png", {})]:
        im.save(name, **save)
        back = Image.open(name)
        assert back.mode == "P", (name, back.mode)
        table = back.getpalette()
        print(name, *table, "|", *back.getdata(), file=out)
)";

class KindsPaletteTest : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/tolvan16-kinds-palette-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        std::ofstream(dir_ + "/make.py") << kMaker;
        ASSERT_EQ(std::system(("cd '" + dir_ + "' && /usr/bin/python3 make.py").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    struct Expected {
        std::vector<tv::Rgb> table;
        std::vector<int> indices;
    };
    Expected Pillows(const std::string& file) const {
        std::ifstream in(dir_ + "/tables.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name, word;
            words >> name;
            if (name != file) continue;
            Expected e;
            std::vector<int> values;
            while (words >> word && word != "|") values.push_back(std::stoi(word));
            for (size_t i = 0; i + 2 < values.size(); i += 3)
                e.table.push_back({static_cast<uint8_t>(values[i]), static_cast<uint8_t>(values[i + 1]),
                                   static_cast<uint8_t>(values[i + 2])});
            while (words >> word) e.indices.push_back(std::stoi(word));
            return e;
        }
        ADD_FAILURE() << "no line for " << file;
        return {};
    }

    std::string dir_;
};

TEST_F(KindsPaletteTest, TheTableIsTheFilesInItsOrderAndEachPixelIsItsEntry) {
    for (const char* file : {"pal.gif", "pal.bmp", "pal.tif", "pal.png"}) {
        SCOPED_TRACE(file);
        const Expected want = Pillows(file);
        ASSERT_FALSE(want.table.empty());
        const tv::Input in(dir_ + "/" + file);
        const std::vector<tv::Rgb> got = tv::indexed_palette(in);
        // Pillow may pad a table to a power of two, or leave off its unused
        // end; the seven colours come first, in their order, either way.
        ASSERT_GE(got.size(), 7u);
        ASSERT_GE(want.table.size(), 7u);
        const size_t n = std::min(got.size(), want.table.size());
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], want.table[i]) << "entry " << i;
        EXPECT_EQ(got[0], (tv::Rgb{250, 10, 10}));
        EXPECT_EQ(got[6], (tv::Rgb{90, 0, 90}));

        auto src = in.open();
        ASSERT_EQ(src->info().width * src->info().height, want.indices.size());
        std::vector<uint8_t> row(size_t{src->info().width} * 4);
        size_t k = 0;
        for (uint32_t y = 0; y < src->info().height; ++y) {
            src->next_row(row.data());
            for (uint32_t x = 0; x < src->info().width; ++x, ++k) {
                const tv::Rgb px{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
                ASSERT_EQ(px, got[static_cast<size_t>(want.indices[k])]) << "pixel " << x << ", " << y;
            }
        }
    }
}

TEST_F(KindsPaletteTest, KindsWithoutATableGiveNone) {
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && convert pal.png -type TrueColor BMP3:rgb.bmp && "
                           "convert pal.png -type TrueColor rgb.tif")
                              .c_str()),
              0);
    for (const char* file : {"rgb.bmp", "rgb.tif"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(tv::indexed_palette(tv::Input(dir_ + "/" + file)).empty());
    }
}

}  // namespace

/* A host that reads pages, built apart from the project against an
 * installed copy of the decoder library (tolvan16_pcxdecode.h, the CMake
 * package's tolvan16::pcxdecode or pkg-config's tolvan16pcxdecode): it
 * decodes a 16-colour, four-plane page and writes its pixels as a PPM, for
 * the test to compare with what netpbm reads.
 *
 *   page_reader IN.pcx OUT.ppm
 *
 * The page's run-length data is decoded row by row, each call resuming
 * where the last one stopped; the header's own palette gives the colours.
 * Status 0 on success, 1 with a line on standard error otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tolvan16_pcxdecode.h"

static unsigned le16(const unsigned char* p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }

static int refuse(const char* why) {
    fprintf(stderr, "page_reader: %s\n", why);
    return 1;
}

int main(int argc, char** argv) {
    FILE* in;
    FILE* out;
    unsigned char* data;
    unsigned char* row;
    long size;
    size_t pos = 128;
    unsigned width, height, bpl, x, y;
    int status = 0;

    if (argc != 3) return refuse("usage: page_reader IN.pcx OUT.ppm");
    in = fopen(argv[1], "rb");
    if (!in) return refuse("cannot open the page");
    if (fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) < 128 || fseek(in, 0, SEEK_SET) != 0) {
        fclose(in);
        return refuse("not a page: shorter than its header");
    }
    data = malloc((size_t)size);
    if (!data || fread(data, 1, (size_t)size, in) != (size_t)size) {
        fclose(in);
        free(data);
        return refuse("cannot read the page");
    }
    fclose(in);
    if (data[0] != 10 || data[2] != 1 || data[3] != 1 || data[65] != 4) {
        free(data);
        return refuse("not a run-length coded page of four one-bit planes");
    }
    width = le16(data + 8) - le16(data + 4) + 1;
    height = le16(data + 10) - le16(data + 6) + 1;
    bpl = le16(data + 66);
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || bpl * 8 < width) {
        free(data);
        return refuse("a header of impossible sizes");
    }
    row = malloc((size_t)bpl * 4);
    out = fopen(argv[2], "wb");
    if (!row || !out) {
        free(data);
        free(row);
        if (out) fclose(out);
        return refuse("cannot write the picture");
    }
    fprintf(out, "P6\n%u %u\n255\n", width, height);
    for (y = 0; y < height && status == 0; ++y) {
        size_t done = 0;
        const size_t need = (size_t)bpl * 4;
        while (done < need) {
            const size_t left = (size_t)size - pos;
            WORD produced = 0, consumed = 0;
            UNCOMPRESSPCX(row + done, data + pos, (WORD)(need - done), (WORD)(left > 65535 ? 65535 : left),
                          &produced, &consumed);
            if (produced == 0 && consumed == 0) break;
            done += produced;
            pos += consumed;
        }
        if (done < need) {
            status = refuse("the page ends before its last row");
            break;
        }
        for (x = 0; x < width; ++x) {
            unsigned plane, index = 0;
            for (plane = 0; plane < 4; ++plane)
                if (row[plane * bpl + x / 8] & (0x80u >> (x % 8))) index |= 1u << plane;
            fwrite(data + 16 + 3 * index, 1, 3, out);
        }
    }
    free(row);
    free(data);
    if (fclose(out) != 0 && status == 0) status = refuse("cannot write the picture");
    return status;
}

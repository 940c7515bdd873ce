/*
 * Tests the PNG decoder, the down-scaler and the size fitting on images made in memory. A small
 * encoder filters and compresses packed samples into a PNG file, and the same samples yield the
 * expected pixels, so decoder and expectation meet only in the final comparison. Expected colours
 * are kept as straight RGBA and converted to the decoder's premultiplied BGRA bytes just before
 * comparing. The broken files are mostly made by changing one thing in an image that is first
 * shown to decode.
 */
#include "ui/png_decode.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/png_builder.h"

namespace {

// One expected pixel at 8 bits per channel, colour not yet multiplied by alpha.
struct Rgba {
    int r, g, b, a;
};

using testsupport::PutBE32;
using testsupport::PutPNGChunk;

// The Paeth predictor: of left (a), above (b) and upper left (c), the one nearest to a + b - c.
// For 50, 60 and 52 the estimate is 58, the distances are 8, 2 and 6, and 60 is chosen. Ties must
// go to a, then b, then c, as in the PNG format, or encoder and decoder drift apart.
int paethOf(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An encoder of our own for the decoder's cases: rows of packed samples, each row filtered with
// filters[y % filters.size()], the compressed data split over two IDAT chunks.
struct Encoded {
    // Written to the header as they are, not derived from rows, so a test can make the two
    // disagree.
    uint32_t w = 0, h = 0;
    int type = 6, depth = 8, interlace = 0;
    std::vector<std::string> rows;  // unfiltered, packed
    // Raw chunk contents; an empty string leaves the chunk out.
    std::string plte, trns;
    // Must not be empty: the row number is taken modulo its size.
    std::vector<int> filters = {0};

    std::string png() const {
        // Distance in bytes to the matching byte of the pixel on the left: 4 * 16 / 8 = 8 for
        // 16-bit RGBA. Below one byte per pixel the division gives 0, and the format then uses the
        // byte before, hence at least 1.
        const size_t bpp = std::max<size_t>(1, static_cast<size_t>(channels() * depth / 8));
        std::string raw;
        std::string prev;
        for (size_t y = 0; y < rows.size(); ++y) {
            const std::string& row = rows[y];
            const int f = filters[y % filters.size()];
            raw.push_back(static_cast<char>(f));
            for (size_t i = 0; i < row.size(); ++i) {
                const int x = static_cast<uint8_t>(row[i]);
                const int a = i >= bpp ? static_cast<uint8_t>(row[i - bpp]) : 0;
                // Neighbours outside the image count as 0. Predictions use the unfiltered bytes,
                // which are what a decoder has restored by then; prev must be as long as row.
                const int b = prev.empty() ? 0 : static_cast<uint8_t>(prev[i]);
                const int c = !prev.empty() && i >= bpp ? static_cast<uint8_t>(prev[i - bpp]) : 0;
                const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paethOf(a, b, c);
                // Differences wrap modulo 256: 5 predicted as 250 is stored as 11, and 11 + 250
                // wraps back to 5.
                raw.push_back(static_cast<char>((x - pred) & 0xFF));
            }
            prev = row;
        }
        // len goes in as the buffer's size and comes out as the bytes used, so the string is cut
        // to it afterwards.
        uLongf len = compressBound(static_cast<uLong>(raw.size()));
        std::string z(len, '\0');
        compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size()));
        z.resize(len);
        std::string ihdr;
        PutBE32(ihdr, w);
        PutBE32(ihdr, h);
        // The two zeros are the compression and filter methods, the only values the format
        // defines. With both sizes this makes the 13 bytes of IHDR that offsets further down count
        // on.
        ihdr += std::string{static_cast<char>(depth), static_cast<char>(type), 0, 0, static_cast<char>(interlace)};
        std::string out = "\x89PNG\r\n\x1a\n";
        PutPNGChunk(out, "IHDR", ihdr);
        // The explicit length keeps the text after the zero byte that ends the keyword. A decoder
        // may skip this chunk, but must not fail on it.
        PutPNGChunk(out, "tEXt", std::string("Comment\0ancillary, skipped", 26));
        if (!plte.empty())
            PutPNGChunk(out, "PLTE", plte);
        if (!trns.empty())
            PutPNGChunk(out, "tRNS", trns);
        // One zlib stream cut at its middle: neither half inflates by itself, so the decoder has
        // to carry the stream across chunks. Palette and transparency must come before it.
        PutPNGChunk(out, "IDAT", z.substr(0, z.size() / 2));
        PutPNGChunk(out, "IDAT", z.substr(z.size() / 2));
        PutPNGChunk(out, "IEND", "");
        return out;
    }
    // A palette image stores one index per pixel, so type 3 counts as one channel like grey.
    int channels() const { return type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4; }
};

// Packs samples (already at the image's depth) into rows.
std::vector<std::string> pack(const std::vector<std::vector<int>>& samples, int depth) {
    std::vector<std::string> rows;
    for (const auto& line : samples) {
        std::string row;
        // The first sample goes into the highest bits: 1, 2, 3, 0 at 2 bits become 01101100. The
        // depth must divide 8, or the count would step over the test for a full byte.
        if (depth < 8) {
            int acc = 0, bits = 0;
            for (int v : line) {
                acc = (acc << depth) | v;
                bits += depth;
                if (bits == 8) {
                    row.push_back(static_cast<char>(acc));
                    acc = bits = 0;
                }
            }
            // Rows start on a byte boundary, so a partial last byte is padded with zeros: 7
            // samples at 1 bit are shifted left by one.
            if (bits)
                row.push_back(static_cast<char>(acc << (8 - bits)));
        } else {
            for (int v : line) {
                // 16-bit samples are stored high byte first.
                if (depth == 16)
                    row.push_back(static_cast<char>(v >> 8));
                row.push_back(static_cast<char>(v & 0xFF));
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// Colours are multiplied by alpha and rounded to nearest: 100 at alpha 129 is 50.6, and (12900 +
// 127) / 255 gives 51. The first pass makes three bytes per pixel in blue, green, red order; the
// second copies them and adds the alpha, which is not multiplied.
std::vector<uint8_t> premultiplied(const std::vector<Rgba>& px) {
    std::vector<uint8_t> out;
    for (const auto& p : px)
        for (int c : {p.b, p.g, p.r})
            out.push_back(static_cast<uint8_t>((c * p.a + 127) / 255));
    std::vector<uint8_t> withAlpha;
    for (size_t i = 0; i < px.size(); ++i) {
        withAlpha.insert(withAlpha.end(), out.begin() + 3 * i, out.begin() + 3 * i + 3);
        withAlpha.push_back(static_cast<uint8_t>(px[i].a));
    }
    return withAlpha;
}

// A case: the encoded image and the pixels it must decode to.
struct Case {
    std::string name;
    Encoded enc;
    std::vector<Rgba> want;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    const uint32_t w = 7, h = 5;  // odd sizes: partial bytes at low depths, every filter twice
    const std::vector<int> allFilters = {0, 1, 2, 3, 4};
    // A repeatable pattern that differs between neighbours and channels, kept within 0 to max: x
    // 2, y 1, channel 0 with max 3 gives 165 % 4 = 1.
    auto valueAt = [](uint32_t x, uint32_t y, int k, int max) { return static_cast<int>((x * 37 + y * 91 + k * 53) % (max + 1)); };

    for (int depth : {8, 16}) {
        for (int type : {6, 2, 4, 0}) {
            Case c;
            c.name = "type " + std::to_string(type) + " depth " + std::to_string(depth);
            c.enc.w = w;
            c.enc.h = h;
            c.enc.type = type;
            c.enc.depth = depth;
            c.enc.filters = allFilters;
            const int max = depth == 16 ? 65535 : 255;
            std::vector<std::vector<int>> samples;
            for (uint32_t y = 0; y < h; ++y) {
                std::vector<int> line;
                for (uint32_t x = 0; x < w; ++x) {
                    std::vector<int> s;
                    for (int k = 0; k < c.enc.channels(); ++k)
                        s.push_back(valueAt(x, y, k, max));
                    line.insert(line.end(), s.begin(), s.end());
                    // A 16-bit sample is expected as its high byte, cut and not rounded: 745
                    // becomes 2, where scaling to 8 bits with rounding would give 3.
                    auto hi = [&](int v) { return depth == 16 ? v >> 8 : v; };
                    Rgba p{};
                    if (type == 6)
                        p = {hi(s[0]), hi(s[1]), hi(s[2]), hi(s[3])};
                    else if (type == 2)
                        p = {hi(s[0]), hi(s[1]), hi(s[2]), 255};
                    else if (type == 4)
                        p = {hi(s[0]), hi(s[0]), hi(s[0]), hi(s[1])};
                    else
                        p = {hi(s[0]), hi(s[0]), hi(s[0]), 255};
                    c.want.push_back(p);
                }
                samples.push_back(line);
            }
            c.enc.rows = pack(samples, depth);
            out.push_back(c);
        }
    }
    for (int depth : {1, 2, 4}) {
        Case c;
        c.name = "grey depth " + std::to_string(depth);
        c.enc.w = w;
        c.enc.h = h;
        c.enc.type = 0;
        c.enc.depth = depth;
        c.enc.filters = allFilters;
        const int max = (1 << depth) - 1;
        std::vector<std::vector<int>> samples;
        for (uint32_t y = 0; y < h; ++y) {
            std::vector<int> line;
            for (uint32_t x = 0; x < w; ++x) {
                const int v = valueAt(x, y, 0, max);
                line.push_back(v);
                // Exact for these depths, as 1, 3 and 15 all divide 255: at 2 bits the value 2
                // becomes 170.
                const int g = v * 255 / max;
                c.want.push_back({g, g, g, 255});
            }
            samples.push_back(line);
        }
        c.enc.rows = pack(samples, depth);
        out.push_back(c);
    }
    for (int depth : {1, 4, 8}) {
        Case c;
        c.name = "palette depth " + std::to_string(depth) + " with alpha";
        c.enc.w = w;
        c.enc.h = h;
        c.enc.type = 3;
        c.enc.depth = depth;
        c.enc.filters = allFilters;
        // At most 16 colours, even at 8 bits, where the palette is then shorter than the depth
        // allows; the indexes below stay under this count.
        const int entries = 1 << std::min(depth, 4);
        std::vector<Rgba> pal;
        for (int i = 0; i < entries; ++i) {
            pal.push_back({(i * 70) % 256, (i * 130 + 20) % 256, (i * 30 + 200) % 256, i == 0 ? 0 : 255 - i * 10});
            c.enc.plte += std::string{static_cast<char>(pal.back().r), static_cast<char>(pal.back().g),
                                      static_cast<char>(pal.back().b)};
        }
        // Fewer alpha entries than colours: the rest are opaque.
        for (int i = 0; i < entries - 1; ++i)
            c.enc.trns.push_back(static_cast<char>(pal[static_cast<size_t>(i)].a));
        // Set only after the alpha entries are written: the last colour has none in the file, and
        // the expected pixels copied from here must be opaque.
        pal.back().a = 255;
        std::vector<std::vector<int>> samples;
        for (uint32_t y = 0; y < h; ++y) {
            std::vector<int> line;
            for (uint32_t x = 0; x < w; ++x) {
                const int v = valueAt(x, y, 0, entries - 1);
                line.push_back(v);
                c.want.push_back(pal[static_cast<size_t>(v)]);
            }
            samples.push_back(line);
        }
        c.enc.rows = pack(samples, depth);
        out.push_back(c);
    }
    {
        // A colour key: pixels of exactly that colour are transparent.
        Case c;
        c.name = "rgb with a transparent colour";
        c.enc.w = 3;
        c.enc.h = 1;
        c.enc.type = 2;
        c.enc.rows = pack({{10, 20, 30, 40, 50, 60, 10, 20, 31}}, 8);
        // The key has two bytes per channel, high byte first, even in an 8-bit image. The third
        // pixel differs from it by one in blue and must stay opaque.
        c.enc.trns = std::string{0, 10, 0, 20, 0, 30};
        c.want = {{10, 20, 30, 0}, {40, 50, 60, 255}, {10, 20, 31, 255}};
        out.push_back(c);
    }
    return out;
}

TEST(DecodePNG, EveryColourTypeDepthAndFilter) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        ui::BgraImage img;
        // Stops the test on failure, since the size and pixels checked next would mean nothing.
        ASSERT_EQ(ui::DecodePNG(c.enc.png(), &img), ui::PngDecode::Ok);
        EXPECT_EQ(img.width, c.enc.w);
        EXPECT_EQ(img.height, c.enc.h);
        EXPECT_EQ(img.pixels, premultiplied(c.want));
    }
}

TEST(DecodePNG, BrokenFilesAndFormsLeftToAnotherDecoder) {
    // An opaque 2 by 2 image; most of the bad files below are copies of it with one change.
    Encoded good;
    good.w = 2;
    good.h = 2;
    good.type = 6;
    good.rows = pack({{1, 2, 3, 255, 4, 5, 6, 255}, {7, 8, 9, 255, 10, 11, 12, 255}}, 8);
    const std::string png = good.png();
    ui::BgraImage img;
    // Shows that the unchanged file decodes, so a failure further down comes from the change made
    // there.
    ASSERT_EQ(ui::DecodePNG(png, &img), ui::PngDecode::Ok);

    std::string badCrc = png;
    // Skips the signature (8), the chunk's length and type (8) and its data (13) to reach the
    // third CRC byte.
    badCrc[8 + 8 + 13 + 2] ^= 0x01;  // IHDR's CRC
    Encoded fewerRows = good;
    // The header still says two rows, so 18 bytes are due (a filter byte and 8 of pixels per row)
    // and only 9 arrive.
    fewerRows.rows.pop_back();  // IDAT inflates to one row of two
    Encoded badIndex;
    badIndex.w = 2;
    badIndex.h = 1;
    badIndex.type = 3;
    badIndex.plte = std::string("\x01\x02\x03", 3);
    badIndex.rows = pack({{0, 1}}, 8);  // index 1 of a one-entry palette
    Encoded interlaced = good;
    interlaced.w = interlaced.h = 1;
    // A single pixel has the same data interlaced or not, so only the header's flag can lead to
    // Unsupported here.
    interlaced.interlace = 1;
    interlaced.rows = pack({{1, 2, 3, 255}}, 8);
    Encoded badDepth = good;
    badDepth.depth = 4;  // RGBA at 4 bits does not exist
    // A filter type past Paeth: the row's first byte rewritten before compression.
    std::string raw = std::string("\x05", 1) + good.rows[0] + std::string("\x00", 1) + good.rows[1];
    // Compressed by hand because png() derives the filter byte and the prediction from the same
    // number and has no rule for type 5.
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::string z(len, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    z.resize(len);
    std::string badFilter = "\x89PNG\r\n\x1a\n";
    // The 13 header bytes of the good file, found after the signature and the chunk's length and
    // type.
    PutPNGChunk(badFilter, "IHDR", png.substr(16, 13));
    PutPNGChunk(badFilter, "IDAT", z);
    PutPNGChunk(badFilter, "IEND", "");

    // The end chunk is 12 bytes: length, type and CRC, with no data. Dropping 12 leaves the pixels
    // whole but the file still counts as broken; dropping 20 also cuts 8 bytes off the last IDAT.
    struct Bad {
        const char* name;
        std::string file;
        ui::PngDecode want;
    } bad[] = {
        {"empty", "", ui::PngDecode::Broken},
        {"not a PNG", "GIF89a and more bytes than a signature", ui::PngDecode::Broken},
        {"truncated", png.substr(0, png.size() - 20), ui::PngDecode::Broken},
        {"no end", png.substr(0, png.size() - 12), ui::PngDecode::Broken},
        {"bad CRC", badCrc, ui::PngDecode::Broken},
        {"too few rows", fewerRows.png(), ui::PngDecode::Broken},
        {"palette index out of range", badIndex.png(), ui::PngDecode::Broken},
        {"bad depth for the colour type", badDepth.png(), ui::PngDecode::Broken},
        {"unknown filter", badFilter, ui::PngDecode::Broken},
        {"interlaced", interlaced.png(), ui::PngDecode::Unsupported},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        ui::BgraImage out;
        EXPECT_EQ(ui::DecodePNG(b.file, &out), b.want);
    }
}

// Appends in the image's own byte order and leaves width and height to the caller, who must add
// exactly width * height pixels, row by row from the top.
void pushPixel(ui::BgraImage& img, int b, int g, int r, int a) {
    for (int c : {b, g, r, a})
        img.pixels.push_back(static_cast<uint8_t>(c));
}

TEST(ScaleDown, EachPixelIsTheAverageOfTheAreaItCovers) {
    // 4x2 to 2x1: each output pixel averages a 2x2 block; 3x1 to 2x1: the middle pixel is split.
    ui::BgraImage src;
    src.width = 4;
    src.height = 2;
    // The left block averages (0 + 40 + 20 + 60) / 4 = 30, the right one (100 + 200 + 0 + 100) / 4
    // = 100.
    for (int v : {0, 40, 100, 200, 20, 60, 0, 100})
        pushPixel(src, v, v, v, 255);
    ui::BgraImage out = ui::ScaleDown(src, 2, 1);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{30, 30, 30, 255, 100, 100, 100, 255}));

    ui::BgraImage three;
    three.width = 3;
    three.height = 1;
    // Blue equals alpha because premultiplied colour can't exceed it; both are averaged with the
    // same weights.
    for (int v : {0, 90, 180})
        pushPixel(three, v, 0, 0, v);
    out = ui::ScaleDown(three, 2, 1);
    // (0 * 1 + 90 * 0.5) / 1.5 = 30, (90 * 0.5 + 180) / 1.5 = 150.
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{30, 0, 0, 30, 150, 0, 0, 150}));

    // Never enlarged; a side asked larger keeps its size.
    EXPECT_EQ(ui::ScaleDown(three, 5, 5).pixels, three.pixels);
    // The sides are limited separately: the width shrinks to 2 while the height stays at 2 instead
    // of growing to 7.
    out = ui::ScaleDown(src, 2, 7);
    EXPECT_EQ(out.width, 2u);
    EXPECT_EQ(out.height, 2u);
}

TEST(FitWithin, LargestEdgeWithTheAspectKept) {
    // The longer side comes down to the edge and the other follows: 300 by 100 in 96 gives 100 *
    // 96 / 300 = 32. An edge of 0 sets no limit, a smaller image keeps its size, and a side never
    // drops to 0: 1000 by 1 in 10 stays 1 high.
    struct Case {
        uint32_t w, h;
        int edge;
        uint32_t wantW, wantH;
    } cases[] = {
        {500, 500, 96, 96, 96}, {300, 100, 96, 96, 32}, {100, 300, 96, 32, 96},
        {40, 20, 96, 40, 20},   {300, 100, 0, 300, 100}, {1000, 1, 10, 10, 1},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        ui::FitWithin(c.w, c.h, c.edge, &w, &h);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " in " << c.edge;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " in " << c.edge;
    }
}

}  // namespace

#include "ui/png.h"

#include <windows.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/files.h"
#include "engine/paths.h"
#include "support/profile.h"
#include "ui/texts.h"

namespace {

void putBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putChunk(std::string& out, const char* type, const std::string& data) {
    putBE32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putBE32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A solid RGBA image as a PNG file.
std::string solidPNG(uint32_t w, uint32_t h, unsigned char r, unsigned char g, unsigned char b) {
    std::string rows;
    for (uint32_t y = 0; y < h; ++y) {
        rows.push_back(0);  // filter: none
        for (uint32_t x = 0; x < w; ++x)
            rows += std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), '\xFF'};
    }
    uLongf packedSize = compressBound(rows.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             rows.size());
    packed.resize(packedSize);
    std::string ihdr;
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    ihdr += std::string{8, 6, 0, 0, 0};  // 8-bit RGBA
    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", "");
    return png;
}

// The decoded size is the image's own unless a side exceeds the largest edge asked for; then
// it is scaled down with its aspect kept. Pixels keep the image's colour either way.
TEST(LoadPNG, ScalesDownToTheLargestEdgeKeepingTheAspect) {
    testsupport::TempDir dir;
    struct Case {
        uint32_t w, h;
        int maxEdge;
        LONG wantW, wantH;
    } cases[] = {
        {300, 100, 96, 96, 32},  {100, 300, 96, 32, 96}, {500, 500, 144, 144, 144},
        {40, 20, 96, 40, 20},    // never enlarged
        {300, 100, 0, 300, 100},  // no limit
    };
    for (const auto& c : cases) {
        std::string path = engine::JoinPath({dir.path(), "img.png"});
        ASSERT_FALSE(engine::WriteWholeFile(path, solidPNG(c.w, c.h, 0x20, 0x80, 0xE0)));
        auto r = ui::loadPNG(path, c.maxEdge);
        ASSERT_TRUE(r.ok()) << r.error.message();
        DIBSECTION ds{};
        ASSERT_EQ(GetObjectW(r.value.get(), sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
        EXPECT_EQ(ds.dsBm.bmWidth, c.wantW) << c.w << "x" << c.h << " at " << c.maxEdge;
        EXPECT_EQ(ds.dsBm.bmHeight, c.wantH) << c.w << "x" << c.h << " at " << c.maxEdge;
        ASSERT_EQ(ds.dsBm.bmBitsPixel, 32);
        // Premultiplied BGRA, opaque: the middle pixel is the image's colour.
        const auto* px = static_cast<const unsigned char*>(ds.dsBm.bmBits) +
                         (c.wantH / 2) * ds.dsBm.bmWidthBytes + (c.wantW / 2) * 4;
        EXPECT_EQ(px[0], 0xE0);
        EXPECT_EQ(px[1], 0x80);
        EXPECT_EQ(px[2], 0x20);
        EXPECT_EQ(px[3], 0xFF);
    }
}

TEST(LoadPNG, MissingOrBrokenFilesFail) {
    testsupport::TempDir dir;
    auto empty = ui::loadPNG("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error.message(), ui::texts::kFileDoesNotExist);
    EXPECT_FALSE(ui::loadPNG(engine::JoinPath({dir.path(), "none.png"})).ok());
    std::string broken = engine::JoinPath({dir.path(), "broken.png"});
    ASSERT_FALSE(engine::WriteWholeFile(broken, solidPNG(50, 50, 1, 2, 3).substr(0, 40)));
    EXPECT_FALSE(ui::loadPNG(broken, 96).ok());
}

}  // namespace

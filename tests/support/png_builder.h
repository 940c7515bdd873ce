#pragma once
// PNG files built byte by byte for the image tests: big-endian numbers, chunks with their CRC,
// and a solid RGBA image. Header only: the tests that use it link zlib themselves.

#include <zlib.h>

#include <cstdint>
#include <string>

namespace testsupport {

inline void PutBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Length, type, data and the CRC of type and data.
inline void PutPNGChunk(std::string& out, const char* type, const std::string& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    PutBE32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A solid 8-bit RGBA image, unfiltered rows in one IDAT chunk.
inline std::string SolidPNG(uint32_t w, uint32_t h, unsigned char r, unsigned char g, unsigned char b) {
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
    PutBE32(ihdr, w);
    PutBE32(ihdr, h);
    ihdr += std::string{8, 6, 0, 0, 0};  // 8-bit RGBA
    std::string png = "\x89PNG\r\n\x1a\n";
    PutPNGChunk(png, "IHDR", ihdr);
    PutPNGChunk(png, "IDAT", packed);
    PutPNGChunk(png, "IEND", "");
    return png;
}

}  // namespace testsupport

#pragma once
// A PNG decoder of our own for the common forms (every colour type at 8 or 16 bits, grey and
// palette also at 1, 2 and 4, not interlaced), and an area-averaging scale-down. The window's
// logo comes through here: WIC (loading ole32 and windowscodecs, and COM's set-up) cost the
// first paint about 40 ms under Wine. Anything else is left to WIC (png.cpp).
//
// Pure functions over bytes, no Windows calls.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ui {

// Premultiplied BGRA, top-down rows without padding (what AlphaBlend draws).
struct BgraImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4
};

enum class PngDecode {
    Ok,
    Unsupported,  // a valid PNG of a form this decoder leaves to another (interlaced)
    Broken,       // not a PNG, truncated, a bad CRC, data that does not inflate to the rows
};

// Every chunk's CRC is checked; ancillary chunks other than tRNS are skipped. Images over
// 16384 pixels on a side are refused as broken.
PngDecode DecodePNG(std::string_view file, BgraImage* out);

// The largest size within maxEdge on both sides with the aspect kept, never larger than the
// image; maxEdge <= 0 keeps the size.
void FitWithin(uint32_t w, uint32_t h, int maxEdge, uint32_t* outW, uint32_t* outH);
// Each output pixel the average of the source area it covers (as WIC's Fant mode does).
// Shrinks only: a side asked larger than the source's keeps the source's.
BgraImage ScaleDown(const BgraImage& src, uint32_t w, uint32_t h);

}  // namespace ui

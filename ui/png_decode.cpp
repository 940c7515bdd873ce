/*
 * Decodes PNG bytes into premultiplied BGRA and shrinks such images by area averaging. DecodePNG
 * first walks the chunks, gathering header, palette, transparency and compressed data, then
 * inflates the joined data, undoes the row filters and converts the samples to pixels. FitWithin
 * picks a target size and ScaleDown produces it in two passes, across and then down, with weights
 * worked out by taps. The functions share no mutable state; what one needs from another passes
 * through arguments and results.
 */
#include "ui/png_decode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ui {
namespace {

// Keeps the buffer sizes within 32 bits: the largest raw buffer, for 16-bit RGBA, is (131072 + 1)
// * 16384 = 2147500032 bytes, which still fits a 32-bit uLongf.
constexpr uint32_t kMaxSide = 16384;
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Built byte by byte, so neither the host's byte order nor alignment matters. The caller must know
// that four bytes are there.
uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Picks whichever of left, above and upper-left lies nearest to a + b - c. With 10, 20 and 12 the
// estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then b, as the
// encoder resolved them the same way.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Reverses the row filters in place; rows are stride + 1 bytes, the filter byte first. One loop
// per filter: a switch per byte cost the logo (500 by 500) several milliseconds more.
bool unfilter(std::vector<uint8_t>& data, uint32_t height, size_t stride, size_t bpp) {
    // Stands in for the row above the first one, so the loops need no special case for y == 0.
    std::vector<uint8_t> zeros(stride, 0);
    const uint8_t* prev = zeros.data();
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = data.data() + y * (stride + 1);
        uint8_t* cur = row + 1;
        switch (row[0]) {
        case 0:
            break;
        case 1:
            // The first pixel has no left neighbour and stays as stored, so the loop starts one
            // pixel in.
            for (size_t i = bpp; i < stride; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + cur[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < stride; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
            break;
        case 3:
            for (size_t i = 0; i < bpp && i < stride; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + prev[i] / 2);
            // The sum is taken as int, so 200 and 100 average to 150 instead of wrapping at 256
            // first.
            for (size_t i = bpp; i < stride; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + (cur[i - bpp] + prev[i]) / 2);
            break;
        case 4:
            // With left and upper-left both 0 the predictor always comes out as the byte above, so
            // the first pixel needs no paeth call.
            for (size_t i = 0; i < bpp && i < stride; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
            for (size_t i = bpp; i < stride; ++i)
                cur[i] = static_cast<uint8_t>(cur[i] + paeth(cur[i - bpp], prev[i], prev[i - bpp]));
            break;
        default:
            return false;
        }
        // Later rows predict from reversed bytes, not stored ones, so rows must be processed from
        // the top down.
        prev = cur;
    }
    return true;
}

// Adding 127 rounds to nearest: 101 at alpha 128 is 50.7 and gives 51. Alpha 255 returns c
// unchanged, and the result never exceeds the alpha.
uint8_t premultiply(int c, int a) { return static_cast<uint8_t>((c * a + 127) / 255); }

}  // namespace

// Read out only after Ok. It is left alone until the data has been inflated and unfiltered, but a
// palette index out of range is found later, when some pixels are already written.
PngDecode DecodePNG(std::string_view file, BgraImage* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t n = file.size();
    if (n < 8 || memcmp(p, kSignature, 8) != 0)
        return PngDecode::Broken;
    uint32_t w = 0, h = 0;
    int depth = 0, type = -1, interlace = 0;
    std::vector<uint8_t> palette;  // RGBA entries
    uint8_t trnsGrey[2] = {};
    uint8_t trnsRgb[6] = {};
    bool haveTrnsKey = false;
    // The IDAT bodies are pieces of one zlib stream that may be cut anywhere, so they are joined
    // before inflating.
    std::string zdata;
    bool sawHeader = false, sawEnd = false;
    for (size_t pos = 8; pos < n && !sawEnd;) {
        // Length, type and CRC take 4 bytes each, so 12 is the size of an empty chunk. This check
        // also keeps the subtraction below from wrapping.
        if (n - pos < 12)
            return PngDecode::Broken;
        const uint32_t len = be32(p + pos);
        if (len > n - pos - 12)
            return PngDecode::Broken;
        const unsigned char* type4 = p + pos + 4;
        const unsigned char* body = p + pos + 8;
        // The CRC covers the type and the body but not the length field, hence len + 4 from type4.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, type4, len + 4));
        if (crc != be32(body + len))
            return PngDecode::Broken;
        const std::string_view t(reinterpret_cast<const char*>(type4), 4);
        if (!sawHeader && t != "IHDR")
            return PngDecode::Broken;
        if (t == "IHDR") {
            if (len != 13 || sawHeader)
                return PngDecode::Broken;
            sawHeader = true;
            w = be32(body);
            h = be32(body + 4);
            depth = body[8];
            type = body[9];
            interlace = body[12];
            // An interlace value of 1 passes here as valid, so the rest of the file is still
            // checked before it is reported as Unsupported.
            if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || body[10] != 0 || body[11] != 0 || interlace > 1)
                return PngDecode::Broken;
            const bool ok = (type == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                            (type == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                            ((type == 2 || type == 4 || type == 6) && (depth == 8 || depth == 16));
            if (!ok)
                return PngDecode::Broken;
        } else if (t == "PLTE") {
            if (len % 3 != 0 || len / 3 > 256)
                return PngDecode::Broken;
            palette.clear();
            for (uint32_t i = 0; i < len / 3; ++i)
                palette.insert(palette.end(), {body[3 * i], body[3 * i + 1], body[3 * i + 2], 255});
        } else if (t == "tRNS") {
            if (type == 3) {
                // A list shorter than the palette leaves the remaining entries at the 255 set by
                // PLTE, and surplus values are ignored. The palette has to be loaded already for
                // this to have an effect.
                for (uint32_t i = 0; i < len && i < palette.size() / 4; ++i)
                    palette[4 * i + 3] = body[i];
            } else if (type == 0 && len == 2) {
                // Kept as the file's two big-endian bytes, so a 16-bit sample can be compared to
                // it byte for byte.
                memcpy(trnsGrey, body, 2);
                haveTrnsKey = true;
            } else if (type == 2 && len == 6) {
                memcpy(trnsRgb, body, 6);
                haveTrnsKey = true;
            }
        } else if (t == "IDAT") {
            zdata.append(reinterpret_cast<const char*>(body), len);
        } else if (t == "IEND") {
            sawEnd = true;
        } else if (!(type4[0] & 0x20)) {
            return PngDecode::Unsupported;  // a critical chunk we do not know
        }
        pos += 12 + size_t{len};
    }
    // A file that ends without IEND counts as truncated, even if its image data happens to be
    // complete.
    if (!sawHeader || !sawEnd || zdata.empty() || (type == 3 && palette.empty()))
        return PngDecode::Broken;
    if (interlace)
        return PngDecode::Unsupported;

    const int channels = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
    const size_t bitsPerPixel = static_cast<size_t>(channels) * static_cast<size_t>(depth);
    // Rounds up to whole bytes, since each row starts on a byte boundary: 10 pixels at 1 bit take
    // 2 bytes.
    const size_t stride = (static_cast<size_t>(w) * bitsPerPixel + 7) / 8;
    // The distance in bytes to the left neighbour that the filters use. It is at least 1, so for
    // packed samples the neighbour is the previous byte, not the previous pixel.
    const size_t bpp = std::max<size_t>(1, bitsPerPixel / 8);
    std::vector<uint8_t> raw((stride + 1) * h);
    uLongf rawLen = static_cast<uLongf>(raw.size());
    // rawLen goes in as the room available and comes out as the bytes written. Data that would
    // inflate past the buffer fails in zlib, and data that falls short is caught by the length
    // comparison.
    if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(zdata.data()), static_cast<uLong>(zdata.size())) !=
            Z_OK ||
        rawLen != raw.size())
        return PngDecode::Broken;
    if (!unfilter(raw, h, stride, bpp))
        return PngDecode::Broken;

    out->width = w;
    out->height = h;
    out->pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    if (type == 6 && depth == 8) {
        // The usual form (the logo's): no per-pixel choices.
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src = raw.data() + y * (stride + 1) + 1;
            uint8_t* dst = out->pixels.data() + static_cast<size_t>(y) * w * 4;
            for (uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
                const int a = src[3];
                // The file stores RGBA and the output is BGRA, so red and blue change places.
                dst[0] = premultiply(src[2], a);
                dst[1] = premultiply(src[1], a);
                dst[2] = premultiply(src[0], a);
                dst[3] = static_cast<uint8_t>(a);
            }
        }
        return PngDecode::Ok;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = raw.data() + y * (stride + 1) + 1;
        uint8_t* dst = out->pixels.data() + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t r, g, b, a = 255;
            if (depth < 8) {
                // Packed samples start at the high bits. At depth 2, x = 5 begins at bit 10: byte
                // 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
                const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(depth);
                const int v = (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & ((1 << depth) - 1);
                if (type == 3) {
                    if (static_cast<size_t>(v) >= palette.size() / 4)
                        return PngDecode::Broken;
                    r = palette[4 * v];
                    g = palette[4 * v + 1];
                    b = palette[4 * v + 2];
                    a = palette[4 * v + 3];
                } else {
                    // Stretches the sample to the full range: at depth 2 the values 0 to 3 become
                    // 0, 85, 170 and 255. The transparent key is compared with the unstretched v.
                    r = g = b = static_cast<uint8_t>(v * 255 / ((1 << depth) - 1));
                    if (haveTrnsKey && v == ((trnsGrey[0] << 8) | trnsGrey[1]))
                        a = 0;
                }
            } else {
                // Samples at 16 bits keep their high byte; a transparent key compares all of them.
                const uint8_t* s = row + static_cast<size_t>(x) * bpp;
                auto sample = [&](int i) { return s[static_cast<size_t>(i) * sampleBytes]; };
                switch (type) {
                case 0:
                    r = g = b = sample(0);
                    // At 8 bits the key's value sits in the low, second byte of its two-byte
                    // field, so the comparison starts at trnsGrey + 1.
                    if (haveTrnsKey && memcmp(s, depth == 16 ? trnsGrey : trnsGrey + 1, sampleBytes) == 0)
                        a = 0;
                    break;
                case 3: {
                    const size_t v = s[0];
                    if (v >= palette.size() / 4)
                        return PngDecode::Broken;
                    r = palette[4 * v];
                    g = palette[4 * v + 1];
                    b = palette[4 * v + 2];
                    a = palette[4 * v + 3];
                    break;
                }
                case 2:
                    r = sample(0);
                    g = sample(1);
                    b = sample(2);
                    if (haveTrnsKey) {
                        bool key = true;
                        for (int i = 0; i < 3; ++i)
                            key = key && (depth == 16 ? memcmp(s + 2 * i, trnsRgb + 2 * i, 2) == 0
                                                      : s[i] == trnsRgb[2 * i + 1]);
                        if (key)
                            a = 0;
                    }
                    break;
                case 4:
                    r = g = b = sample(0);
                    a = sample(1);
                    break;
                default:
                    // Only 16-bit RGBA gets here, because the 8-bit form has returned above.
                    r = sample(0);
                    g = sample(1);
                    b = sample(2);
                    a = sample(3);
                    break;
                }
            }
            // A pixel made transparent by a key has a == 0, so its colour bytes become 0 too, as
            // premultiplied data requires.
            dst[4 * x + 0] = premultiply(b, a);
            dst[4 * x + 1] = premultiply(g, a);
            dst[4 * x + 2] = premultiply(r, a);
            dst[4 * x + 3] = a;
        }
    }
    return PngDecode::Ok;
}

// The longer side lands exactly on maxEdge and the other is rounded down, but not below 1: 500 by
// 250 with maxEdge 96 gives 96 by 48. A square gets maxEdge on both sides.
void FitWithin(uint32_t w, uint32_t h, int maxEdge, uint32_t* outW, uint32_t* outH) {
    const uint32_t edge = maxEdge > 0 ? static_cast<uint32_t>(maxEdge) : 0;
    if (!edge || (w <= edge && h <= edge)) {
        *outW = w;
        *outH = h;
        return;
    }
    *outW = w >= h ? edge : std::max(1u, w * edge / h);
    *outH = h >= w ? edge : std::max(1u, h * edge / w);
}

namespace {

// Which source samples an output sample covers along one axis, and by how much (16.16 fixed
// point, the weights of one output summing to 65536).
struct Tap {
    uint32_t first;
    // weights[k] belongs to source sample first + k.
    std::vector<uint32_t> weights;
};

// Needs 1 <= to <= from, which ScaleDown ensures. For 5 to 2 the scale is 2.5, so output 0 covers
// samples 0 and 1 fully and half of sample 2. The weights 26214, 26214 and 13107 sum to 65535, and
// the missing 1 goes to the first.
std::vector<Tap> taps(uint32_t from, uint32_t to) {
    std::vector<Tap> out(to);
    const double scale = static_cast<double>(from) / to;
    for (uint32_t o = 0; o < to; ++o) {
        const double start = o * scale, end = (o + 1) * scale;
        Tap& t = out[o];
        t.first = static_cast<uint32_t>(start);
        uint32_t given = 0;
        // The i < from test matters when end, a rounded double, comes out slightly past the last
        // sample.
        for (uint32_t i = t.first; i < from && i < end; ++i) {
            const double cover = std::min<double>(i + 1, end) - std::max<double>(i, start);
            const uint32_t wgt = static_cast<uint32_t>(cover / scale * 65536.0 + 0.5);
            t.weights.push_back(wgt);
            given += wgt;
        }
        // Rounding leftovers go to the largest share, so a solid area stays exactly solid.
        auto big = std::max_element(t.weights.begin(), t.weights.end());
        *big = *big + 65536 - given;
    }
    return out;
}

}  // namespace

BgraImage ScaleDown(const BgraImage& src, uint32_t w, uint32_t h) {
    w = std::min(w, src.width);
    h = std::min(h, src.height);
    if (w == 0 || h == 0 || (w == src.width && h == src.height))
        return src;
    const std::vector<Tap> across = taps(src.width, w), down = taps(src.height, h);
    // Rows first (each source row to w pixels), then the rows are mixed; sums stay in 16.16.
    std::vector<uint32_t> rows(static_cast<size_t>(w) * src.height * 4);
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.pixels.data() + static_cast<size_t>(y) * src.width * 4;
        uint32_t* row = rows.data() + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            const Tap& t = across[x];
            // 32 bits are enough here: the weights sum to 65536, so a channel reaches at most 255
            // * 65536 = 16711680.
            uint32_t acc[4] = {0, 0, 0, 0};
            const uint8_t* p = in + static_cast<size_t>(t.first) * 4;
            for (uint32_t wgt : t.weights) {
                // Alpha is averaged like the colours. This works because they are premultiplied: a
                // fully transparent pixel adds no colour to its neighbours.
                for (int c = 0; c < 4; ++c)
                    acc[c] += p[c] * wgt;
                p += 4;
            }
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = acc[c];
        }
    }
    BgraImage out;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(w) * h * 4);
    // The second weighting brings the scale to 2^32, so a sum can reach 255 * 2^32 and needs 64
    // bits. The buffer holds one output row and is cleared for each.
    std::vector<uint64_t> acc(static_cast<size_t>(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        const Tap& t = down[y];
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const uint32_t* row = rows.data() + static_cast<size_t>(t.first + k) * w * 4;
            for (size_t i = 0; i < acc.size(); ++i)
                acc[i] += uint64_t{row[i]} * t.weights[k];
        }
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * w * 4;
        // Adding 2^31, half a unit at this scale, rounds to nearest before the shift drops the 32
        // fraction bits. A solid 200 sums to exactly 200 * 2^32 and comes out as 200.
        for (size_t i = 0; i < acc.size(); ++i)
            dst[i] = static_cast<uint8_t>(std::min<uint64_t>(255, (acc[i] + (uint64_t{1} << 31)) >> 32));
    }
    return out;
}

}  // namespace ui

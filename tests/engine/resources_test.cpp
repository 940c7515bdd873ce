// The byte resources compiled into the image (this test program carries the same embedded.rc
// as the launcher), read back in place.

#include "engine/resources.h"

#include <windows.h>
#include <bcrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/files.h"
#include "engine/paths.h"
#include "support/profile.h"

namespace {

// Starts from the folder of the test binary, so the result does not depend on the working
// directory.
std::string sourcePath(const std::string& rel) {
    return platform::JoinPath({testsupport::TestBinDir(), TAVIK_SOURCE_FROM_BIN, rel});
}

// The && chain stops at the first call that does not return 0 (success), and the handles obtained
// by then are still released below. The text returned on failure can never equal a 64-digit
// digest, so a comparison fails visibly.
std::string sha256Hex(std::span<const uint8_t> data) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    // The hash object goes before the provider it was created from.
    if (hash)
        BCryptDestroyHash(hash);
    if (alg)
        BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok)
        return "hash failed";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first: the byte 0xb6 becomes "b6".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Little-endian, as ICO and ZIP store their numbers: the bytes 10 00 (hex) read as 16. None of
// these readers checks bounds, so the caller must know that the bytes exist.
uint16_t u16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
uint32_t u32(std::span<const uint8_t> d, size_t at) { return u16(d, at) | static_cast<uint32_t>(u16(d, at + 2)) << 16; }
// Big-endian, the order PNG uses.
uint32_t be32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
}
// More than 24 bytes also guarantees that the width at 16 and the height at 20 can be read.
bool isPNG(std::span<const uint8_t> d) { return d.size() > 24 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

struct ResourceCase {
    const char* name;
    std::span<const uint8_t> (*read)();
    const char* sourceFile;
};

// Wraps the lookup by name in a function without arguments, the form ResourceCase::read calls for.
std::span<const uint8_t> logo() { return engine::UIAssetResource("uiassets/logo.png"); }

// Each embedded file is the build input byte for byte, read in place rather than copied.
TEST(Resources, EmbeddedFilesAreTheBuildInputs) {
    const ResourceCase cases[] = {
        {"regular font", engine::FontRegularResource, "engine/Vazirmatn-Regular.ttf"},
        {"bold font", engine::FontBoldResource, "engine/Vazirmatn-Bold.ttf"},
        {"icon file", engine::IconFileResource, "engine/icon.ico"},
        {"logo", logo, "engine/uiassets/logo.png"},
    };
    HMODULE self = GetModuleHandleW(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.read();
        auto file = platform::ReadWholeFile(sourcePath(c.sourceFile));
        ASSERT_TRUE(file.ok()) << file.error.message();
        ASSERT_EQ(bytes.size(), file.value.size());
        EXPECT_EQ(std::memcmp(bytes.data(), file.value.data(), bytes.size()), 0);
        // The view points into the mapped image, not into a copy.
        MEMORY_BASIC_INFORMATION mbi = {};
        // For an address inside a loaded module, AllocationBase is the module's base address,
        // which is also the value of its handle. A copy on the heap would report another base.
        ASSERT_NE(VirtualQuery(bytes.data(), &mbi, sizeof mbi), 0u);
        EXPECT_EQ(mbi.AllocationBase, static_cast<void*>(self));
        EXPECT_EQ(c.read().data(), bytes.data());
    }
}

// The fonts are the files published in the npm package vazirmatn@33.0.3 (fonts/ttf/).
TEST(Resources, FontsAreThePublishedVazirmatnFiles) {
    EXPECT_EQ(engine::FontRegularResource().size(), 122752u);
    EXPECT_EQ(sha256Hex(engine::FontRegularResource()),
              "b69fd4c680b8f3f225feabcc655a2c585d97627b8f5f5c0f9985e894069f3a56");
    EXPECT_EQ(engine::FontBoldResource().size(), 123036u);
    EXPECT_EQ(sha256Hex(engine::FontBoldResource()), "f635fdbea28f265de395ba83b4b1570dcf2f58d13c65469e61903b1c2d2ae723");
}

TEST(Resources, IconFileHoldsFourPngImagesOf16To256Pixels) {
    auto ico = engine::IconFileResource();
    // A 6-byte header and four 16-byte directory entries, 70 bytes in all, must be there before
    // the loop reads them.
    ASSERT_GE(ico.size(), 6u + 4 * 16);
    EXPECT_EQ(u16(ico, 0), 0);
    EXPECT_EQ(u16(ico, 2), 1);  // icon, not cursor
    ASSERT_EQ(u16(ico, 4), 4);
    const uint32_t sizes[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(sizes[i]);
        size_t e = 6 + 16 * i;
        // The entry stores the width in one byte, so 256 does not fit and is written as 0.
        EXPECT_EQ(ico[e] == 0 ? 256u : ico[e], sizes[i]);
        EXPECT_EQ(u16(ico, e + 6), 32);  // bits per pixel
        uint32_t len = u32(ico, e + 8), off = u32(ico, e + 12);
        // Adds as size_t so that on a 64-bit build two large 32-bit values cannot wrap round, and
        // comes before subspan, which does not check its range.
        ASSERT_LE(static_cast<size_t>(off) + len, ico.size());
        auto image = ico.subspan(off, len);
        ASSERT_TRUE(isPNG(image));
        // The 8-byte signature, 4-byte chunk length and 4-byte chunk type put the width at offset
        // 16.
        EXPECT_EQ(be32(image, 16), sizes[i]);  // IHDR width
        EXPECT_EQ(be32(image, 20), sizes[i]);  // IHDR height
        EXPECT_EQ(image[25], 6);               // RGBA
    }
}

TEST(Resources, UIAssetTreeHoldsOnlyTheLogo) {
    auto png = logo();
    ASSERT_TRUE(isPNG(png));
    EXPECT_EQ(be32(png, 16), 500u);
    EXPECT_EQ(be32(png, 20), 500u);
    // The lookup needs the exact name: a missing folder, another letter case, the folder itself or
    // a trailing slash each give an empty view.
    for (const char* other : {"logo.png", "uiassets/", "uiassets/Logo.png", "uiassets/icon.ico", "uiassets/logo.png/"})
        EXPECT_TRUE(engine::UIAssetResource(other).empty()) << other;
}

// The default build embeds the demo engine archive; a maker's archive must have the same shape.
TEST(Resources, EngineArchiveIsADeflateZipOfTheApplicationTree) {
    auto zip = engine::EngineArchiveResource();
    ASSERT_GE(zip.size(), 1000000u);
    // End of central directory: the last "PK\5\6" record (no archive comment expected, but search).
    size_t eocd = std::string::npos;
    // Searches backwards from size - 22, as the record is at least 22 bytes long: i starts one
    // higher because the condition decrements it before use. The search ends 65557 bytes from the
    // end, which is 22 plus the longest possible comment of 65535.
    for (size_t i = zip.size() - 22 + 1; i-- > 0 && i + 65557 >= zip.size();) {
        if (u32(zip, i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    ASSERT_NE(eocd, std::string::npos);
    // Offset 10 of the record holds the total number of entries, offset 16 the start of the
    // central directory.
    uint16_t count = u16(zip, eocd + 10);
    size_t at = u32(zip, eocd + 16);
    std::map<std::string, uint16_t> methods;
    for (uint16_t i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a directory entry; it must lie inside the archive before
        // its fields are read.
        ASSERT_LE(at + 46, zip.size());
        ASSERT_EQ(u32(zip, at), 0x02014b50u);
        uint16_t nameLen = u16(zip, at + 28), extraLen = u16(zip, at + 30), commentLen = u16(zip, at + 32);
        std::string name(reinterpret_cast<const char*>(zip.data() + at + 46), nameLen);
        methods[name] = u16(zip, at + 10);
        // The name, extra field and comment follow the fixed part, so their lengths lead to the
        // next entry.
        at += 46 + nameLen + extraLen + commentLen;
    }
    for (const char* required : {"TavikDesk.exe", "flutter_windows.dll", "librustdesk.dll", "data/app.so"})
        EXPECT_TRUE(methods.count(required)) << required;
    for (const auto& [name, method] : methods) {
        // Names ending in a slash are folders, which have no data to compress.
        if (!name.empty() && name.back() != '/') {
            EXPECT_EQ(method, 8) << name << " is not deflate-compressed";
        }
    }
}

}  // namespace

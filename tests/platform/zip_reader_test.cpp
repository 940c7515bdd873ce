/*
 * Feeds archives to platform::ZipReader, both fixtures written by real archivers and small ones
 * built in memory by testzip::Make, some then damaged byte by byte. A test opens the bytes, takes
 * the entries from the directory and pulls their data through readEntry, which gathers the pieces
 * the reader hands out. Damage to the directory structure must already fail in Open, while a fault
 * of a single entry must surface only when that entry is read. The byte strings stay in local
 * variables for as long as the reader is used.
 */
#include "platform/zip_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/files.h"
#include "engine/paths.h"
#include "fixtures/zip/test_zip.h"
#include "support/profile.h"

namespace {

std::string fixturePath(const std::string& name) {
    return platform::JoinPath({testsupport::TestBinDir(), TAVIK_ZIP_FIXTURE_DIR, name});
}

// A failed read is recorded with EXPECT and not ASSERT, because the fatal macros return without a
// value and so work only in void functions.
std::string readFixture(const std::string& name) {
    auto r = platform::ReadWholeFile(fixturePath(name));
    EXPECT_TRUE(r.ok()) << name << ": " << r.error.message();
    return r.value;
}

// Every file of the fixture tree, by its name in the archive.
const std::map<std::string, std::string>& treeFiles() {
    // Built on the first call and kept for the rest of the run, so the tree is read from disk
    // once.
    static const auto files = [] {
        std::map<std::string, std::string> m;
        for (const char* name : {"TavikDesk.exe", "flutter_windows.dll", "data/app.so", "data/empty.txt",
                                 "data/flutter_assets/fonts/a.txt", "store.raw", "نام.txt"})
            m[name] = readFixture("tree/" + std::string(name));
        return m;
    }();
    return files;
}

// The data gathered so far is kept even when the read fails, which lets a test check how much was
// delivered before the error.
struct ReadResult {
    std::string data;
    size_t biggestPiece = 0;
    base::Error error;
};

ReadResult readEntry(const platform::ZipReader& zip, const platform::ZipEntry& e) {
    ReadResult r;
    // The callback accepts each piece with NoError, so an error in the result comes from the
    // reader and not from the receiver.
    r.error = zip.Read(e, [&](std::span<const uint8_t> piece) {
        r.data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        r.biggestPiece = std::max(r.biggestPiece, piece.size());
        return base::NoError();
    });
    return r;
}

TEST(ZipReader, ReadsWhatEachArchiverWrites) {
    for (const char* fixture : {"infozip.zip", "sevenzip.zip", "cmake.zip", "stream.zip", "zip64.zip"}) {
        SCOPED_TRACE(fixture);
        std::string bytes = readFixture(fixture);
        auto zip = platform::ZipReader::Open(testzip::Bytes(bytes));
        ASSERT_TRUE(zip.ok()) << zip.error.message();
        std::map<std::string, std::string> got;
        bool anyDescriptor = false;
        for (const auto& e : zip.value.entries()) {
            // Bit 3 of the ZIP flags says that the CRC and sizes follow the data in a descriptor.
            // It is collected before directories are skipped, and checked below for stream.zip.
            anyDescriptor |= (e.flags & 0x08) != 0;
            if (e.isDir())
                continue;
            ReadResult r = readEntry(zip.value, e);
            ASSERT_FALSE(r.error) << e.name << ": " << r.error.message();
            // A large file must arrive in bounded pieces; without this check a reader that hands
            // over a whole entry at once would pass as well.
            EXPECT_LE(r.biggestPiece, platform::ZipReader::kChunk);
            got[e.name] = std::move(r.data);
        }
        EXPECT_EQ(got, treeFiles());
        // The fixtures really carry the features they stand for.
        if (std::string(fixture) == "stream.zip") {
            EXPECT_TRUE(anyDescriptor);
        }
        if (std::string(fixture) == "zip64.zip") {
            // These four bytes are the signature of the Zip64 end of central directory record.
            EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
        }
    }
}

TEST(ZipReader, TakesEverySizeAndOffsetFromZip64Fields) {
    std::string text(70000, 't');
    std::string zip = testzip::Make({{.name = "a.txt", .data = "alpha"}, {.name = "data/b.bin", .data = text}}, true);
    auto opened = platform::ZipReader::Open(testzip::Bytes(zip));
    ASSERT_TRUE(opened.ok()) << opened.error.message();
    ASSERT_EQ(opened.value.entries().size(), 2u);
    // An offset above zero shows that the value was really read: the first entry starts at 0,
    // which a reader that ignored the field could also report.
    EXPECT_GT(opened.value.entries()[1].localHeaderOffset, 0u);
    EXPECT_EQ(readEntry(opened.value, opened.value.entries()[0]).data, "alpha");
    ReadResult b = readEntry(opened.value, opened.value.entries()[1]);
    EXPECT_FALSE(b.error) << b.error.message();
    EXPECT_EQ(b.data, text);

    // A Zip64 extra field shorter than the saturated fields need.
    std::string shortExtra = zip;
    // Header ID 0x0001 and length 0x0018, both little-endian: 24 bytes, room for three 8-byte
    // values. Setting the length to 0x10 leaves 16 bytes, room for two, so one of the values has
    // nowhere to come from.
    size_t extra = shortExtra.find(std::string("\x01\x00\x18\x00", 4));
    ASSERT_NE(extra, std::string::npos);
    shortExtra[extra + 2] = 0x10;
    auto bad = platform::ZipReader::Open(testzip::Bytes(shortExtra));
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error.message().find("Zip64 extra field too short"), std::string::npos) << bad.error.message();
}

TEST(ZipReader, RefusesArchivesItCannotOpen) {
    std::string good = readFixture("infozip.zip");
    std::string badCdOffset = good;
    // The 22-byte end record closes with a 4-byte directory offset and a 2-byte comment length, so
    // without a comment the third byte from the end is the offset's highest. Flipping 0x40 there
    // moves the offset by 1 GiB.
    badCdOffset[badCdOffset.size() - 3] ^= 0x40;  // top byte of the end record's directory offset
    std::string badCdSig = good;
    // Searching from the end finds the last directory record, so the reader has to check the
    // signature beyond the first record to notice the change.
    size_t cd = good.rfind(std::string("PK\x01\x02", 4));
    badCdSig[cd + 1] = 'X';
    // Zip64 markers in the end record without the Zip64 locator in front of it.
    std::string noLocator = testzip::Make({{"a", "x"}});
    // Covers the four offset bytes and leaves the two bytes of comment length alone. An offset of
    // 0xFFFFFFFF means that the real one is in the Zip64 record.
    for (size_t i = noLocator.size() - 6; i < noLocator.size() - 2; ++i)
        noLocator[i] = '\xFF';
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "too short"},
        {"not a zip", std::string(5000, 'z'), "end of central directory not found"},
        {"tail cut off", good.substr(0, good.size() - 10), "end of central directory not found"},
        {"head cut off", good.substr(1000), "outside the archive"},
        {"central directory offset", badCdOffset, "outside the archive"},
        {"central directory signature", badCdSig, "is corrupt"},
        {"Zip64 without locator", noLocator, "locator missing"},
    };
    for (const auto& c : cases) {
        auto zip = platform::ZipReader::Open(testzip::Bytes(c.bytes));
        ASSERT_FALSE(zip.ok()) << c.what;
        EXPECT_NE(zip.error.message().find(c.message), std::string::npos) << c.what << ": " << zip.error.message();
    }
}

TEST(ZipReader, ChecksEveryEntryAgainstTheDirectory) {
    std::string text(100000, 'a');
    // Changes every seventh letter, 'a' at 0, 'h' at 7, 'o' at 14, 'v' at 21, 'c' at 28, so the
    // text is not one long run of the same byte.
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = char('a' + i % 26);
    std::string corrupt = testzip::Make({{"c", text}});
    // The fixed part of a local header takes 30 bytes and the name "c" one more, so this is byte
    // 40 of the entry's data.
    corrupt[30 + 1 + 40] ^= 0x55;  // inside the deflate data
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
        // The most bytes the receiver may have seen when the error comes. Zero means refusal
        // before any data; 1000 means never more than the declared size; the full length is
        // allowed where the fault may show only at the end, as with a CRC.
        size_t maxDelivered;
    } cases[] = {
        {"CRC-32 lie", testzip::Make({{.name = "c", .data = text, .crc = 1234}}), "CRC-32 mismatch", text.size()},
        {"size declared too big", testzip::Make({{.name = "c", .data = text, .size = 100001}}), "less data",
         text.size()},
        {"size declared too small", testzip::Make({{.name = "c", .data = text, .size = 1000}}), "more data", 1000},
        {"stored sizes differ", testzip::Make({{.name = "c", .data = text, .deflate = false, .size = 5}}),
         "differing sizes", 0},
        {"corrupt deflate data", corrupt, "", text.size()},
        {"encrypted", testzip::Make({{.name = "c", .data = text, .flags = 1}}), "encrypted", 0},
        {"AES", testzip::Make({{.name = "c", .data = text, .method = 99}}), "encrypted", 0},
        {"bzip2", testzip::Make({{.name = "c", .data = text, .method = 12}}), "method 12", 0},
    };
    for (const auto& c : cases) {
        auto zip = platform::ZipReader::Open(testzip::Bytes(c.bytes));
        ASSERT_TRUE(zip.ok()) << c.what << ": " << zip.error.message();
        ASSERT_EQ(zip.value.entries().size(), 1u);
        ReadResult r = readEntry(zip.value, zip.value.entries()[0]);
        ASSERT_TRUE(r.error) << c.what;
        EXPECT_NE(r.error.message().find(c.message), std::string::npos) << c.what << ": " << r.error.message();
        EXPECT_LE(r.data.size(), c.maxDelivered) << c.what;
    }
}

TEST(ZipReader, EntryDataMustLieInsideTheArchive) {
    std::string text(50000, 'q');
    std::string zip = testzip::Make({{"a", "first"}, {"b", text}});
    // Local header offset of "b" in the central directory, pointed past the directory start.
    size_t cd = zip.find(std::string("PK\x01\x02", 4));
    // Directory records follow the order of the entries, so the second signature belongs to "b";
    // starting 4 bytes on skips the first.
    size_t second = zip.find(std::string("PK\x01\x02", 4), cd + 4);
    std::string badOffset = zip;
    // In a directory record the local header offset is at byte 42 and the compressed size at byte
    // 20. Setting the third byte of either to 0x7F makes the value at least 0x7F0000, about 8.3
    // million, far past the end of this small archive.
    badOffset[second + 42 + 2] = '\x7F';
    // A compressed size that runs past the start of the central directory.
    std::string badSize = zip;
    badSize[second + 20 + 2] = '\x7F';
    for (const std::string* bytes : {&badOffset, &badSize}) {
        auto opened = platform::ZipReader::Open(testzip::Bytes(*bytes));
        ASSERT_TRUE(opened.ok()) << opened.error.message();
        // The undamaged first entry must stay readable: one bad record does not spoil the others.
        EXPECT_FALSE(readEntry(opened.value, opened.value.entries()[0]).error);
        ReadResult r = readEntry(opened.value, opened.value.entries()[1]);
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(r.data.empty());
    }
}

}  // namespace

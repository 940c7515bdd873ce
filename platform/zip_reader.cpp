/*
 * Reads a zip archive held in memory, trusting no offset or length before it is checked against
 * the bytes present. Open searches backwards for the end record, lets Zip64 values replace the
 * short ones and turns the central directory into entries. Read then takes one of these entries,
 * finds its data through the local header and passes the content to a sink in pieces, inflating
 * where needed. The reader refers to the caller's bytes, so they must outlive it. Size and CRC are
 * settled only after the last piece, so a sink must not treat its data as good until Read
 * succeeds.
 */
#include "platform/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodAes = 99;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;

// Zip numbers are little-endian and may sit at odd addresses, so they are put together byte by
// byte: 0x34 0x12 gives 0x1234.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

base::Error fail(const std::string& what) { return base::Error::Msg("zip: " + what); }
base::Error entryFail(const ZipEntry& e, const std::string& what) { return fail(e.name + ": " + what); }

// Fills the fields the fixed header saturated (0xFFFFFFFF) from the Zip64 extra field, in the
// order the format fixes: uncompressed size, compressed size, local header offset.
base::Error applyZip64(ZipEntry& e, const uint8_t* extra, size_t len, bool sizeSat, bool csizeSat, bool offsetSat) {
    size_t pos = 0;
    while (pos + 4 <= len) {
        uint16_t id = le16(extra + pos);
        uint16_t fieldLen = le16(extra + pos + 2);
        pos += 4;
        // Compared with what is left, after the 4-byte field header, so a wrong length can't carry
        // `pos` past the end.
        if (fieldLen > len - pos)
            return entryFail(e, "extra field runs past its end");
        if (id == kZip64ExtraId) {
            const uint8_t* f = extra + pos;
            size_t left = fieldLen;
            // Takes the next 8-byte value. Only saturated fields are present in the extra field,
            // so each position depends on those before it: if only the offset is saturated, it
            // comes first.
            auto take = [&](uint64_t& out) {
                if (left < 8)
                    return false;
                out = le64(f);
                f += 8;
                left -= 8;
                return true;
            };
            if ((sizeSat && !take(e.size)) || (csizeSat && !take(e.compressedSize)) ||
                (offsetSat && !take(e.localHeaderOffset)))
                return entryFail(e, "Zip64 extra field too short");
            return base::NoError();
        }
        pos += fieldLen;
    }
    // A saturated value is a placeholder, not a size or offset, so without its Zip64 value the
    // entry can't be used.
    if (sizeSat || csizeSat || offsetSat)
        return entryFail(e, "Zip64 extra field missing");
    return base::NoError();
}

// Owns an inflate stream for one entry.
class Inflater {
public:
    // Negative window bits select raw deflate, without the zlib header and checksum, which is how
    // zip stores it. Check ok() before using the stream.
    Inflater() { ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_)
            inflateEnd(&zs_);
    }
    // A copy would share zlib's internal state, and both destructors would release it.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& stream() { return zs_; }

private:
    z_stream zs_{};
    bool ok_ = false;
};

}  // namespace

base::Result<ZipReader> ZipReader::Open(std::span<const uint8_t> archive) {
    using R = base::Result<ZipReader>;
    const uint8_t* d = archive.data();
    const size_t n = archive.size();
    if (n < kEndSize)
        return R::Fail(fail("not a zip archive (too short)"));

    // The end record sits at the very end, after a comment of up to 64 KiB; its comment length
    // must reach exactly to the end, so a signature inside the comment does not fool us.
    size_t endPos = SIZE_MAX;
    // The lowest position where a record with the longest comment could start. 100 bytes give 0;
    // 100000 bytes give 100000 - 22 - 65535 = 34443.
    size_t lowest = n - kEndSize > 0xFFFF ? n - kEndSize - 0xFFFF : 0;
    // The test lowers i before the body runs, so the first position tried is n - 22, an archive
    // without a comment, and the last is `lowest`. This form also works when `lowest` is 0, where
    // an unsigned i >= 0 would never end.
    for (size_t i = n - kEndSize + 1; i-- > lowest;) {
        if (le32(d + i) == kEndSig && i + kEndSize + le16(d + i + 20) == n) {
            endPos = i;
            break;
        }
    }
    if (endPos == SIZE_MAX)
        return R::Fail(fail("end of central directory not found (not a zip archive, or truncated)"));

    const uint8_t* end = d + endPos;
    // Held in 64 bits although the fields are 16 or 32 bits wide, so the Zip64 record can
    // overwrite them below.
    uint64_t disk = le16(end + 4), cdDisk = le16(end + 6);
    uint64_t diskEntries = le16(end + 8), count = le16(end + 10);
    uint64_t cdSize = le32(end + 12), cdOffset = le32(end + 16);
    size_t cdLimit = endPos;  // the central directory ends before the end record(s)

    // The Zip64 locator, when there is one, sits directly before the end record and points to the
    // Zip64 end record.
    if (endPos >= kEnd64LocatorSize && le32(d + endPos - kEnd64LocatorSize) == kEnd64LocatorSig) {
        const uint8_t* loc = d + endPos - kEnd64LocatorSize;
        uint64_t end64Pos = le64(loc + 8);
        if (le32(loc + 4) != 0 || le32(loc + 16) > 1)
            return R::Fail(fail("multi-disk archives are not supported"));
        // The order matters: the position must lie before the locator, then 56 bytes must fit in
        // between, and only then is the signature read. Each test keeps the next from wrapping or
        // reading outside the archive.
        if (end64Pos > endPos - kEnd64LocatorSize || endPos - kEnd64LocatorSize - end64Pos < kEnd64Size ||
            le32(d + end64Pos) != kEnd64Sig)
            return R::Fail(fail("Zip64 end of central directory record missing or corrupt"));
        const uint8_t* e64 = d + end64Pos;
        disk = le32(e64 + 16);
        cdDisk = le32(e64 + 20);
        diskEntries = le64(e64 + 24);
        count = le64(e64 + 32);
        cdSize = le64(e64 + 40);
        cdOffset = le64(e64 + 48);
        cdLimit = static_cast<size_t>(end64Pos);
    } else if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        // A saturated field says that the real value is in a Zip64 record, and there is no locator
        // to find it.
        return R::Fail(fail("Zip64 end of central directory locator missing"));
    }
    if (disk != 0 || cdDisk != 0 || diskEntries != count)
        return R::Fail(fail("multi-disk archives are not supported"));
    // Written as a subtraction because cdOffset + cdSize could overflow with 64-bit values: with a
    // limit of 1000 and an offset of 100, at most 900 bytes are accepted.
    if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset)
        return R::Fail(fail("central directory lies outside the archive (truncated or corrupt)"));
    // Each entry takes at least 46 bytes, so 460 bytes can hold no more than 10. This must come
    // before the reserve below, or a false count could demand a huge allocation.
    if (count > cdSize / kCentralSize)
        return R::Fail(fail("central directory too small for its entry count"));

    ZipReader reader;
    reader.data_ = archive;
    // Read uses this as the upper limit for headers and data.
    reader.centralDirOffset_ = cdOffset;
    reader.entries_.reserve(static_cast<size_t>(count));
    const uint8_t* p = d + cdOffset;
    const uint8_t* cdEnd = p + cdSize;
    for (uint64_t k = 0; k < count; ++k) {
        // The remaining length is tested first, so the signature is not read past the directory's
        // end.
        if (static_cast<size_t>(cdEnd - p) < kCentralSize || le32(p) != kCentralSig)
            return R::Fail(fail("central directory entry " + std::to_string(k) + " is corrupt"));
        ZipEntry e;
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.crc = le32(p + 16);
        e.compressedSize = le32(p + 20);
        e.size = le32(p + 24);
        size_t nameLen = le16(p + 28), extraLen = le16(p + 30), commentLen = le16(p + 32);
        uint16_t startDisk = le16(p + 34);
        e.localHeaderOffset = le32(p + 42);
        // The name, extra field and comment follow the fixed part; all three must fit before any
        // of them is used.
        if (static_cast<size_t>(cdEnd - p) - kCentralSize < nameLen + extraLen + commentLen)
            return R::Fail(fail("central directory entry " + std::to_string(k) + " runs past the directory"));
        e.name.assign(reinterpret_cast<const char*>(p + kCentralSize), nameLen);
        if (auto err = applyZip64(e, p + kCentralSize + nameLen, extraLen, e.size == 0xFFFFFFFF,
                                  e.compressedSize == 0xFFFFFFFF, e.localHeaderOffset == 0xFFFFFFFF))
            return R::Fail(err);
        // 0xFFFF is the saturated form of the disk number, so it doesn't by itself mean a second
        // disk.
        if (startDisk != 0 && startDisk != 0xFFFF)
            return R::Fail(fail("multi-disk archives are not supported"));
        reader.entries_.push_back(std::move(e));
        p += kCentralSize + nameLen + extraLen + commentLen;
    }
    return R::Ok(std::move(reader));
}

base::Error ZipReader::Supported(const ZipEntry& e) {
    // Method 99 marks AES encryption and is reported as such, not as an unknown compression
    // method.
    if ((e.flags & (kFlagEncrypted | kFlagStrongEncryption)) || e.method == kMethodAes)
        return entryFail(e, "encrypted entries are not supported");
    if (e.method != kMethodStored && e.method != kMethodDeflate)
        return entryFail(e, "compression method " + std::to_string(e.method) + " is not supported");
    return base::NoError();
}

// The entry should come from this reader, since its offsets refer to this archive. An error from
// the sink stops the read and is returned unchanged.
base::Error ZipReader::Read(const ZipEntry& e, const Sink& sink) const {
    if (auto err = Supported(e))
        return err;
    const uint8_t* d = data_.data();
    // Entry data lies before the central directory; anything else is a corrupt offset.
    const uint64_t limit = centralDirOffset_;
    // The offset is checked before the subtraction and the room for 30 bytes before the signature
    // is read, so neither can go out of bounds.
    if (e.localHeaderOffset > limit || limit - e.localHeaderOffset < kLocalSize ||
        le32(d + e.localHeaderOffset) != kLocalSig)
        return entryFail(e, "local header missing (truncated or corrupt archive)");
    const uint8_t* local = d + e.localHeaderOffset;
    if (le16(local + 8) != e.method)
        return entryFail(e, "local header disagrees with the central directory");
    // The name and extra lengths come from the local header because its extra field may differ in
    // length from the directory's. With offset 0, a 5-byte name and no extra field, the data
    // starts at 35.
    uint64_t dataStart = e.localHeaderOffset + kLocalSize + le16(local + 26) + le16(local + 28);
    if (dataStart > limit || e.compressedSize > limit - dataStart)
        return entryFail(e, "data runs past the archive (truncated or corrupt)");
    const uint8_t* in = d + dataStart;

    uLong crc = crc32(0, nullptr, 0);
    uint64_t produced = 0;
    // Both methods hand over their output through here. The size is checked before the sink is
    // called, so the sink gets at most e.size bytes; `produced` never exceeds e.size, so the
    // subtraction can't wrap.
    auto deliver = [&](const uint8_t* p, size_t len) -> base::Error {
        if (len > e.size - produced)
            return entryFail(e, "more data than the declared size");
        produced += len;
        crc = crc32_z(crc, p, len);
        return sink(std::span<const uint8_t>(p, len));
    };

    if (e.method == kMethodStored) {
        // The bounds check above covered compressedSize, but the loop below runs to e.size; only
        // when they are equal does it stay inside the checked range.
        if (e.compressedSize != e.size)
            return entryFail(e, "stored entry with differing sizes");
        for (uint64_t off = 0; off < e.size;) {
            size_t len = static_cast<size_t>(std::min<uint64_t>(kChunk, e.size - off));
            if (auto err = deliver(in + off, len))
                return err;
            off += len;
        }
    } else {
        Inflater inflater;
        if (!inflater.ok())
            return entryFail(e, "inflate could not start");
        z_stream& zs = inflater.stream();
        // Reused for every piece, so the span given to the sink holds its content only during that
        // call.
        std::vector<uint8_t> out(kChunk);
        uint64_t inLeft = e.compressedSize;
        for (;;) {
            // New input is given only once the last portion is used up. avail_in is a uInt, so
            // portions are at most 1 GiB: 2.5 GiB is fed from offsets 0, 1 GiB and 2 GiB.
            if (zs.avail_in == 0 && inLeft > 0) {
                uInt feed = static_cast<uInt>(std::min<uint64_t>(inLeft, 1u << 30));
                zs.next_in = const_cast<Bytef*>(in + (e.compressedSize - inLeft));
                zs.avail_in = feed;
                inLeft -= feed;
            }
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            int ret = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible in this call; whether the data
            // has run out is decided below.
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
                return entryFail(e, "corrupt deflate data");
            size_t got = out.size() - zs.avail_out;
            if (got > 0) {
                if (auto err = deliver(out.data(), got))
                    return err;
            }
            if (ret == Z_STREAM_END)
                break;
            // No output and no input left means the stream can't reach its end; without this test
            // the loop would never stop.
            if (got == 0 && zs.avail_in == 0 && inLeft == 0)
                return entryFail(e, "deflate data ends early (truncated or corrupt)");
        }
        // The stream ended before its declared compressed size was used up, so the directory and
        // the data disagree.
        if (zs.avail_in != 0 || inLeft != 0)
            return entryFail(e, "compressed size does not match the deflate data");
    }
    if (produced != e.size)
        return entryFail(e, "less data than the declared size");
    // Checked last, over the uncompressed bytes. An empty entry makes no sink call when stored,
    // and its CRC must be 0.
    if (crc != e.crc)
        return entryFail(e, "CRC-32 mismatch");
    return base::NoError();
}

}  // namespace platform

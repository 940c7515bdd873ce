#pragma once
// A zip container reader over an archive held in memory (the engine archive is read in place
// from the executable's resource, never copied). It reads the central directory, Zip64 sizes
// and offsets, stored and deflated entries (deflate through zlib), and entries written with
// data descriptors: the central directory is the authority for sizes and CRC-32, and every
// entry's data is checked against it while it streams out in bounded pieces.
//
// Threading: an opened ZipReader is read-only; several threads may Read entries at once.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct ZipEntry {
    std::string name;  // as stored: "/" or "\" separators, not cleaned, may hold anything
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localHeaderOffset = 0;

    bool isDir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

class ZipReader {
public:
    // Receives the entry's data piece by piece; an error stops the read and is returned.
    using Sink = std::function<base::Error(std::span<const uint8_t>)>;
    static constexpr size_t kChunk = 256 * 1024;

    ZipReader() = default;

    // Reads the central directory. `archive` must outlive the reader.
    static base::Result<ZipReader> Open(std::span<const uint8_t> archive);

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Whether Read can handle the entry at all (not encrypted, stored or deflated), so a
    // caller can refuse an archive before it writes anything.
    static base::Error Supported(const ZipEntry& entry);

    // Streams the entry's uncompressed data to `sink` in pieces of at most kChunk bytes.
    // Fails on a truncated or corrupt entry, a size other than the directory's, or a CRC-32
    // mismatch; the sink may already have received data by then.
    base::Error Read(const ZipEntry& entry, const Sink& sink) const;

private:
    std::span<const uint8_t> data_;
    uint64_t centralDirOffset_ = 0;
    std::vector<ZipEntry> entries_;
};

}  // namespace platform

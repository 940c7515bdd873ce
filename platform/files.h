#pragma once
// Whole-file reads and writes, folder creation and stat, over UTF-8 paths.
// Windows has no permission bits: the portable 0644/0600 modes of the file formats leave an
// ordinary writable file there, so no mode is passed here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

struct FileInfo {
    uint64_t size = 0;
    uint64_t modified = 0;  // FILETIME ticks (100 ns), full resolution
    bool isDir = false;
};

// How long a read waits out a file that exists but cannot be read at the moment: a virus
// scanner, an indexer or a backup program holds a file just written for a moment.
inline constexpr std::chrono::milliseconds kHeldFileWait{5000};

base::Result<std::string> ReadWholeFile(const std::string& path);
// A file that may not exist yet: nullopt when it (or its folder) does not exist, else its
// content. Any other failure is retried for `wait` and then returned: a file that exists but
// cannot be read now is never taken for a missing one (and replaced). A folder standing in its
// place is an error at once.
base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                          std::chrono::milliseconds wait = kHeldFileWait);
// True only when Windows says the file or its folder does not exist (not for one it cannot
// open or query now).
bool PathMissing(const std::string& path);
// Truncates and writes; a crash in the middle can leave a short file.
base::Error WriteWholeFile(const std::string& path, std::string_view data);
// Writes a temporary file in the same folder, flushes it and renames it over `path`, so a
// reader (or a crash) sees either the old or the new content, never a part of it. A reader
// holding the file open delays the rename (bounded, about a second) instead of failing it.
// Temporary files of `path` that an earlier run left behind (a crash, a power cut) go first.
base::Error WriteFileAtomic(const std::string& path, std::string_view data);
// Those temporary files alone, for a file a start reads but seldom writes. Best effort: a
// leftover that cannot go now goes the next time.
void RemoveLeftoverTemps(const std::string& path);
// Creates the folder and its parents; an existing folder is success.
base::Error MkdirAll(const std::string& path);
bool PathExists(const std::string& path);
std::optional<FileInfo> StatPath(const std::string& path);
base::Error RenamePath(const std::string& from, const std::string& to);
base::Error RemoveFile(const std::string& path);

}  // namespace platform

/*
 * Reads, writes, renames and deletes files and creates folder chains through Win32, taking
 * narrow-string paths that are widened first; a path that cannot be widened is refused before any
 * file call. Failures come back as base::Error, which tests true when it holds one, or as an empty
 * optional from the stat. Both writers share one write loop, but only the atomic one goes through
 * a temporary file and a rename. No lock is held between calls, so a stat's answer may be outdated
 * by the next step.
 */
#include "engine/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "engine/paths.h"

namespace engine {
namespace {

base::Error badPath(const std::string& path) { return base::Error::Msg("invalid path: " + path); }

// Writes from the handle's current position and leaves closing it to the caller; `path` only
// serves the error text. Empty data succeeds without a write.
base::Error writeHandle(HANDLE h, std::string_view data, const std::string& path) {
    size_t done = 0;
    while (done < data.size()) {
        // WriteFile counts in a DWORD, so a size_t length must be split: 2.5 GiB goes out as 1, 1
        // and 0.5 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data.data() + done, chunk, &written, nullptr))
            return base::LastError("write " + path);
        if (written == 0)  // never for a disk file; guards the loop against spinning
            return base::Error::Msg("write " + path + ": nothing written");
        done += written;
    }
    return base::NoError();
}

bool isDirectory(const std::wstring& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

base::Result<std::string> ReadWholeFile(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return base::Result<std::string>::Fail(badPath(path));
    base::UniqueFile file(CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return base::Result<std::string>::Fail(base::LastError("open " + path));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return base::Result<std::string>::Fail(base::LastError("stat " + path));
    // The size is taken once and bounds the read: bytes appended by another writer after this are
    // not picked up.
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file.get(), data.data() + done, chunk, &got, nullptr))
            return base::Result<std::string>::Fail(base::LastError("read " + path));
        // End of file before the expected size means the file shrank meanwhile; the resize below
        // then drops the unread zero bytes.
        if (got == 0)
            break;
        done += got;
    }
    data.resize(done);
    return base::Result<std::string>::Ok(std::move(data));
}

// CREATE_ALWAYS empties an existing file at once, so a write that fails later leaves it truncated
// or partial. Use WriteFileAtomic where the old content must survive a failure.
base::Error WriteWholeFile(const std::string& path, std::string_view data) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return badPath(path);
    base::UniqueFile file(CreateFileW(wpath->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return base::LastError("open " + path);
    return writeHandle(file.get(), data, path);
}

base::Error WriteFileAtomic(const std::string& path, std::string_view data) {
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep concurrent writers, in this process or others, off each other's
    // temporary file. It sits beside the target, so the rename stays within one folder.
    std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    auto wtmp = base::TryWiden(tmp);
    auto wpath = base::TryWiden(path);
    if (!wtmp || !wpath)
        return badPath(path);
    {
        base::UniqueFile file(CreateFileW(wtmp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return base::LastError("open " + path);
        if (auto err = writeHandle(file.get(), data, path)) {
            // The handle shares no delete access, so it must be closed before the temporary file
            // can be deleted.
            file.reset();
            DeleteFileW(wtmp->c_str());
            return err;
        }
        // Flushed before the rename, so the final name does not come to point at data still only
        // in the cache.
        if (!FlushFileBuffers(file.get())) {
            auto err = base::LastError("flush " + path);
            file.reset();
            DeleteFileW(wtmp->c_str());
            return err;
        }
    }
    // A rename over a file that someone holds open (even a reader sharing delete access, such
    // as the engine reading its configuration) fails with access denied until it is closed,
    // where a plain overwrite would have succeeded: wait such a reader out for about a second.
    static constexpr DWORD kRetryDelaysMs[] = {5, 10, 20, 40, 80, 160, 250, 250, 250};
    // The nine delays add up to 1065 ms, giving ten attempts at most; at attempt 9 the table is
    // used up and the failure is final.
    for (size_t attempt = 0;; ++attempt) {
        if (MoveFileExW(wtmp->c_str(), wpath->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return base::NoError();
        // Saved at once, because isDirectory and DeleteFileW below can overwrite the thread's last
        // error.
        DWORD code = GetLastError();
        bool transient = (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) &&
                         attempt < std::size(kRetryDelaysMs) && !isDirectory(*wpath);
        if (!transient) {
            DeleteFileW(wtmp->c_str());
            return base::ErrorFromCode(code, "rename " + path);
        }
        Sleep(kRetryDelaysMs[attempt]);
    }
}

base::Error MkdirAll(const std::string& path) {
    if (path.empty())
        return base::NoError();
    if (auto info = StatPath(path)) {
        if (info->isDir)
            return base::NoError();
        return base::Error::Msg("mkdir " + path + ": a file stands where the folder should be");
    }
    std::string parent = DirName(path);
    // Parents are made first, by recursion; an empty parent, "." or a path that is its own parent
    // (a root) ends it.
    if (!parent.empty() && parent != path && parent != ".") {
        if (auto err = MkdirAll(parent))
            return err;
    }
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return badPath(path);
    if (!CreateDirectoryW(wpath->c_str(), nullptr)) {
        DWORD code = GetLastError();
        // Another thread or process may have created the folder since the stat above; that counts
        // as success, a file of that name does not.
        if (code == ERROR_ALREADY_EXISTS) {
            auto info = StatPath(path);
            if (info && info->isDir)
                return base::NoError();
        }
        return base::ErrorFromCode(code, "mkdir " + path);
    }
    return base::NoError();
}

// Empty for any failure, not just a missing file: a path whose attributes cannot be read looks
// absent too.
std::optional<FileInfo> StatPath(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath || wpath->empty())
        return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wpath->c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    FileInfo info;
    // Joins two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
    info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // FILETIME ticks of 100 ns since 1601, in UTC.
    info.modified = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    info.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return info;
}

bool PathExists(const std::string& path) { return StatPath(path).has_value(); }

base::Error RenamePath(const std::string& from, const std::string& to) {
    auto wfrom = base::TryWiden(from);
    auto wto = base::TryWiden(to);
    if (!wfrom || !wto)
        return badPath(from);
    // One attempt, without the retries of WriteFileAtomic. An existing target file is replaced;
    // without MOVEFILE_COPY_ALLOWED, a move to another volume fails.
    if (!MoveFileExW(wfrom->c_str(), wto->c_str(), MOVEFILE_REPLACE_EXISTING))
        return base::LastError("rename " + from);
    return base::NoError();
}

base::Error RemoveFile(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return badPath(path);
    // A file that is already missing is reported as an error, so a caller that accepts absence
    // must check for it.
    if (!DeleteFileW(wpath->c_str()))
        return base::LastError("remove " + path);
    return base::NoError();
}

}  // namespace engine

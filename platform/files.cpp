/*
 * Reads, writes, renames and examines files through Win32, turning each UTF-8 path into UTF-16
 * first and reporting a path that can't be converted as an error or as absent. Reads go through
 * one single-attempt helper, which the tolerant reader repeats while a file is held by someone
 * else. Atomic writes build a uniquely named temporary file beside the target, flush it, close it
 * and then rename it, in that order. A mutex-guarded set of the temporary names in use lets the
 * cleanup of leftovers run alongside writers on other threads.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <set>

#include "base/deadline.h"
#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "platform/path.h"

namespace platform {
namespace {

base::Error badPath(const std::string& path) { return base::Error::Msg("مسیر نامعتبر: " + path); }

// Writes all of `data` at the handle's current position; `path` serves only the error text. Empty
// data succeeds without a write.
base::Error writeHandle(HANDLE h, std::string_view data, const std::string& path) {
    size_t done = 0;
    while (done < data.size()) {
        // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB. The loop advances by what was really written, not by
        // the size asked for.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data.data() + done, chunk, &written, nullptr))
            return base::LastError("نوشتن " + path);
        if (written == 0)  // never for a disk file; guards the loop against spinning
            return base::Error::Msg("نوشتن " + path + ": چیزی نوشته نشد");
        done += written;
    }
    return base::NoError();
}

// False also when the attributes can't be read, so a false answer doesn't prove that a file is
// there.
bool isDirectory(const std::wstring& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// One attempt at reading the whole file: 0 and the content, or the Win32 error code and what
// failed ("open", "stat", "read").
struct ReadAttempt {
    DWORD code = 0;
    // Start of the error text; it ends in a space because callers append the path directly.
    const char* step = "";
    std::string data;
};

ReadAttempt readOnce(const std::wstring& wpath) {
    ReadAttempt r;
    // Sharing read, write and delete keeps this read from blocking others who want to write,
    // rename or delete the file meanwhile.
    base::UniqueFile file(CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // Taken before the return, because the handle's destructor may call Win32 functions that
        // change the last error.
        r.code = GetLastError();
        r.step = "باز کردن ";
        return r;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        r.code = GetLastError();
        r.step = "خواندن اندازه ";
        return r;
    }
    // The size at opening bounds the read: bytes appended later are not picked up. An empty file
    // skips the loop and gives an empty string with code 0.
    r.data.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < r.data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(r.data.size() - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file.get(), r.data.data() + done, chunk, &got, nullptr)) {
            r.code = GetLastError();
            r.step = "خواندن ";
            r.data.clear();
            return r;
        }
        // End of file before the expected size means the file shrank after its size was read; the
        // resize below then drops the unfilled tail.
        if (got == 0)
            break;
        done += got;
    }
    r.data.resize(done);
    return r;
}

// Windows reports a missing file and a missing parent folder with different codes; both count as
// absent.
bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

// Makes a single attempt, without waiting: a missing file and a file held by someone else are both
// errors here. ReadFileIfExists is the variant that tells them apart.
base::Result<std::string> ReadWholeFile(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return base::Result<std::string>::Fail(badPath(path));
    ReadAttempt r = readOnce(*wpath);
    if (r.code != 0)
        return base::Result<std::string>::Fail(base::ErrorFromCode(r.code, r.step + path));
    return base::Result<std::string>::Ok(std::move(r.data));
}

base::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path, std::chrono::milliseconds wait) {
    using R = base::Result<std::optional<std::string>>;
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return R::Fail(badPath(path));
    const auto deadline = base::Deadline::after(wait);
    DWORD pause = 20;
    // The order of the checks matters: success, then absence, then a folder in the way, and only
    // what is left is worth retrying. A file deleted during the wait therefore ends the loop as
    // nullopt, not as an error.
    for (;;) {
        ReadAttempt r = readOnce(*wpath);
        if (r.code == 0)
            return R::Ok(std::move(r.data));
        if (isNotFound(r.code))
            return R::Ok(std::nullopt);
        // Waiting does not make a folder a file.
        if (isDirectory(*wpath))
            return R::Fail(base::Error::Msg(path + ": جای فایل را پوشه‌ای گرفته است"));
        // One clock reading serves both the expiry test and the remaining time, so the two can't
        // disagree about whether time is left.
        const ULONGLONG now = GetTickCount64();
        if (deadline.expired(now))
            return R::Fail(base::ErrorFromCode(r.code, r.step + path));
        // Pauses run 20, 40, 80, 160 and then 250 ms, each cut to the time remaining so the last
        // sleep doesn't overshoot the deadline.
        Sleep(std::min(pause, deadline.remainingMs(now)));
        pause = std::min<DWORD>(pause * 2, 250);
    }
}

// Not the opposite of PathExists: for a path that can't be queried, say for lack of access, both
// return false. An empty or unconvertible path also counts as not missing.
bool PathMissing(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath || wpath->empty())
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(wpath->c_str(), GetFileExInfoStandard, &data))
        return false;
    return isNotFound(GetLastError());
}

namespace {

// Names of the temporary files this process is writing right now (each name holds our PID and a
// counter, so it is ours alone): clearing an earlier run's leftovers must not take one from
// under a writer on another thread.
std::mutex gTempsMutex;
// Hold gTempsMutex for as long as the returned set is used. It stores bare file names without
// folders, to match what a directory search returns.
std::set<std::wstring>& tempsInFlight() {
    static std::set<std::wstring> temps;
    return temps;
}

// Keeps a temporary name registered for the lifetime of the object. It must be created before the
// file appears on disk and outlive the rename or deletion, or a cleanup on another thread could
// delete the file in between.
class TempInFlight {
public:
    explicit TempInFlight(std::wstring path) : path_(std::move(path)) {
        std::lock_guard lock(gTempsMutex);
        tempsInFlight().insert(path_);
    }
    ~TempInFlight() {
        std::lock_guard lock(gTempsMutex);
        tempsInFlight().erase(path_);
    }
    TempInFlight(const TempInFlight&) = delete;
    TempInFlight& operator=(const TempInFlight&) = delete;

private:
    std::wstring path_;
};

// "<name>.tmp<digits>-<digits>": the temporary names WriteFileAtomic gives.
bool isTempNameOf(std::wstring_view candidate, std::wstring_view name) {
    std::wstring_view prefix = L".tmp";
    // The length test comes first because the comparison reads name.size() characters of the
    // candidate. The name compares without regard to case, as Windows file names do.
    if (candidate.size() <= name.size() + prefix.size() ||
        CompareStringOrdinal(candidate.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                             TRUE) != CSTR_EQUAL)
        return false;
    std::wstring_view rest = candidate.substr(name.size());
    if (rest.substr(0, prefix.size()) != prefix)
        return false;
    rest.remove_prefix(prefix.size());
    size_t dash = rest.find(L'-');
    auto digits = [](std::wstring_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    // For "a.json", "a.json.tmp4120-7" leaves "4120-7" and passes. "a.json.tmpl" has no dash, and
    // "a.json.tmp1-2-3" fails because "2-3" is not all digits, so such files are left alone.
    return dash != std::wstring_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

}  // namespace

void RemoveLeftoverTemps(const std::string& path) {
    auto wdir = base::TryWiden(DirName(path));
    auto wname = base::TryWiden(BaseName(path));
    if (!wdir || !wname)
        return;
    WIN32_FIND_DATAW fd;
    // The wildcard is only a coarse filter and also finds names such as "a.json.tmpl";
    // isTempNameOf decides which ones really qualify.
    base::UniqueFindHandle find(FindFirstFileExW((*wdir + L"\\" + *wname + L".tmp*").c_str(), FindExInfoBasic, &fd,
                                                 FindExSearchNameMatch, nullptr, 0));
    if (!find)
        return;
    do {
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isTempNameOf(fd.cFileName, *wname))
            continue;
        // The lock covers both the lookup and the deletion, so no writer can register the name
        // between the two. It is taken anew for each file, which keeps writers from waiting for
        // the whole search.
        std::lock_guard lock(gTempsMutex);
        if (!tempsInFlight().count(fd.cFileName))
            DeleteFileW((*wdir + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(find.get(), &fd));
}

base::Error WriteWholeFile(const std::string& path, std::string_view data) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return badPath(path);
    // CREATE_ALWAYS empties an existing file at once, so a failed write has already lost the old
    // content. Others may read the file during the write but not write to it.
    base::UniqueFile file(CreateFileW(wpath->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return base::LastError("باز کردن " + path);
    return writeHandle(file.get(), data, path);
}

base::Error WriteFileAtomic(const std::string& path, std::string_view data) {
    static std::atomic<unsigned> counter{0};
    // The process ID separates concurrent processes and the atomic counter separates threads and
    // successive calls, for example "a.json.tmp4120-7".
    std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    auto wtmp = base::TryWiden(tmp);
    auto wpath = base::TryWiden(path);
    if (!wtmp || !wpath)
        return badPath(path);
    // Registered before the file is created, so a cleanup from another thread that finds the file
    // also finds its name in the set.
    TempInFlight inFlight(base::Widen(BaseName(tmp)));
    RemoveLeftoverTemps(path);
    {
        // CREATE_NEW: a file or link someone put at the temporary name is never written through.
        base::UniqueFile file(CreateFileW(wtmp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return base::LastError("باز کردن " + path);
        if (auto err = writeHandle(file.get(), data, path)) {
            // The handle shares nothing, so the file can't be deleted while it is open; it has to
            // be closed first.
            file.reset();
            DeleteFileW(wtmp->c_str());
            return err;
        }
        // Without the flush, a power cut soon after the rename could leave the new name on a file
        // whose content had not reached the disk.
        if (!FlushFileBuffers(file.get())) {
            // Built before the handle is closed, since closing may change the last error. The end
            // of this block closes the handle on success too, because an open one would make the
            // rename fail.
            auto err = base::LastError("ذخیره روی دیسک " + path);
            file.reset();
            DeleteFileW(wtmp->c_str());
            return err;
        }
    }
    // A rename over a file that someone holds open (even a reader sharing delete access, such
    // as the engine reading its configuration) fails with access denied until it is closed,
    // where a plain overwrite would have succeeded: wait such a reader out for about a second.
    static constexpr DWORD kRetryDelaysMs[] = {5, 10, 20, 40, 80, 160, 250, 250, 250};
    for (size_t attempt = 0;; ++attempt) {
        if (MoveFileExW(wtmp->c_str(), wpath->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return base::NoError();
        DWORD code = GetLastError();
        // Only access denied and sharing violations are retried, up to ten attempts with 1065 ms
        // of pauses in between. A folder at the target also gives access denied but won't go away
        // by waiting, so it fails at once.
        bool transient = (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) &&
                         attempt < std::size(kRetryDelaysMs) && !isDirectory(*wpath);
        if (!transient) {
            DeleteFileW(wtmp->c_str());
            return base::ErrorFromCode(code, "تغییر نام " + path);
        }
        Sleep(kRetryDelaysMs[attempt]);
    }
}

base::Error MkdirAll(const std::string& path) {
    if (path.empty())
        return base::NoError();
    // Stops at the nearest existing ancestor: for "C:\a\b\c" with "C:\a" present, the recursion
    // returns there and then creates b and c on its way back.
    if (auto info = StatPath(path)) {
        if (info->isDir)
            return base::NoError();
        return base::Error::Msg("ساختن پوشه " + path + ": جای پوشه را فایلی گرفته است");
    }
    std::string parent = DirName(path);
    // DirName of a root gives the root itself and a bare name gives ".", so these tests keep the
    // recursion from running forever.
    if (!parent.empty() && parent != path && parent != ".") {
        if (auto err = MkdirAll(parent))
            return err;
    }
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return badPath(path);
    if (!CreateDirectoryW(wpath->c_str(), nullptr)) {
        DWORD code = GetLastError();
        // Another thread or process may create the folder after the check above; that is success
        // as long as it really is a folder.
        if (code == ERROR_ALREADY_EXISTS) {
            auto info = StatPath(path);
            if (info && info->isDir)
                return base::NoError();
        }
        return base::ErrorFromCode(code, "ساختن پوشه " + path);
    }
    return base::NoError();
}

// Queries the attributes without opening the file, so one held by someone else can still be
// examined. nullopt covers every failure, not just absence; use PathMissing where that difference
// matters.
std::optional<FileInfo> StatPath(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath || wpath->empty())
        return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wpath->c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    FileInfo info;
    // Windows splits the value into two 32-bit halves: high 1 and low 5 make 4294967301. The
    // widening must come before the shift, or the high half would be lost.
    info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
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
    // Replaces an existing file but makes one attempt only, without WriteFileAtomic's retries.
    // Without MOVEFILE_COPY_ALLOWED, moving a file to another volume fails.
    if (!MoveFileExW(wfrom->c_str(), wto->c_str(), MOVEFILE_REPLACE_EXISTING))
        return base::LastError("تغییر نام " + from);
    return base::NoError();
}

// A file that is already gone is an error here, and folders are not removed.
base::Error RemoveFile(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return badPath(path);
    if (!DeleteFileW(wpath->c_str()))
        return base::LastError("حذف " + path);
    return base::NoError();
}

}  // namespace platform

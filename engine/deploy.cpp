// Threading: EnsureExtracted is entered by the start-up task and the refresh loop; one
// process-wide mutex holds them apart, and the second caller then finds the first one's stamp
// and extracts nothing. extractZipBytes runs its own worker threads for the duration of a call.

#include "engine/deploy.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/handles.h"
#include "base/utf.h"
#include "base/win_error.h"
#include "build_config.h"
#include "engine/engine.h"
#include "engine/engine_processes.h"
#include "platform/files.h"
#include "engine/paths.h"
#include "engine/resources.h"
#include "platform/zip_reader.h"

namespace engine {
namespace {

constexpr const char* kErrNotExtracted = "موتور Flutter داخل برنامه استخراج نشد";
constexpr const char* kErrExtractPrefix = "استخراج موتور از داخل برنامه: ";
constexpr const char* kErrIncomplete = "استخراج موتور ناقص بود";

std::mutex& deployMutex() {
    static std::mutex m;
    return m;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 and the console names open a device in any folder, with
// any extension ("app\nul.txt" is the null device on older Windows).
bool isReservedDeviceName(std::string_view elem) {
    std::string stem = base::AsciiLower(elem.substr(0, elem.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" || stem == "conout$")
        return true;
    return stem.size() == 4 && (startsWith(stem, "com") || startsWith(stem, "lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

// The absolute form Windows itself gives a path, "" when it cannot.
std::wstring fullPath(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return std::wstring();
    DWORD n = GetFullPathNameW(wpath->c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return std::wstring();
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(wpath->c_str(), n, out.data(), nullptr);
    if (n == 0 || n >= out.size())
        return std::wstring();
    out.resize(n);
    return out;
}

base::Error writeAll(HANDLE h, const uint8_t* p, size_t len, const std::string& path) {
    while (len > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr))
            return base::LastError("write " + path);
        p += written;
        len -= written;
    }
    return base::NoError();
}

// Writes one file entry: created or truncated, then filled as it inflates.
base::Error extractFile(const platform::ZipReader& zip, const platform::ZipEntry& entry, const std::string& target) {
    if (auto err = platform::MkdirAll(platform::DirName(target)))
        return err;
    auto wtarget = base::TryWiden(target);
    if (!wtarget)
        return base::Error::Msg("invalid path: " + target);
    base::UniqueFile file(CreateFileW(wtarget->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        return base::LastError("open " + target);
    base::Error err = zip.Read(entry, [&](std::span<const uint8_t> piece) {
        return writeAll(file.get(), piece.data(), piece.size(), target);
    });
    if (err) {
        // A half-written file must not pass for a good one; the next call extracts again.
        file.reset();
        DeleteFileW(wtarget->c_str());
    }
    return err;
}

struct FileJob {
    const platform::ZipEntry* entry;
    std::string target;
};

// Entries are independent, so the files go out on several threads: each takes the next job
// from a shared index, largest first so that one big file does not finish alone at the end.
base::Error extractFilesInParallel(const platform::ZipReader& zip, std::vector<FileJob>& jobs) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const FileJob& a, const FileJob& b) {
        return a.entry->size + a.entry->compressedSize > b.entry->size + b.entry->compressedSize;
    });
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex errMutex;
    base::Error firstErr;
    auto work = [&] {
        while (!stop.load()) {
            size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            if (auto err = extractFile(zip, *jobs[i].entry, jobs[i].target)) {
                std::lock_guard lock(errMutex);
                if (!firstErr)
                    firstErr = err;
                stop = true;
            }
        }
    };
    size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    workers = std::min(workers, jobs.size());
    std::vector<std::thread> threads;
    for (size_t k = 1; k < workers; ++k) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the workers already running (and this one) do it all
        }
    }
    work();
    for (auto& t : threads)
        t.join();
    return firstErr;
}

void walkSorted(const std::wstring& dir, std::vector<WIN32_FIND_DATAW>& out, DWORD* error) {
    WIN32_FIND_DATAW fd;
    base::UniqueFindHandle h(
        FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (!h) {
        *error = GetLastError();
        return;
    }
    do {
        if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0)
            out.push_back(fd);
    } while (FindNextFileW(h.get(), &fd));
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) {
        *error = code;
        return;
    }
    // Lexical order of the UTF-8 names, as the walk is defined.
    std::sort(out.begin(), out.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
        return base::Narrow(a.cFileName) < base::Narrow(b.cFileName);
    });
    *error = 0;
}

base::Error copyTree(const std::string& src, const std::string& dst) {
    if (auto err = platform::MkdirAll(dst))
        return err;
    std::vector<WIN32_FIND_DATAW> children;
    DWORD code = 0;
    walkSorted(base::Widen(src), children, &code);
    if (code != 0)
        return base::ErrorFromCode(code, "walk " + src);
    for (const auto& fd : children) {
        std::string name = base::Narrow(fd.cFileName);
        std::string from = platform::JoinPath({src, name});
        std::string to = platform::JoinPath({dst, name});
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or folder link is made as a plain folder and not followed: it may
            // point back up the tree.
            base::Error err = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? platform::MkdirAll(to) : copyTree(from, to);
            if (err)
                return err;
            continue;
        }
        auto data = platform::ReadWholeFile(from);
        if (!data.ok())
            return data.error;
        if (auto err = platform::WriteWholeFile(to, data.value))
            return err;
    }
    return base::NoError();
}

}  // namespace

std::string appDir() { return platform::JoinPath({RootDir(), "app"}); }
std::string sidecarAppDir() { return platform::JoinPath({platform::ExeDir(), "app"}); }

std::string embeddedAppStamp(uint64_t archiveLength) {
    return std::string(build_config::kLauncherVersion) + ":" + std::to_string(archiveLength);
}

bool appLooksComplete(const std::string& dir) {
    return platform::PathExists(platform::JoinPath({dir, "TavikDesk.exe"})) && platform::PathExists(platform::JoinPath({dir, "flutter_windows.dll"})) &&
           platform::PathExists(platform::JoinPath({dir, "data"}));
}

std::string EnginePath() {
    std::string app = appDir();
    if (appLooksComplete(app))
        return platform::JoinPath({app, "TavikDesk.exe"});
    return platform::JoinPath({RootDir(), "runtime", "rustdesk.exe"});
}

bool sidecarAppNewer(const std::string& src, const std::string& dst) {
    auto from = platform::StatPath(platform::JoinPath({src, "data", "app.so"}));
    if (!from || from->isDir)
        return false;
    auto to = platform::StatPath(platform::JoinPath({dst, "data", "app.so"}));
    if (!to || to->isDir)
        return true;
    if (from->size != to->size)
        return true;
    return from->modified > to->modified;
}

base::Error copyDir(const std::string& src, const std::string& dst) {
    auto info = platform::StatPath(src);
    if (!info)
        return base::LastError("walk " + src);
    if (!info->isDir) {
        if (auto err = platform::MkdirAll(platform::DirName(dst)))
            return err;
        auto data = platform::ReadWholeFile(src);
        if (!data.ok())
            return data.error;
        return platform::WriteWholeFile(dst, data.value);
    }
    return copyTree(src, dst);
}

base::Error ensureSidecarApp(const std::string& sidecar, const std::string& app) {
    if (!appLooksComplete(sidecar))
        return base::NoError();
    if (appLooksComplete(app) && !sidecarAppNewer(sidecar, app))
        return base::NoError();
    if (auto err = platform::MkdirAll(RootDir()))
        return err;
    return copyDir(sidecar, app);
}

base::Error EnsureSidecarApp() { return ensureSidecarApp(sidecarAppDir(), appDir()); }

std::string stopFolder() { return platform::Getenv("LOCALAPPDATA") + "\\TavikDesk\\app"; }

void stopOurFlutterApp() {
    // Best effort: an engine that could not be ended shows up as a failed write later.
    (void)stopEnginesIn(stopFolder());
}

base::Error ensureEmbeddedAppFrom(std::span<const uint8_t> archive) {
    if (archive.size() < kDeploySizeThreshold)
        return base::NoError();
    const std::string want = embeddedAppStamp(archive.size());
    const std::string app = appDir();
    if (appLooksComplete(app)) {
        // A stamp held by a scanner is not a stale one: taken for one, it would stop the running
        // server and write the whole tree again. Nor is it a reason to serve nothing: the tree
        // is complete, and the next call looks at the stamp again.
        auto stamp = platform::ReadFileIfExists(appStampPath());
        if (!stamp.ok())
            return base::NoError();
        if (stamp.value && base::TrimSpace(*stamp.value) == want)
            return base::NoError();
    }
    // The stop returns once the ended engines are gone, their files let go: no pause follows.
    stopOurFlutterApp();
    if (auto err = platform::MkdirAll(RootDir()))
        return err;
    // The old stamp goes first: if this extraction stops half way, a complete-looking tree
    // with a matching stamp must not be taken for a finished one next time.
    (void)platform::RemoveFile(appStampPath());
    if (auto err = extractZipBytes(archive, app))
        return err.wrap(kErrExtractPrefix);
    if (!appLooksComplete(app))
        return base::Error::Msg(kErrIncomplete);
    return platform::WriteFileAtomic(appStampPath(), want);
}

base::Error EnsureEmbeddedApp() { return ensureEmbeddedAppFrom(EngineArchiveResource()); }

void repairCoreDll() {
    const std::string app = appDir();
    const std::string core = platform::JoinPath({app, "librustdesk_core.dll"});
    const std::string dll = platform::JoinPath({app, "librustdesk.dll"});
    auto coreInfo = platform::StatPath(core);
    if (!coreInfo || coreInfo->isDir || coreInfo->size < kDeploySizeThreshold)
        return;
    auto dllInfo = platform::StatPath(dll);
    if (dllInfo && dllInfo->size > kDeploySizeThreshold)
        return;
    // Read the core before moving the broken proxy aside, so a failed read leaves things as
    // they were.
    auto data = platform::ReadWholeFile(core);
    if (!data.ok())
        return;
    (void)platform::RenamePath(dll, dll + ".proxy_broken");
    (void)platform::WriteWholeFile(dll, data.value);
}

base::Error ensureExtractedFrom(std::span<const uint8_t> archive) {
    std::lock_guard lock(deployMutex());
    if (auto err = EnsureSidecarApp())
        return err;
    if (auto err = ensureEmbeddedAppFrom(archive))
        return err;
    repairCoreDll();
    if (base::AsciiLower(EnginePath()).find("\\app\\tavikdesk.exe") == std::string::npos)
        return base::Error::Msg(kErrNotExtracted);
    return base::NoError();
}

base::Error EnsureExtracted() { return ensureExtractedFrom(EngineArchiveResource()); }

std::wstring fileKey(const std::string& path) {
    std::wstring w = base::Widen(path);
    if (w.empty())
        return w;
    std::wstring up(w.size(), L'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.c_str(), static_cast<int>(w.size()), up.data(),
                          static_cast<int>(up.size()), nullptr, nullptr, 0);
    if (n <= 0)
        return base::Widen(base::AsciiLower(path));
    up.resize(n);
    return up;
}

std::optional<std::string> entryTargetPath(const std::string& dest, std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos)
        return std::nullopt;
    if (name[0] == '/' || name[0] == '\\' || platform::VolumeNameLength(name) != 0)
        return std::nullopt;
    const std::string clean = platform::CleanPath(name);
    if (clean == "." || startsWith(clean, ".."))
        return std::nullopt;
    for (size_t start = 0; start <= clean.size();) {
        size_t end = clean.find('\\', start);
        if (end == std::string::npos)
            end = clean.size();
        std::string_view elem = std::string_view(clean).substr(start, end - start);
        if (isReservedDeviceName(elem))
            return std::nullopt;
        // Windows drops a trailing dot of any element and the trailing dots and spaces of the last
        // one, and cannot reach a folder whose name ends in a space: "data./x" would land in
        // data\x beside "data/x", "data /x" could not be written at all.
        if (!elem.empty() && (elem.back() == '.' || elem.back() == ' '))
            return std::nullopt;
        start = end + 1;
    }
    const std::string root = platform::CleanPath(dest);
    std::string joined = platform::JoinPath({root, clean});
    const std::string prefix = (!root.empty() && root.back() == '\\') ? root : root + "\\";
    if (joined.size() <= prefix.size() || !startsWith(joined, prefix) || startsWith(joined.substr(prefix.size()), ".."))
        return std::nullopt;
    // The last word belongs to Windows' own path rules (trailing dots and spaces, devices).
    std::wstring fullRoot = fullPath(prefix);
    std::wstring fullJoined = fullPath(joined);
    if (fullRoot.empty() || fullJoined.size() <= fullRoot.size() ||
        CompareStringOrdinal(fullJoined.c_str(), static_cast<int>(fullRoot.size()), fullRoot.c_str(),
                             static_cast<int>(fullRoot.size()), TRUE) != CSTR_EQUAL)
        return std::nullopt;
    return joined;
}

base::Error extractZipBytes(std::span<const uint8_t> archive, const std::string& dest) {
    auto opened = platform::ZipReader::Open(archive);
    if (!opened.ok())
        return opened.error;
    const platform::ZipReader& zip = opened.value;
    if (auto err = platform::MkdirAll(dest))
        return err;
    // Refuse what cannot be read before anything is written over the tree.
    for (const platform::ZipEntry& e : zip.entries()) {
        if (e.isDir())
            continue;
        if (auto err = platform::ZipReader::Supported(e))
            return err;
    }
    std::vector<FileJob> files;
    std::unordered_map<std::wstring, size_t> byKey;  // last file entry for each target
    for (const platform::ZipEntry& e : zip.entries()) {
        auto target = entryTargetPath(dest, e.name);
        if (!target)
            continue;
        if (e.isDir()) {
            // Folders first, in directory order; files then go out in parallel.
            if (auto err = platform::MkdirAll(*target))
                return err;
            continue;
        }
        // A name given twice is written once, with its later entry, as an in-order
        // extraction would leave it, and never by two threads at once.
        std::wstring key = fileKey(*target);
        auto it = byKey.find(key);
        if (it != byKey.end()) {
            files[it->second].entry = &e;
            continue;
        }
        byKey.emplace(std::move(key), files.size());
        files.push_back({&e, std::move(*target)});
    }
    return extractFilesInParallel(zip, files);
}

}  // namespace engine

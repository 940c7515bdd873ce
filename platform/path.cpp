/*
 * Treats Windows paths as plain text and asks the system for environment values, known folders and
 * the executable's location. The text functions first split off the volume with VolumeNameLength,
 * so later steps can't cut into a drive or share name; JoinPath and DirName finish through
 * CleanPath. They don't touch the disk, so ".." is resolved without regard to links. The system
 * queries grow their buffers as needed and return an empty string on failure, while ExeDir falls
 * back to ".".
 */
#include "platform/path.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "base/handles.h"
#include "base/utf.h"

namespace platform {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string fromSlash(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

}  // namespace

size_t VolumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0]))
        return 2;
    if (path.size() < 2 || !isSep(path[0]) || !isSep(path[1]))
        return 0;
    // Device paths \\.\X and \\?\X: the volume is the prefix and its first element.
    if (path.size() >= 4 && (path[2] == '.' || path[2] == '?') && isSep(path[3])) {
        // In "\\?\C:\x" the element after the prefix is "C:", so the length is 6.
        size_t i = 4;
        while (i < path.size() && !isSep(path[i]))
            ++i;
        return i;
    }
    // UNC \\server\share.
    size_t i = 2;
    // A share needs both a server and a share name: "\\srv\data\x" gives 10, while "\\srv" and
    // "\\srv\" give 0 and are treated as ordinary rooted paths.
    if (i >= path.size() || isSep(path[i]))
        return 0;
    while (i < path.size() && !isSep(path[i]))
        ++i;
    if (i >= path.size())
        return 0;
    ++i;
    if (i >= path.size() || isSep(path[i]))
        return 0;
    while (i < path.size() && !isSep(path[i]))
        ++i;
    return i;
}

std::string CleanPath(std::string_view path) {
    size_t volLen = VolumeNameLength(path);
    std::string vol = fromSlash(path.substr(0, volLen));
    std::string_view rest = path.substr(volLen);
    // Length 2 can only be a drive. A bare "C:" means the current folder on that drive, so it
    // becomes "C:."; adding a backslash would turn it into the root.
    if (rest.empty())
        return vol.empty() ? "." : (volLen == 2 ? vol + "." : vol);
    bool rooted = isSep(rest[0]);
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i]))
            ++i;
        size_t start = i;
        while (i < rest.size() && !isSep(rest[i]))
            ++i;
        std::string_view elem = rest.substr(start, i - start);
        if (elem.empty() || elem == ".")
            continue;
        // A ".." cancels the element before it, unless that is itself a kept "..". "a\..\..\b"
        // becomes "..\b", but "C:\a\..\..\b" becomes "C:\b", because nothing lies above a root.
        if (elem == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(elem);
            continue;
        }
        parts.push_back(elem);
    }
    if (parts.empty() && !rooted)
        return vol + ".";
    std::string out = vol;
    if (rooted)
        out += '\\';
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            out += '\\';
        out += parts[k];
    }
    if (out.empty())
        return ".";
    return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
    std::string joined;
    bool any = false;
    for (std::string_view e : elems) {
        if (e.empty())
            continue;
        if (any)
            joined += '\\';
        joined += e;
        any = true;
    }
    // Cleaning an empty string would give ".", so having no elements is handled apart.
    return any ? CleanPath(joined) : std::string();
}

std::string DirName(std::string_view path) {
    size_t volLen = VolumeNameLength(path);
    size_t i = path.size();
    // Stops just after the last separator, which keeps a root whole: "C:\x" gives "C:\". A
    // trailing separator counts too, so "a\b\" gives "a\b".
    while (i > volLen && !isSep(path[i - 1]))
        --i;
    std::string dir = CleanPath(path.substr(0, i));
    // Nothing but the volume precedes the last element: "C:x" gives "C:." and "\\srv\data" gives
    // itself.
    if (i == volLen && volLen > 0)
        return std::string(fromSlash(path.substr(0, volLen))) + (volLen == 2 ? "." : "");
    return dir;
}

std::string BaseName(std::string_view path) {
    size_t volLen = VolumeNameLength(path);
    path = path.substr(volLen);
    // Trailing separators are dropped first, so "a\b\" gives "b", whereas DirName keeps "a\b" for
    // the same path. A root or bare volume gives "\" and an empty path gives ".".
    while (!path.empty() && isSep(path.back()))
        path.remove_suffix(1);
    if (path.empty())
        return volLen ? "\\" : ".";
    size_t i = path.size();
    while (i > 0 && !isSep(path[i - 1]))
        --i;
    return std::string(path.substr(i));
}

std::string Getenv(std::string_view name) {
    std::wstring wname = base::Widen(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::string();
        // On success n excludes the terminator and is below the buffer size; otherwise it is the
        // size needed, terminator included. The loop repeats because the value may grow between
        // two calls. A variable set to an empty value reads like an unset one.
        if (n < buf.size()) {
            buf.resize(n);
            return base::Narrow(buf);
        }
        buf.resize(n);
    }
}

std::string KnownFolder(const GUID& id) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string out = SUCCEEDED(hr) && path ? base::Narrow(path) : std::string();
    CoTaskMemFree(path);  // set even on failure, and null is allowed
    return out;
}

std::string ExePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::string();
        // GetModuleFileNameW truncates when the buffer is too small and returns the full buffer
        // size, without saying how much it needs. So only a smaller n proves the path is complete,
        // and otherwise the buffer doubles.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        if (buf.size() > 32768)
            return std::string();
        buf.resize(buf.size() * 2);
    }
    return base::Narrow(buf);
}

namespace {

// The path with symbolic links resolved, or "" when that cannot be done.
std::string resolveLinks(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath)
        return std::string();
    // Access 0 is enough to ask for the final path and avoids conflicts with other users of the
    // file. FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well.
    base::UniqueFile file(CreateFileW(wpath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return std::string();
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
    }
    if (n == 0 || n >= buf.size())
        return std::string();
    buf.resize(n);
    std::string out = base::Narrow(buf);
    // GetFinalPathNameByHandleW answers in the \\?\ form; give back an ordinary path.
    if (out.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + out.substr(8);
    if (out.rfind("\\\\?\\", 0) == 0)
        return out.substr(4);
    return out;
}

}  // namespace

std::string ExeDir() {
    std::string exe = ExePath();
    if (exe.empty())
        return ".";
    // A launcher started through a symbolic link gets the folder of the real file, not of the
    // link. If resolving fails, the path as started is used.
    std::string resolved = resolveLinks(exe);
    return DirName(resolved.empty() ? exe : resolved);
}

}  // namespace platform

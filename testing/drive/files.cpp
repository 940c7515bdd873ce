/*
 * Works on files and folders through the wide Win32 calls, widening each narrow path on the way in
 * and narrowing found names on the way out. The two tree functions recurse folder by folder,
 * CopyTree on the names ListDir gives it, RemoveTree on its own search. Failures come back as a
 * value (an empty list, nullopt, false, a base::Error), except from RemoveTree, which reports
 * nothing.
 */
#include "drive/files.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "base/handles.h"
#include "base/utf.h"

namespace drive {

void RemoveTree(const std::string& path) {
    std::wstring wpath = base::Widen(path);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((wpath + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = wpath + L"\\" + name;
            // DeleteFileW and RemoveDirectoryW refuse read-only entries, so the attributes are
            // reset first. The folder test below reads fd, filled in before the reset.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(base::Narrow(child));
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle keeps the folder open, so it has to be closed before RemoveDirectoryW
        // can take the folder away.
        FindClose(h);
    }
    SetFileAttributesW(wpath.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Only one of these two calls can fit what wpath is; the other fails without effect. For a
    // plain file the search above finds nothing and DeleteFileW does the work.
    RemoveDirectoryW(wpath.c_str());
    DeleteFileW(wpath.c_str());
}

base::Error CopyTree(const std::string& from, const std::string& to) {
    SHCreateDirectoryExW(nullptr, base::Widen(to).c_str(), nullptr);
    for (const auto& name : ListDir(from)) {
        std::string src = from + "\\" + name, dst = to + "\\" + name;
        if (IsDirectory(src)) {
            // The first failure ends the whole copy; what was copied until then stays in place.
            if (auto err = CopyTree(src, dst))
                return err;
        } else if (!CopyFileW(base::Widen(src).c_str(), base::Widen(dst).c_str(), FALSE)) {
            return base::Error::Msg("copy " + src + " failed: " + std::to_string(GetLastError()));
        }
    }
    return base::NoError();
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(base::Widen(dir + "\\*").c_str(), &fd);
    // A missing folder and one that cannot be read both give the same empty list as an empty
    // folder.
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = base::Narrow(fd.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
    base::UniqueFile f(CreateFileW(base::Widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size))
        return std::nullopt;
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        // At most 16 MiB (1 << 24 bytes) a call, which keeps the count within a DWORD: 40 MiB is
        // read as 16, 16 and 8.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
        if (!ReadFile(f.get(), data.data() + done, chunk, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        done += got;
    }
    // A file that shrank after its size was taken ends early at got == 0, and the unread zero
    // bytes are cut off here.
    data.resize(done);
    return data;
}

bool WriteFileBytes(const std::string& path, const std::string& data) {
    // Share mode 0 makes the open fail while another handle has the file open for reading or
    // writing. CREATE_ALWAYS empties an existing file at once, so a write failing later leaves it
    // partial.
    base::UniqueFile f(CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24));
        if (!WriteFile(f.get(), data.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool IsDirectory(const std::string& path) {
    DWORD a = GetFileAttributesW(base::Widen(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
    // missing path would pass for a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) { return GetFileAttributesW(base::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace drive

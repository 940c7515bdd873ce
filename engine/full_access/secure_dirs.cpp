#include "engine/full_access/secure_dirs.h"

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <mutex>
#include <vector>

#include "base/utf.h"
#include "base/win_error.h"
#include "engine/paths.h"

namespace engine {
namespace {

constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Read and execute: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
// Modify: FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE.
constexpr wchar_t kProgramFolderSddl[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;S-1-15-2-1)"
    L"(A;OICI;0x1200a9;;;S-1-15-2-2)";
constexpr wchar_t kServiceConfigSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// FILE_ALL_ACCESS for SYSTEM and Administrators; READ_CONTROL alone for OWNER RIGHTS (S-1-3-4),
// which takes the owner's implicit right to change the DACL away.
constexpr wchar_t kPasswordPipeSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;RC;;;S-1-3-4)";
// MUTEX_ALL_ACCESS for SYSTEM and Administrators.
constexpr wchar_t kRunLockSddl[] = L"O:BAD:P(A;;0x1f0001;;;SY)(A;;0x1f0001;;;BA)";

std::mutex& seamMutex() {
    static std::mutex mu;
    return mu;
}
std::function<void(const SecuredFolderCall&)>& securedFolderRecorder() {
    static std::function<void(const SecuredFolderCall&)> recorder;
    return recorder;
}
std::function<void(const std::string&)>& betweenListAndOpen() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void recordSecured(const std::string& path, bool created, DirSecurity kind, PSECURITY_DESCRIPTOR sd) {
    std::lock_guard lock(seamMutex());
    if (!securedFolderRecorder())
        return;
    SecuredFolderCall call{path, created, kind, {}};
    if (sd) {
        const BYTE* bytes = static_cast<const BYTE*>(sd);
        call.descriptor.assign(bytes, bytes + GetSecurityDescriptorLength(sd));
    }
    securedFolderRecorder()(call);
}

base::Error badPath(const std::string& path) {
    return base::Error::WithCode(ERROR_INVALID_NAME, "invalid path: " + path);
}

// The current token's user SID; empty when it cannot be read.
std::vector<BYTE> tokenUser() {
    base::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    std::vector<BYTE> out(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(out.size()), out.data(), sid))
        return {};
    return out;
}

// The user Wine reports as every file's owner; null on Windows.
PSID wineFileOwner() {
    static const std::vector<BYTE> user = runningUnderWine() ? tokenUser() : std::vector<BYTE>();
    return user.empty() ? nullptr : const_cast<BYTE*>(user.data());
}

// GetFileAttributesW looks at the entry itself, never through a link. Under Wine it is also the
// only call that reports a Unix symbolic link as a reparse point: a handle opened on one, even
// with FILE_FLAG_OPEN_REPARSE_POINT, is the link's target.
DWORD pathAttributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

constexpr DWORD kHeldAccess =
    READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kLookAccess = READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The entry itself, never what a reparse point leads to.
base::UniqueFile openNoFollow(const std::wstring& path, DWORD access, DWORD share) {
    return base::UniqueFile(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

base::Error reparseError(const std::string& path) {
    return base::Error::WithCode(ERROR_REPARSE_POINT_ENCOUNTERED,
                                 path + ": a junction or link stands here; refused");
}

// The checks on an opened folder: attributes from the handle (and those the path showed before
// it was opened), then the owner from the handle.
base::Error checkDir(HANDLE h, const std::string& path, DWORD pathAttrs) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return base::LastError("attributes of " + path);
    const DWORD attrs = tag.FileAttributes | (pathAttrs == INVALID_FILE_ATTRIBUTES ? 0 : pathAttrs);
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return reparseError(path);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return base::Error::WithCode(ERROR_DIRECTORY, path + ": not a folder");
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    base::UniqueLocalMem sdOwner(sd);
    if (rc != ERROR_SUCCESS)
        return base::ErrorFromCode(rc, "owner of " + path);
    if (!isTrustedOwner(owner, wineFileOwner()))
        return base::Error::WithCode(ERROR_INVALID_OWNER,
                                     path + ": owned by neither Administrators, SYSTEM nor TrustedInstaller; refused");
    return base::NoError();
}

base::Result<HeldDir> openChecked(const std::string& path, DWORD access, DWORD share) {
    using R = base::Result<HeldDir>;
    auto wpath = base::TryWiden(path);
    if (!wpath || wpath->empty())
        return R::Fail(badPath(path));
    const DWORD before = pathAttributes(*wpath);
    if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_REPARSE_POINT))
        return R::Fail(reparseError(path));
    base::UniqueFile h = openNoFollow(*wpath, access, share);
    if (!h)
        return R::Fail(base::LastError("open " + path));
    if (auto err = checkDir(h.get(), path, pathAttributes(*wpath)))
        return R::Fail(err);
    return R::Ok(HeldDir(std::move(h), path));
}

// The folders of a path from its volume's root down, the path itself last.
std::vector<std::string> foldersDown(const std::string& path) {
    const std::string clean = platform::CleanPath(path);
    const size_t volume = platform::VolumeNameLength(clean);
    std::vector<std::string> out;
    std::string at = clean.substr(0, volume) + "\\";
    out.push_back(at);
    size_t start = volume;
    while (start < clean.size()) {
        if (clean[start] == '\\') {
            ++start;
            continue;
        }
        size_t end = clean.find('\\', start);
        if (end == std::string::npos)
            end = clean.size();
        if (at.back() != '\\')
            at += '\\';
        at += clean.substr(start, end - start);
        out.push_back(at);
        start = end;
    }
    return out;
}

struct DirEntry {
    std::wstring name;
    DWORD attributes = 0;
    uint64_t fileId = 0;  // 0 where the file system gives none
};

// The entries of a folder, read through the handle that holds it: the very folder checked, and no
// second open (Wine's FindFirstFile opens without delete sharing, and fails on a folder held with
// DELETE access).
base::Result<std::vector<DirEntry>> listHeld(HANDLE dir, const std::string& path) {
    using R = base::Result<std::vector<DirEntry>>;
    std::vector<DirEntry> out;
    std::vector<BYTE> buf(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, cls, buf.data(), static_cast<DWORD>(buf.size()))) {
            DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES)
                return R::Ok(std::move(out));
            return R::Fail(base::ErrorFromCode(code, "list " + path));
        }
        cls = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            auto* info = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                out.push_back({std::move(name), info->FileAttributes, static_cast<uint64_t>(info->FileId.QuadPart)});
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
}

// The final path Windows gives an open handle; "" when it cannot.
std::wstring finalPath(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
    }
    if (n == 0 || n >= buf.size())
        return std::wstring();
    buf.resize(n);
    return buf;
}

bool sameText(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the open file is the entry `name` of the folder `parent` holds, not what a link there
// leads to. On Windows a file opened with FILE_OPEN_REPARSE_POINT is the link itself; under Wine
// a Unix link to a file shows no reparse point at all and the handle is its target, whose final
// path then lies elsewhere. The folder's path comes from its held handle, never from a path
// walked again (which a junction on the way would lead elsewhere, the file's path with it).
bool isTheEntryItself(HANDLE file, HANDLE parent, const std::wstring& name) {
    const std::wstring folderPath = finalPath(parent);
    const std::wstring filePath = finalPath(file);
    if (folderPath.empty() || filePath.empty())
        return false;
    const std::wstring want = folderPath.back() == L'\\' ? folderPath + name : folderPath + L"\\" + name;
    return sameText(filePath, want);
}

base::Error setDisposition(HANDLE h, const std::string& path) {
    FILE_DISPOSITION_INFO info{TRUE};
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info))
        return base::LastError("delete " + path);
    return base::NoError();
}

using NtOpenFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
using NtStatusToDosFn = ULONG(NTAPI*)(NTSTATUS);

template <class Fn>
Fn ntdllProc(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

// The entry `name` of the folder `parent` holds, opened through that handle (never by a full path
// again) and as itself, not what a reparse point leads to. The last error says why not.
base::UniqueFile openChild(HANDLE parent, const std::wstring& name, ACCESS_MASK access) {
    static const auto open = ntdllProc<NtOpenFileFn>("NtOpenFile");
    static const auto toDos = ntdllProc<NtStatusToDosFn>("RtlNtStatusToDosError");
    if (!open || !toDos || name.empty() || name.find(L'\\') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return base::UniqueFile();
    }
    UNICODE_STRING us;
    us.Buffer = const_cast<PWSTR>(name.c_str());
    us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    NTSTATUS st = open(&h, access | SYNCHRONIZE, &oa, &io, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT);
    if (st < 0) {
        SetLastError(toDos(st));
        return base::UniqueFile();
    }
    return base::UniqueFile(h);
}

uint64_t fileIdOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return 0;
    return (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The listing named this file: one put in its place since (a link, another folder) is not.
bool sameAsListed(HANDLE h, const DirEntry& entry) {
    return entry.fileId == 0 || fileIdOf(h) == entry.fileId;
}

base::Error removeContents(HANDLE dir, const std::string& path);

// One plain file of a held folder, checked on the handle that deletes it. A read-only file goes too.
base::Error removeChildFile(HANDLE parent, const std::string& parentPath, const DirEntry& entry) {
    const std::string path = platform::JoinPath({parentPath, base::Narrow(entry.name)});
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return reparseError(path);
    base::UniqueFile h = openChild(parent, entry.name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!h)
        return base::LastError("open " + path);
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic))
        return base::LastError("attributes of " + path);
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return reparseError(path);
    if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return base::Error::WithCode(ERROR_DIRECTORY_NOT_SUPPORTED, path + ": a folder");
    if (!sameAsListed(h.get(), entry) || !isTheEntryItself(h.get(), parent, entry.name))
        return reparseError(path);
    if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
        // A read-only file refuses deletion; the attribute goes first, on the same handle.
        FILE_BASIC_INFO change{};  // times of 0: left as they are
        change.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (change.FileAttributes == 0)
            change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(h.get(), FileBasicInfo, &change, sizeof change))
            return base::LastError("clear read-only " + path);
    }
    return setDisposition(h.get(), path);
}

// One subfolder of a held folder, opened through it and checked as listed, emptied, deleted.
base::Error removeChildDir(HANDLE parent, const std::string& parentPath, const DirEntry& entry) {
    const std::string path = platform::JoinPath({parentPath, base::Narrow(entry.name)});
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return reparseError(path);
    base::UniqueFile h = openChild(parent, entry.name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    if (!h)
        return base::LastError("open " + path);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return base::LastError("attributes of " + path);
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !sameAsListed(h.get(), entry))
        return reparseError(path);
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return base::Error::WithCode(ERROR_DIRECTORY, path + ": not a folder");
    if (auto err = removeContents(h.get(), path))
        return err;
    return setDisposition(h.get(), path);
}

// Everything in the folder `dir` holds, never following a reparse point: one found is left, with
// the folders above it, and reported.
base::Error removeContents(HANDLE dir, const std::string& path) {
    auto entries = listHeld(dir, path);
    if (!entries.ok())
        return entries.error;
    base::Error first;
    for (const DirEntry& entry : entries.value) {
        {
            std::lock_guard lock(seamMutex());
            if (betweenListAndOpen())
                betweenListAndOpen()(platform::JoinPath({path, base::Narrow(entry.name)}));
        }
        base::Error err = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ? removeChildDir(dir, path, entry)
                                                                        : removeChildFile(dir, path, entry);
        if (err && !first)
            first = err;
    }
    return first;
}

// A folder opened as itself for listing and deleting below it; checked not to be a reparse point
// by its path's attributes (the only sign of a Unix link under Wine) and its handle's.
base::Result<base::UniqueFile> openFolderNoFollow(const std::string& path, DWORD access) {
    using R = base::Result<base::UniqueFile>;
    auto wpath = base::TryWiden(path);
    if (!wpath || wpath->empty())
        return R::Fail(badPath(path));
    const DWORD attrs = pathAttributes(*wpath);
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return R::Fail(base::LastError("open " + path));
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return R::Fail(reparseError(path));
    base::UniqueFile dir = openNoFollow(*wpath, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!dir)
        return R::Fail(base::LastError("open " + path));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(dir.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return R::Fail(base::LastError("attributes of " + path));
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return R::Fail(reparseError(path));
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return R::Fail(base::Error::WithCode(ERROR_DIRECTORY, path + ": not a folder"));
    return R::Ok(std::move(dir));
}

}  // namespace

bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool isTrustedOwner(PSID owner, PSID wineUser) {
    if (!owner || !IsValidSid(owner))
        return false;
    if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid))
        return true;
    PSID trustedInstaller = nullptr;
    if (ConvertStringSidToSidW(kTrustedInstallerSid, &trustedInstaller)) {
        base::UniqueLocalMem owned(trustedInstaller);
        if (EqualSid(owner, trustedInstaller))
            return true;
    }
    return wineUser && IsValidSid(wineUser) && EqualSid(owner, wineUser);
}

std::wstring dirSecuritySddl(DirSecurity kind) {
    return kind == DirSecurity::ProgramFolder ? kProgramFolderSddl : kServiceConfigSddl;
}

base::Result<base::UniqueLocalMem> dirSecurityDescriptor(DirSecurity kind) {
    return securityDescriptorFromSddl(dirSecuritySddl(kind));
}

base::Error HeldDir::renameTo(const std::string& newPath) {
    auto wnew = base::TryWiden(newPath);
    if (!wnew)
        return badPath(newPath);
    const std::wstring& target = *wnew;  // an absolute path, as FILE_RENAME_INFO takes one
    std::vector<BYTE> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    memcpy(info->FileName, target.data(), info->FileNameLength);
    if (!SetFileInformationByHandle(handle_.get(), FileRenameInfo, info, static_cast<DWORD>(buf.size())))
        return base::LastError("rename " + path_ + " to " + newPath);
    path_ = newPath;
    return base::NoError();
}

base::Error HeldDir::deleteOnClose() { return setDisposition(handle_.get(), path_); }

base::Result<HeldDir> OpenTrustedDir(const std::string& path) {
    return openChecked(path, kHeldAccess, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

base::Result<HeldDir> EnsureTrustedDir(const std::string& path, DirSecurity kind) {
    using R = base::Result<HeldDir>;
    auto wpath = base::TryWiden(path);
    if (!wpath || wpath->empty())
        return R::Fail(badPath(path));
    auto sd = dirSecurityDescriptor(kind);
    if (!sd.ok())
        return R::Fail(sd.error);
    bool made = false;
    if (pathAttributes(*wpath) == INVALID_FILE_ATTRIBUTES) {
        SECURITY_ATTRIBUTES sa{sizeof sa, sd.value.get(), FALSE};
        // Created with its descriptor, so it is never there without it. One made by someone else in
        // between (ERROR_ALREADY_EXISTS) is checked below like any existing one.
        recordSecured(path, true, kind, sd.value.get());
        made = CreateDirectoryW(wpath->c_str(), &sa) != FALSE;
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS)
            return R::Fail(base::LastError("mkdir " + path));
    }
    auto held = OpenTrustedDir(path);
    if (!held.ok() || made)
        return held;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (!GetSecurityDescriptorDacl(sd.value.get(), &present, &dacl, &defaulted) ||
        !GetSecurityDescriptorOwner(sd.value.get(), &owner, &defaulted))
        return R::Fail(base::LastError("security descriptor"));
    // The owner too: an owner may always change a folder's DACL.
    recordSecured(path, false, kind, sd.value.get());
    DWORD rc = SetSecurityInfo(held.value.handle(), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               owner, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS)
        return R::Fail(base::ErrorFromCode(rc, "set the security of " + path));
    return held;
}

base::Error CheckTrustedChain(const std::string& path) {
    for (const std::string& dir : foldersDown(path)) {
        auto held = openChecked(dir, kLookAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        if (!held.ok())
            return held.error;
    }
    return base::NoError();
}

base::Error CheckNoReparseOnTheWay(const std::string& path) {
    const std::vector<std::string> dirs = foldersDown(path);
    for (size_t i = 1; i < dirs.size(); ++i) {
        auto wdir = base::TryWiden(dirs[i]);
        if (!wdir)
            return badPath(dirs[i]);
        DWORD attrs = pathAttributes(*wdir);
        if (attrs == INVALID_FILE_ATTRIBUTES)
            continue;
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            return reparseError(dirs[i]);
        base::UniqueFile h = openNoFollow(*wdir, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (h && GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return reparseError(dirs[i]);
    }
    return base::NoError();
}

base::Result<std::vector<std::string>> DeleteMatchingPlainFiles(const std::string& folder,
                                                               const std::function<bool(std::string_view)>& matches) {
    using R = base::Result<std::vector<std::string>>;
    auto dir = openFolderNoFollow(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!dir.ok())
        return R::Fail(dir.error);
    auto entries = listHeld(dir.value.get(), folder);
    if (!entries.ok())
        return R::Fail(entries.error);
    std::vector<std::string> deleted;
    for (const DirEntry& entry : entries.value) {
        const std::string name = base::Narrow(entry.name);
        if ((entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || !matches(name))
            continue;
        if (!removeChildFile(dir.value.get(), folder, entry))
            deleted.push_back(platform::JoinPath({folder, name}));
    }
    return R::Ok(std::move(deleted));
}

base::Error RemoveTreeNoFollow(const std::string& path) {
    auto wpath = base::TryWiden(path);
    if (!wpath || wpath->empty())
        return badPath(path);
    const DWORD attrs = pathAttributes(*wpath);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        return isMissing(code) ? base::NoError() : base::ErrorFromCode(code, "remove " + path);
    }
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return reparseError(path);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        // A plain file given as the tree: deleted through its folder's handle, as one inside would be.
        auto parent = openFolderNoFollow(platform::DirName(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
        if (!parent.ok())
            return parent.error;
        return removeChildFile(parent.value.get(), platform::DirName(path), DirEntry{base::Widen(platform::BaseName(path)), attrs, 0});
    }
    auto dir = openFolderNoFollow(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
    if (!dir.ok())
        return dir.error;
    if (auto err = removeContents(dir.value.get(), path))
        return err;
    return setDisposition(dir.value.get(), path);
}

base::Error RemoveHeldTree(HeldDir& dir) {
    if (!dir.valid())
        return base::Error::WithCode(ERROR_INVALID_HANDLE, "remove " + dir.path() + ": not held");
    if (auto err = removeContents(dir.handle(), dir.path()))
        return err;
    if (auto err = dir.deleteOnClose())
        return err;
    dir.close();
    return base::NoError();
}

void setSecuredFolderRecorderForTest(std::function<void(const SecuredFolderCall&)> recorder) {
    std::lock_guard lock(seamMutex());
    securedFolderRecorder() = std::move(recorder);
}

void setBetweenListAndOpenForTest(std::function<void(const std::string& child)> hook) {
    std::lock_guard lock(seamMutex());
    betweenListAndOpen() = std::move(hook);
}

std::wstring passwordPipeSddl() { return kPasswordPipeSddl; }
std::wstring runLockSddl() { return kRunLockSddl; }

base::Result<base::UniqueLocalMem> securityDescriptorFromSddl(const std::wstring& sddl) {
    using R = base::Result<base::UniqueLocalMem>;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return R::Fail(base::LastError("security descriptor"));
    return R::Ok(base::UniqueLocalMem(sd));
}

}  // namespace engine

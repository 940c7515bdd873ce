/*
 * Starts Unix programs through Wine's Z: drive, which shows the Unix root, and learns of their
 * work by polling the file system until the effect shows. UnixPath translates a path through an
 * export that only Wine has, and RunUnix starts the program. The two guard classes build on both:
 * the constructor makes a change and the destructor undoes it. An empty path or a failed start
 * ends a step early and leaves made() false.
 */
#include "support/unix_host.h"

#include <aclapi.h>
#include <sddl.h>

#include "base/handles.h"
#include "base/utf.h"
#include "drive/processes.h"
#include "support/launcher_process.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

bool isReparse(const std::string& path) {
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a reparse point.
    DWORD a = GetFileAttributesW(base::Widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string UnixPath(const std::string& windowsPath) {
    using UnixNameFn = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return "";
    char* path = unixName(base::Widen(windowsPath).c_str());
    if (!path)
        return "";
    std::string out = path;
    // Wine allocates the string on the process heap and leaves it to the caller, so it is copied
    // before it is freed.
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

bool RunUnix(const std::string& program, const std::vector<std::string>& args) {
    if (!UnderWine())
        return false;
    const std::string exe = "Z:\\usr\\bin\\" + program;
    std::wstring cmd = drive::CommandLine(program, args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(base::Widen(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    if (pi.hThread)
        CloseHandle(pi.hThread);
    // True means started, not succeeded: the exit status is never seen.
    return true;
}

UnixSymlink::UnixSymlink(const std::string& target, const std::string& link) : link_(link) {
    std::string utarget = UnixPath(target), ulink = UnixPath(link);
    // With -n an existing link to a folder is replaced; without it ln would put the new link
    // inside that folder.
    if (utarget.empty() || ulink.empty() || !RunUnix("ln", {"-sfn", utarget, ulink}))
        return;
    made_ = WaitFor([&] { return isReparse(link_); }, 10s);
}

UnixSymlink::~UnixSymlink() {
    std::string ulink = UnixPath(link_);
    // Not tied to made_: a link that appeared only after the 10 s wait is removed too.
    if (ulink.empty() || !RunUnix("rm", {"-f", ulink}))
        return;
    WaitFor([&] { return GetFileAttributesW(base::Widen(link_).c_str()) == INVALID_FILE_ATTRIBUTES; }, 10s);
}

ForeignOwner::ForeignOwner(const std::string& path) : path_(path) {
    std::string upath = UnixPath(path);
    if (upath.empty() || !RunUnix("chown", {"65534:65534", upath}))
        return;
    // Changing the owner takes root rights; without them the wait runs its full 10 s and made_
    // stays false.
    made_ = WaitFor([&] { return OwnerSid(path_) == "S-1-5-7"; }, 10s);
}

ForeignOwner::~ForeignOwner() {
    std::string upath = UnixPath(path_);
    std::string uparent = UnixPath(path_.substr(0, path_.find_last_of('\\')));
    if (!made_ || upath.empty() || uparent.empty() || !RunUnix("chown", {"--reference=" + uparent, upath}))
        return;
    WaitFor([&] { return OwnerSid(path_) != "S-1-5-7"; }, 10s);
}

std::string OwnerSid(const std::string& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(base::Widen(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return "";
    // The owner SID points into the descriptor, so holder must outlive the conversion below.
    base::UniqueLocalMem holder(sd);
    LPWSTR text = nullptr;
    if (!owner || !ConvertSidToStringSidW(owner, &text))
        return "";
    std::string out = base::Narrow(text);
    LocalFree(text);
    return out;
}

}  // namespace testsupport

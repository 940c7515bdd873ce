#include "support/launcher_process.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <thread>

#include "base/utf.h"
#include "engine/files.h"
#include "support/profile.h"

namespace testsupport {
namespace {

struct Search {
    DWORD pid;
    const wchar_t* cls;
    bool visibleOnly;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[256] = {};
    GetClassNameW(h, cls, 256);
    if (pid == s->pid && (!s->visibleOnly || IsWindowVisible(h)) && wcscmp(cls, s->cls) == 0) {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND TopLevelWindowOf(DWORD pid, const wchar_t* className, bool visibleOnly) {
    Search search{pid, className, visibleOnly, nullptr};
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}

std::string DemoEngineID() {
    std::wstring exe = base::Widen(DemoAppDir() + "\\TavikDesk.exe");
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0))
        return "";
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = w;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe + L"\" --get-id";
    BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(w);
    std::string out;
    if (ok) {
        char buf[256];
        DWORD n;
        while (ReadFile(r, buf, sizeof(buf), &n, nullptr) && n > 0)
            out.append(buf, n);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(r);
    return base::TrimSpace(out);
}

LauncherProcess::LauncherProcess(const TempDir& profile, std::vector<std::pair<std::string, std::string>> extraEnv,
                                 const std::string& exePath, unsigned start)
    : profile_(profile.path()) {
    local_ = profile_ + "\\Local";
    CreateDirectoryW(base::Widen(local_).c_str(), nullptr);
    CreateDirectoryW(base::Widen(profile_ + "\\Roaming").c_str(), nullptr);
    std::vector<std::pair<std::string, std::string>> vars = {
        {"LOCALAPPDATA", local_}, {"APPDATA", profile_ + "\\Roaming"}, {"USERPROFILE", profile_}};
    for (auto& v : extraEnv)
        vars.push_back(v);
    // This process's environment with the profile's variables replaced.
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        bool replaced = false;
        for (auto& v : vars) {
            std::wstring prefix = base::Widen(v.first) + L"=";
            if (_wcsnicmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0)
                replaced = true;
        }
        if (!replaced)
            block += entry + L'\0';
    }
    FreeEnvironmentStringsW(env);
    for (auto& v : vars)
        block += base::Widen(v.first + "=" + v.second) + L'\0';
    block += L'\0';

    std::wstring exe = base::Widen(exePath.empty() ? BinPath("TavikDesk.exe") : exePath);
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring cwd = base::Widen(profile_);
    // Under Wine a start has failed once in CI, within milliseconds and without an error we
    // could see; a failed start is tried again and said on stderr rather than taken as the
    // behaviour under test.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const bool suspended = (start & kSuspended) != 0;
        const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (suspended ? CREATE_SUSPENDED : 0) |
                            ((start & kDetached) ? DETACHED_PROCESS : 0);
        if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, block.data(), cwd.c_str(), &si,
                           &pi)) {
            process_.reset(pi.hProcess);
            thread_.reset(pi.hThread);
            if (!suspended)
                thread_.reset();
            pid_ = pi.dwProcessId;
            startError_ = 0;
            return;
        }
        startError_ = GetLastError();
        fprintf(stderr, "starting %ls failed (attempt %d, error %lu)\n", exe.c_str(), attempt,
                static_cast<unsigned long>(startError_));
        Sleep(500);
    }
}

testing::AssertionResult LauncherProcess::started() const {
    if (process_)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "CreateProcess error " << startError_;
}

void LauncherProcess::resume() {
    if (thread_)
        ResumeThread(thread_.get());
    thread_.reset();
}

void LauncherProcess::endLauncher() {
    if (process_) {
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), 5000);
    }
}

LauncherProcess::~LauncherProcess() {
    if (process_) {
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), 5000);
    }
    endServer();
}

HWND LauncherProcess::findWindow(std::chrono::milliseconds limit) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            found = TopLevelWindowOf(pid_, L"TavikDeskMainWindow", true);
            return found != nullptr || WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
        },
        limit);
    return found;
}

DWORD LauncherProcess::waitExit(std::chrono::milliseconds limit) {
    DWORD code = STILL_ACTIVE;
    if (process_ && WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0)
        GetExitCodeProcess(process_.get(), &code);
    return code;
}

DWORD LauncherProcess::serverPid() const {
    auto pidText = engine::ReadWholeFile(rootDir() + "\\server.pid");
    if (!pidText.ok())
        return 0;
    return static_cast<DWORD>(strtoul(base::TrimSpace(pidText.value).c_str(), nullptr, 10));
}

// The engine server the launcher started outlives it by design; a test must not leave it.
void LauncherProcess::endServer() {
    if (leaveServer_)
        return;
    DWORD pid = serverPid();
    if (pid == 0)
        return;
    base::UniqueHandle p(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p)
        return;
    wchar_t image[MAX_PATH * 2] = {};
    DWORD n = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(p.get(), 0, image, &n) &&
        base::AsciiLower(base::Narrow(image)).find(base::AsciiLower(profile_)) == 0) {
        TerminateProcess(p.get(), 9);
        WaitForSingleObject(p.get(), 5000);
    }
}

}  // namespace testsupport

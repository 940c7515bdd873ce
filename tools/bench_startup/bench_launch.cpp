/*
 * Starts a program with its per-user folders redirected, finds its window and ends it. Profile
 * builds the environment block, start launches a program with such a block, visibleMainWindow
 * searches by process id, and end takes the Started that start returned. endServer instead ends a
 * process known only by the number in a file.
 */
#include "tools/bench_startup/bench_launch.h"

#include <cstdio>

namespace bench {

Profile::Profile(const std::wstring& dir) : dir_(dir) {
    CreateDirectoryW(dir_.c_str(), nullptr);
    CreateDirectoryW((dir_ + L"\\Local").c_str(), nullptr);
    CreateDirectoryW((dir_ + L"\\Roaming").c_str(), nullptr);
    const std::wstring vars[][2] = {
        {L"LOCALAPPDATA", dir_ + L"\\Local"}, {L"APPDATA", dir_ + L"\\Roaming"}, {L"USERPROFILE", dir_}};
    wchar_t* env = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, which ends the loop.
    // Comparing the "=" too keeps a longer name such as APPDATA_X from being dropped.
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) {
        bool replaced = false;
        for (auto& v : vars)
            if (_wcsnicmp(p, (v[0] + L"=").c_str(), v[0].size() + 1) == 0)
                replaced = true;
        if (!replaced)
            env_ += std::wstring(p) + L'\0';
    }
    FreeEnvironmentStringsW(env);
    for (auto& v : vars)
        env_ += v[0] + L"=" + v[1] + L'\0';
    env_ += L'\0';
}

Started start(const std::wstring& exe, const std::wstring& cwd, const std::wstring& env) {
    Started s;
    // CreateProcessW may write to its command line, so it gets a buffer of its own; the quotes
    // keep a path with spaces in one piece.
    std::wstring cmd = L"\"" + exe + L"\"";
    std::wstring block = env;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // Detached, as Explorer starts it: no console of ours for the launcher's children to share.
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                       block.data(), cwd.c_str(), &si, &pi)) {
        s.process.reset(pi.hProcess);
        CloseHandle(pi.hThread);
        s.pid = pi.dwProcessId;
    }
    return s;
}

HWND visibleMainWindow(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } s{pid, nullptr};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD p = 0;
            GetWindowThreadProcessId(h, &p);
            // Owned windows are passed over, as are those at most 100 pixels wide; with no match
            // the result stays null.
            if (p == s->pid && IsWindowVisible(h) && GetWindow(h, GW_OWNER) == nullptr) {
                RECT r;
                GetWindowRect(h, &r);
                if (r.right - r.left > 100) {
                    s->found = h;
                    return FALSE;
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

void end(Started& s) {
    // A failed start left no handle to end. TerminateProcess returns before the process is gone,
    // hence the wait of up to 5 seconds.
    if (s.process) {
        TerminateProcess(s.process.get(), 0);
        WaitForSingleObject(s.process.get(), 5000);
    }
}

void endServer(const std::wstring& root) {
    FILE* f = _wfopen((root + L"\\server.pid").c_str(), L"rb");
    if (!f)
        return;
    unsigned long pid = 0;
    // Without a number the id becomes 0, which OpenProcess refuses, so nothing is ended.
    if (fscanf(f, "%lu", &pid) != 1)
        pid = 0;
    fclose(f);
    base::UniqueHandle p(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (p)
        TerminateProcess(p.get(), 0);
}

}  // namespace bench

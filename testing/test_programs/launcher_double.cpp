// Stands in for the launcher in the start-up tests: the real entry logic (RunLauncher) with a
// Run double chosen by the arguments. Copied at test time as TavikDesk.exe.
//   fail <text>              Run fails with that text
//   window <state> [extra]   Run shows a window of the launcher's main-window class (state: hidden,
//                            shown, minimized) until closed; extra: "tips" makes an unowned hidden
//                            "...tooltips..." window after it, "helper-before" and "helper-after"
//                            an unowned hidden window of another class (as text services make)
//                            before or after it
//   plain-window <state>     the window without the entry logic (no single-instance mutex)
//   hold <event>             Run holds the mutex without any window, and sets the named event
//                            once it does
//   ok                       Run returns at once without an error
//   load-dll <name>          Run fails with the full path of the DLL that LoadLibraryW(name)
//                            loaded, or "not loaded" (the entry has restricted the search by then)
//   load-dll-first <name>    the same load before the entry logic: exit code 10 loaded, 11 not
//   as-elevated <how> <file> the entry as if started with an elevated token and no verb; how:
//                            "hand-back" (handed back at once) or "refused" (the hand-back fails)
//                            write "handed back" or "told: <why>" to <file>; "shell" hands back
//                            through the real shell. Run writes "ran" to <file> (it must not run)
//   (no arguments)           Run writes "started" to started.txt beside the program, then holds
//                            the mutex (a start handed back through the shell)
// Every mode ends by itself after two minutes so that a failed test leaves nothing behind.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/launcher_window.h"
#include "base/utf.h"
#include "entry.h"

namespace {

constexpr UINT kLifetimeMs = 120000;

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER:
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND makeWindow(const wchar_t* cls, const wchar_t* title) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = wndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    RegisterClassW(&wc);
    return CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

base::Error showWindow(const std::wstring& state, const std::wstring& extra) {
    if (extra == L"helper-before")
        makeWindow(L"TavikDeskDoubleHelper", L"helper");
    HWND hwnd = makeWindow(base::kLauncherWindowClass, L"TavikDesk double");
    if (!hwnd)
        return base::Error::Msg("no window");
    if (state == L"shown")
        ShowWindow(hwnd, SW_SHOWNORMAL);
    else if (state == L"minimized")
        ShowWindow(hwnd, SW_SHOWMINIMIZED);
    if (extra == L"tips")
        makeWindow(L"TavikDeskDouble_tooltips_class", L"");
    if (extra == L"helper-after")
        makeWindow(L"TavikDeskDoubleHelper", L"helper");
    SetTimer(hwnd, 1, kLifetimeMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return base::Error();
}

void writeText(const std::wstring& path, const std::string& text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

std::wstring besideUs(const wchar_t* name) {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    std::wstring arg2 = argc > 2 ? argv[2] : L"";
    std::wstring extra = argc > 3 ? argv[3] : L"";
    if (mode == L"load-dll-first")
        return LoadLibraryW(arg2.c_str()) ? 10 : 11;
    if (mode == L"plain-window")
        return showWindow(arg2, L"") ? 4 : 0;
    if (mode == L"as-elevated") {
        launcher::ElevatedStart elevated;
        elevated.isElevated = [] { return true; };
        if (arg2 == L"hand-back")
            elevated.handBack = [&] {
                writeText(extra, "handed back");
                return base::Error();
            };
        else if (arg2 == L"refused")
            elevated.handBack = [] { return base::Error::WithCode(ERROR_NOT_FOUND, "no shell"); };
        elevated.refuse = [&](const base::Error& why) { writeText(extra, "told: " + why.message()); };
        return launcher::RunLauncher(
            [&]() -> base::Error {
                writeText(extra, "ran");
                return base::Error();
            },
            elevated);
    }
    return launcher::RunLauncher([&]() -> base::Error {
        if (mode == L"fail")
            return base::Error::Msg(base::Narrow(arg2));
        if (mode == L"window")
            return showWindow(arg2, extra);
        if (mode == L"load-dll") {
            HMODULE dll = LoadLibraryW(arg2.c_str());
            wchar_t path[MAX_PATH + 1] = {};
            if (dll)
                GetModuleFileNameW(dll, path, MAX_PATH + 1);
            return base::Error::Msg(dll ? base::Narrow(path) : "not loaded");
        }
        if (mode == L"ok")
            return base::Error();
        if (mode == L"hold") {
            // Run is called once the entry logic owns the single-instance mutex.
            HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, arg2.c_str());
            if (held) {
                SetEvent(held);
                CloseHandle(held);
            }
            Sleep(kLifetimeMs);
            return base::Error();
        }
        if (mode.empty()) {
            writeText(besideUs(L"started.txt"), "started");
            Sleep(kLifetimeMs);
            return base::Error();
        }
        return base::Error::Msg("unknown mode");
    });
}

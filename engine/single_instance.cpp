/*
 * Keeps a second launcher in the same logon session from opening its own window. A named mutex
 * decides who came first; the later process searches the top-level windows for the running
 * launcher's main window, restores it and tells its caller to stop. The window functions come from
 * a table filled at run time, so a search loads that table first and finds nothing when an export
 * is missing. EnumWindows drives the filter, which gathers its matches in a struct passed through
 * the callback's parameter.
 */
#include "engine/single_instance.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/launcher_window.h"
#include "base/utf.h"
#include "engine/win_util.h"

namespace engine {
namespace {

// Held for the life of the process and never closed: the name stays taken until we end.
HANDLE gInstanceMutex = nullptr;

// user32 is resolved by name at run time, from the system folder only.
struct User32 {
    using EnumWindowsFn = BOOL(WINAPI*)(WNDENUMPROC, LPARAM);
    using IsWindowFn = BOOL(WINAPI*)(HWND);
    using GetWindowFn = HWND(WINAPI*)(HWND, UINT);
    using ShowWindowFn = BOOL(WINAPI*)(HWND, int);
    using SetForegroundWindowFn = BOOL(WINAPI*)(HWND);
    using GetWindowThreadProcessIdFn = DWORD(WINAPI*)(HWND, LPDWORD);
    using GetClassNameWFn = int(WINAPI*)(HWND, LPWSTR, int);

    EnumWindowsFn enumWindows = nullptr;
    IsWindowFn isWindow = nullptr;
    GetWindowFn getWindow = nullptr;
    ShowWindowFn showWindow = nullptr;
    SetForegroundWindowFn setForegroundWindow = nullptr;
    ShowWindowFn showWindowAsync = nullptr;
    GetWindowThreadProcessIdFn getWindowThreadProcessId = nullptr;
    GetClassNameWFn getClassName = nullptr;

    // The module handle is not released, so the stored pointers stay valid. The chain stops at the
    // first missing export and leaves later entries null, so nothing may be called through a table
    // whose load failed.
    bool load() {
        HMODULE dll = GetModuleHandleW(L"user32.dll");
        if (!dll)
            dll = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dll)
            return false;
        return get(dll, "EnumWindows", enumWindows) && get(dll, "IsWindow", isWindow) &&
               get(dll, "GetWindow", getWindow) && get(dll, "ShowWindow", showWindow) &&
               get(dll, "SetForegroundWindow", setForegroundWindow) &&
               get(dll, "ShowWindowAsync", showWindowAsync) &&
               get(dll, "GetWindowThreadProcessId", getWindowThreadProcessId) &&
               get(dll, "GetClassNameW", getClassName);
    }

    template <class Fn>
    static bool get(HMODULE dll, const char* name, Fn& fn) {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
        return fn != nullptr;
    }
};

// user32 points at a local of findLauncherWindows, which holds because EnumWindows makes its
// callbacks before it returns.
struct Search {
    const User32* user32;
    DWORD selfPid;
    std::vector<HWND> found;
    bool firstOnly;
};

// Only the main window's own class: a GUI thread has other unowned top-level windows (tooltips,
// the input method's, the text services' hidden ones) in no fixed order, and restoring one of
// them leaves the support window hidden.
bool isLauncherMainWindowClass(std::wstring_view cls) {
    return base::AsciiLower(base::Narrow(cls)) == base::AsciiLower(base::Narrow(base::kLauncherWindowClass));
}

// TRUE moves on to the next window, FALSE ends the enumeration. Opening the process for its image
// path waits until the owner and process id checks have passed.
BOOL CALLBACK visitWindow(HWND hwnd, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    const User32& u = *s->user32;
    if (!u.isWindow(hwnd))
        return TRUE;
    if (u.getWindow(hwnd, GW_OWNER))
        return TRUE;
    DWORD pid = 0;
    u.getWindowThreadProcessId(hwnd, &pid);
    if (pid == 0 || pid == s->selfPid)
        return TRUE;
    if (!isLauncherImage(processImageName(pid)))
        return TRUE;
    wchar_t cls[256] = {};
    int n = u.getClassName(hwnd, cls, 256);
    if (!isLauncherMainWindowClass(std::wstring_view(cls, n > 0 ? n : 0)))
        return TRUE;
    s->found.push_back(hwnd);
    return s->firstOnly ? FALSE : TRUE;
}

std::vector<HWND> findLauncherWindows(bool firstOnly) {
    User32 u;
    if (!u.load())
        return {};
    Search s{&u, GetCurrentProcessId(), {}, firstOnly};
    u.enumWindows(visitWindow, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

}  // namespace

std::vector<HWND> otherLauncherWindows() { return findLauncherWindows(false); }

void activateExistingTavikDeskUI() {
    User32 u;
    if (!u.load())
        return;
    std::vector<HWND> found = findLauncherWindows(true);
    // The first launcher can hold the mutex before its window exists; the second start then ends
    // without bringing anything forward.
    if (found.empty())
        return;
    u.showWindow(found.front(), SW_RESTORE);
    u.showWindowAsync(found.front(), SW_SHOW);
    u.setForegroundWindow(found.front());
}

bool EnsureSingleInstance() {
    auto name = base::TryWiden("Local\\TavikDeskSingleInstance");
    if (!name)
        return true;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name->c_str());
    // Read at once: CreateMutexW also succeeds for an existing name, and only the last error,
    // which a later call may overwrite, tells the two cases apart.
    DWORD err = GetLastError();
    if (!mutex)
        return true;
    gInstanceMutex = mutex;
    if (err == ERROR_ALREADY_EXISTS) {
        activateExistingTavikDeskUI();
        return false;
    }
    return true;
}

}  // namespace engine

#pragma once
// The launcher's window read from outside, as a screen reader or a test sees it: top-level
// windows by process and class, child texts through WM_GETTEXT with a time-out.

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace drive {

inline constexpr wchar_t kMainWindowClass[] = L"TavikDeskMainWindow";

// A top-level window of process pid with the class (visible ones only when asked); null if none.
HWND TopLevelWindowOf(DWORD pid, const wchar_t* className, bool visibleOnly = false);
// The process's first visible unowned top-level window wider than 100 pixels (not a tray or
// helper window), whatever its class; null when none.
HWND VisibleMainWindow(DWORD pid);
std::vector<HWND> ChildrenOf(HWND parent);
// The window's text, "" when it does not answer within 2 s.
std::string TextOf(HWND h);

struct WindowTexts {
    bool ok = false;  // the tree had the expected shape
    std::string id, password, badge, footer, install;
    HWND installButton = nullptr;
};
WindowTexts ReadWindow(HWND mainWindow);
// True when the window's thread answers a message within `limit`.
bool Responsive(HWND w, std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
// The ID as the window shows it: groups of four, two spaces apart, between LRO and PDF.
std::string GroupedID(const std::string& digits);

}  // namespace drive
